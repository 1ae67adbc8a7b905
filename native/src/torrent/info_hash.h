// Torrent info hashes as callers give them: 40 hex digits or 32 base32 letters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::torrent {

using InfoHashBytes = std::array<uint8_t, 20>;

// The 20 bytes of a v1 info hash, or none when the text is neither form.
std::optional<InfoHashBytes> parseInfoHash(std::string_view text);
// Lower-case hex of the bytes.
std::string toHex(const InfoHashBytes& bytes);

}  // namespace tavro::torrent
