// The Trakt link on disk: trakt.json in the data folder, readable by the user only.
// Kept out of tavro.db so that backups and sync never carry the tokens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavro::trakt {

struct TraktTokens {
  std::string clientId;
  std::string clientSecret;
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // seconds since 1970
  std::optional<std::string> username;
};

// Anything but the user's own regular file with complete content reads as not
// linked (a symlink, another owner's file, unreadable JSON). A wider mode is
// tightened to 0600.
std::optional<TraktTokens> readTokenFile(const std::filesystem::path& file);
// Temporary file (O_EXCL, O_NOFOLLOW, 0600), fsync, rename. Throws CoreError("disk").
void writeTokenFile(const std::filesystem::path& file, const TraktTokens& tokens);
// Removes the file; a missing file is fine.
void removeTokenFile(const std::filesystem::path& file);

}  // namespace tavro::trakt
