// A loopback stand-in for Trakt's API as its public documentation describes it:
// device login, token issue and rotation on a settable clock, authenticated calls
// (401 without the three auth headers or with a dead token), scrobbles and a
// paginated watched history.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/http_fixture.h"

namespace tavro::testing {

class TraktStandIn {
 public:
  using Json = nlohmann::ordered_json;

  struct Scrobble {
    std::string action;
    Json body;
  };

  TraktStandIn(std::string clientId = "client-id-1", std::string clientSecret = "client-secret-1");

  HttpFixtureServer& server() { return server_; }
  std::string url() const { return server_.url(""); }

  // Seconds since 1970 as the stand-in sees them (starts at the real time).
  int64_t now() const;
  void advance(int64_t secs);
  // Lifetime of the access tokens it issues.
  void setTokenLife(int64_t secs);

  // The next device-code answer; codes the stand-in invents when none is scripted.
  void scriptDeviceCode(std::string deviceCode, std::string userCode, int interval = 5, int expiresIn = 600);
  // Replaces the device-code answer with a raw body.
  void setDeviceCodeBody(std::optional<std::string> body);
  void approve(const std::string& deviceCode);
  // Forces the status of token polls for a code (e.g. 404, 410, 418, 500).
  void forcePollStatus(const std::string& deviceCode, int status);
  // Answers a poll after this delay (the approved 200 included).
  void setPollDelay(std::chrono::milliseconds delay);
  // Polls within `interval` seconds of the previous one answer 429.
  void setIntervalCheck(bool on);
  // Refresh requests answer this status instead of new tokens (0: normal).
  void setRefreshStatus(int status);
  void setUsername(std::optional<std::string> name);

  void setScrobbleStatus(int status);
  std::vector<Scrobble> scrobbles() const;

  // History items in Trakt's form; pages of the asked limit.
  void setHistory(std::vector<Json> movies, std::vector<Json> episodes);
  void failHistoryPage(const std::string& kind, int page, int status);
  static Json movie(const std::string& imdb);
  static Json episode(const std::string& showImdb, int season, int number);

  // Every token it has issued or been told about (for leak checks).
  std::vector<std::string> secrets() const;
  int refreshCount() const;
  int revokeCount() const;
  size_t requestsTo(const std::string& path) const;

 private:
  struct Device {
    std::string userCode;
    int interval = 5;
    int64_t expiresAt = 0;
    bool approved = false;
    bool used = false;
    int forced = 0;
    std::optional<std::chrono::steady_clock::time_point> lastPoll;
  };
  struct Token {
    int64_t createdAt = 0;
    bool live = true;
  };

  void install();
  Json issue();  // under mutex_
  // The failure reply of an unauthenticated call, or none.
  std::optional<HttpReply> refuse(const RecordedRequest& request);

  HttpFixtureServer server_;
  std::string clientId_;
  std::string clientSecret_;

  mutable std::mutex mutex_;
  int64_t offset_ = 0;
  int64_t tokenLife_ = 86400;
  std::vector<std::pair<std::string, Device>> scripted_;
  std::optional<std::string> deviceCodeBody_;
  std::map<std::string, Device> devices_;
  std::chrono::milliseconds pollDelay_{0};
  bool intervalCheck_ = true;
  int refreshStatus_ = 0;
  std::optional<std::string> username_ = "sam";
  std::map<std::string, Token> access_;
  std::map<std::string, bool> refresh_;
  int issued_ = 0;
  int refreshes_ = 0;
  int revokes_ = 0;
  int invented_ = 0;
  int scrobbleStatus_ = 201;
  std::vector<Scrobble> scrobbles_;
  std::vector<Json> movies_;
  std::vector<Json> episodes_;
  std::map<std::pair<std::string, int>, int> failPages_;
};

}  // namespace tavro::testing
