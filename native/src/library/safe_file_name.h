#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavro::library {

// Turns text from add-on data into one file name that stays inside its folder on every
// platform: no path separators, no "." or ".." and no leading or trailing dots or blanks,
// no characters Windows refuses, no device names (CON, NUL, COM1...), valid UTF-8, at
// most 150 bytes. Empty results become "download".
std::string safeFileName(std::string_view raw);

// The lower-case extension of the last path segment of a URL (without the dot), when it
// is 1 to 5 letters or digits; none otherwise.
std::optional<std::string> urlExtension(std::string_view url);

}  // namespace tavro::library
