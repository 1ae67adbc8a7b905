// The core's link to a Trakt account: the device login, the tokens in trakt.json,
// their silent renewal, scrobbles and the import of the watched history.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "net/core_http.h"
#include "trakt/trakt_tokens.h"

namespace tavro::core {
class CoreInstance;
}

namespace tavro::trakt {

using Json = nlohmann::ordered_json;

class TraktService {
 public:
  explicit TraktService(core::CoreInstance& core);
  ~TraktService();
  TraktService(const TraktService&) = delete;
  TraktService& operator=(const TraktService&) = delete;

  // TAVRO_TRAKT_URL, else Trakt's API; read at each request.
  static std::string baseUrl();

  Json startDeviceAuth(const std::string& clientId, const std::string& clientSecret);
  // "success", "pending", "slow_down", "expired" or "denied".
  std::string pollDeviceToken(const std::string& deviceCode);
  Json status();
  void scrobble(const std::string& action, const std::string& mediaType, const std::string& metaId,
                std::optional<int64_t> season, std::optional<int64_t> episode, double progress);
  Json importWatched();
  void disconnect();

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingCode {
    std::mutex mutex;  // polls of one code run one at a time
    std::string clientId;
    std::string clientSecret;
    int64_t interval = 5;
    Clock::time_point expiresAt;
    Clock::time_point notBefore;
    bool succeeded = false;
  };

  std::filesystem::path tokenFile() const;
  std::optional<TraktTokens> tokens();
  void storeTokens(const TraktTokens& tokens);
  void forgetTokens();

  addons::HttpRequest jsonRequest(const std::string& method, const std::string& path, const Json* body,
                                  const std::string& clientId) const;
  // An authenticated request: renews the tokens first when they are about to
  // expire, and once more after a 401. Not linked: none.
  std::optional<addons::HttpResponse> authed(const std::string& method, const std::string& path, const Json* body,
                                             const std::string& what, std::size_t maxBytes = 1u << 20);
  // Renews unless another call renewed since `used` was read; fails with "http" 401
  // (and forgets the link) when Trakt refuses the refresh token.
  TraktTokens renew(const std::string& used);
  std::optional<std::string> fetchUsername(const TraktTokens& tokens);
  std::vector<std::string> historyIds(const std::string& kind);

  void log(const char* level, const std::string& message);

  core::CoreInstance& core_;
  net::CoreHttp http_;

  std::mutex mutex_;  // the fields below
  bool loaded_ = false;
  std::optional<TraktTokens> tokens_;
  std::map<std::string, std::shared_ptr<PendingCode>> pending_;

  std::mutex renewMutex_;  // one renewal at a time
  std::mutex fileMutex_;   // one writer of trakt.json
};

}  // namespace tavro::trakt
