/*
 * Loads, saves and deletes the file that holds the Trakt tokens. Reading checks and reads through
 * one open descriptor and turns each failure it detects into "no tokens". Writing fills a
 * temporary file, flushes it and renames it over the old one, so a reader finds either the old
 * content or the new, and its failures up to the rename throw.
 */
#include "trakt/trakt_tokens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/core_error.h"
#include "core/json_depth.h"

namespace tavro::trakt {

namespace {

using PlainJson = nlohmann::json;

// Applied to the size reported by fstat and again to the bytes actually read.
constexpr size_t kMaxFileBytes = 64 * 1024;

// Closes the descriptor on every way out, including exceptions; copying is disabled because two
// owners would close it twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> text(const PlainJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

[[noreturn]] void diskError(const std::string& what) {
  throw core::CoreError(core::errc::disk, "cannot save the Trakt link: " + what + " (" + std::strerror(errno) + ")");
}

}  // namespace

std::optional<TraktTokens> readTokenFile(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symlink fail to open, and O_NONBLOCK keeps a FIFO at this path from hanging
  // the call before its type is checked.
  Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  // Asks the descriptor, not the path, so the checks hold for the very file that is read even if
  // the name is replaced meanwhile.
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) return std::nullopt;
  // A 0644 file is narrowed and then read; if that fails, its tokens are not used.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(in.fd, 0600) != 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    // The file can grow after fstat, so the limit is checked again here.
    if (content.size() > kMaxFileBytes) return std::nullopt;
  }
  const PlainJson j = core::parseJsonOrDiscard<PlainJson>(content);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TraktTokens t;
  auto clientId = text(j, "clientId");
  auto clientSecret = text(j, "clientSecret");
  auto access = text(j, "accessToken");
  auto refresh = text(j, "refreshToken");
  auto expires = j.find("expiresAt");
  // The client secret and refresh token must be present but may be empty. An expiry written as a
  // fraction is refused.
  if (!clientId || !clientSecret || !access || !refresh || clientId->empty() || access->empty() ||
      expires == j.end() || !expires->is_number_integer()) {
    return std::nullopt;
  }
  t.clientId = *clientId;
  t.clientSecret = *clientSecret;
  t.accessToken = *access;
  t.refreshToken = *refresh;
  t.expiresAt = expires->get<int64_t>();
  t.username = text(j, "username");
  return t;
}

void writeTokenFile(const std::filesystem::path& file, const TraktTokens& t) {
  PlainJson j = {{"clientId", t.clientId},
                 {"clientSecret", t.clientSecret},
                 {"accessToken", t.accessToken},
                 {"refreshToken", t.refreshToken},
                 {"expiresAt", t.expiresAt}};
  if (t.username) j["username"] = *t.username;
  const std::string content = j.dump();

  static std::atomic<unsigned> counter{0};
  // The process id and counter keep concurrent writers apart: the first write in process 4242 uses
  // ".trakt.json.4242.0.tmp". It sits in the same folder because rename cannot cross file systems.
  const auto temp = file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                                          std::to_string(counter.fetch_add(1)) + ".tmp");
  ::unlink(temp.c_str());  // a leftover of a crash; unlink never follows a link
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) diskError("cannot create the file");
  // The umask may only narrow the mode; make it exact.
  if (::fchmod(out.fd, 0600) != 0) diskError("cannot restrict the file");
  size_t written = 0;
  while (written < content.size()) {
    // A write may take only part of the data, so the next one continues from there.
    const ssize_t n = ::write(out.fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::unlink(temp.c_str());
      diskError("cannot write the file");
    }
    written += static_cast<size_t>(n);
  }
  // Must precede the rename, or a power cut could leave the final name on incomplete content.
  if (::fsync(out.fd) != 0) {
    ::unlink(temp.c_str());
    diskError("cannot flush the file");
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    diskError("cannot replace the file");
  }
  Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);  // the rename itself survives a power cut
}

void removeTokenFile(const std::filesystem::path& file) { ::unlink(file.c_str()); }

}  // namespace tavro::trakt
