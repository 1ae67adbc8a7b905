/*
 * Answers HTTP requests in place of the Trakt API: sign-in by device code, token renewal and
 * revocation, user settings, scrobbles and paged watch history. The constructor registers the
 * routes, tests set up answers through the setters, and the handlers read that state on later
 * requests, so both sides go through `mutex_`. refuse() takes the lock itself and must be called
 * before a handler locks, while issue() takes none and relies on its caller holding it. Token and
 * device expiry follow the real time plus `offset_`, which advance() moves, so tests can let them
 * expire without waiting.
 */
#include "trakt_stand_in.h"

#include <algorithm>

namespace tavro::testing {

namespace {

using Json = nlohmann::ordered_json;

int64_t realNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

HttpReply jsonReply(const Json& body, int status = 200) { return HttpReply::json(body.dump(), status); }

// The `false` makes a failed parse return a discarded value instead of throwing. That value, like
// an array or a plain string, is no object and becomes {}, on which the handlers' value() calls
// fall back to their defaults.
Json bodyOf(const RecordedRequest& request) {
  Json j = Json::parse(request.body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Returns the raw text after the first matching key, without percent-decoding: "limit" in
// "/x?page=2&limit=10" gives "10". A missing key and an empty value both give an empty string.
std::string queryValue(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  // `<=` lets an empty last pair through; the loop still ends, because `start` then becomes size +
  // 1.
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

TraktStandIn::TraktStandIn(std::string clientId, std::string clientSecret)
    : clientId_(std::move(clientId)), clientSecret_(std::move(clientSecret)) {
  // The handlers capture `this`, so they are registered once the members exist, and the object has
  // to stay at its address while the server runs.
  install();
}

int64_t TraktStandIn::now() const {
  std::lock_guard lock(mutex_);
  return realNow() + offset_;
}

// Does not affect the spacing of device polls, which is measured on the steady clock.
void TraktStandIn::advance(int64_t secs) {
  std::lock_guard lock(mutex_);
  offset_ += secs;
}

// refuse() adds the current value to a token's creation time, so a change also moves the expiry of
// tokens already issued, although their clients were told the old one.
void TraktStandIn::setTokenLife(int64_t secs) {
  std::lock_guard lock(mutex_);
  tokenLife_ = secs;
}

// Scripted codes are handed out in the order they were added, before any invented one.
void TraktStandIn::scriptDeviceCode(std::string deviceCode, std::string userCode, int interval, int expiresIn) {
  std::lock_guard lock(mutex_);
  Device d;
  d.userCode = std::move(userCode);
  d.interval = interval;
  d.expiresAt = expiresIn;  // relative until issued
  scripted_.emplace_back(std::move(deviceCode), d);
}

// While set, the body is returned as it is, without a look at the client id, and no device is
// created. An empty optional restores the normal answer.
void TraktStandIn::setDeviceCodeBody(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  deviceCodeBody_ = std::move(body);
}

// at() throws for an unknown code, so a scripted code can be approved only after a client has
// requested it. The same holds for forcePollStatus().
void TraktStandIn::approve(const std::string& deviceCode) {
  std::lock_guard lock(mutex_);
  devices_.at(deviceCode).approved = true;
}

// The forced status wins over used, expired and approved; 0 lifts it.
void TraktStandIn::forcePollStatus(const std::string& deviceCode, int status) {
  std::lock_guard lock(mutex_);
  devices_.at(deviceCode).forced = status;
}

void TraktStandIn::setPollDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  pollDelay_ = delay;
}

void TraktStandIn::setIntervalCheck(bool on) {
  std::lock_guard lock(mutex_);
  intervalCheck_ = on;
}

// Any status but 0 is returned before the request is checked, so the refresh token stays usable;
// the attempt is still counted.
void TraktStandIn::setRefreshStatus(int status) {
  std::lock_guard lock(mutex_);
  refreshStatus_ = status;
}

void TraktStandIn::setUsername(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  username_ = std::move(name);
}

void TraktStandIn::setScrobbleStatus(int status) {
  std::lock_guard lock(mutex_);
  scrobbleStatus_ = status;
}

// Returns a copy made under the lock, so a test can go through it while requests still come in.
std::vector<TraktStandIn::Scrobble> TraktStandIn::scrobbles() const {
  std::lock_guard lock(mutex_);
  return scrobbles_;
}

void TraktStandIn::setHistory(std::vector<Json> movies, std::vector<Json> episodes) {
  std::lock_guard lock(mutex_);
  movies_ = std::move(movies);
  episodes_ = std::move(episodes);
}

// Pages count from 1 and `kind` is "movies" or "episodes". Status 200 is a special case: the page
// then succeeds but carries HTML instead of JSON.
void TraktStandIn::failHistoryPage(const std::string& kind, int page, int status) {
  std::lock_guard lock(mutex_);
  failPages_[{kind, page}] = status;
}

// An empty `imdb` leaves that id out, which gives an entry known by its trakt number only.
Json TraktStandIn::movie(const std::string& imdb) {
  Json ids = {{"trakt", 1}};
  if (!imdb.empty()) ids["imdb"] = imdb;
  return {{"id", 1}, {"action", "watch"}, {"type", "movie"}, {"movie", {{"title", "A film"}, {"ids", ids}}}};
}

// `showImdb` belongs to the show; the episode itself carries just a trakt id.
Json TraktStandIn::episode(const std::string& showImdb, int season, int number) {
  Json ids = {{"trakt", 2}};
  if (!showImdb.empty()) ids["imdb"] = showImdb;
  return {{"id", 2},
          {"action", "watch"},
          {"type", "episode"},
          {"episode", {{"season", season}, {"number", number}, {"ids", {{"trakt", 3}}}}},
          {"show", {{"title", "A show"}, {"ids", ids}}}};
}

// Tokens stay in the maps after they die, so spent and revoked ones are listed too. A scripted
// device code appears only once it has been issued.
std::vector<std::string> TraktStandIn::secrets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out = {clientSecret_};
  for (const auto& [token, _] : access_) out.push_back(token);
  for (const auto& [token, _] : refresh_) out.push_back(token);
  for (const auto& [code, _] : devices_) out.push_back(code);
  return out;
}

int TraktStandIn::refreshCount() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

int TraktStandIn::revokeCount() const {
  std::lock_guard lock(mutex_);
  return revokes_;
}

size_t TraktStandIn::requestsTo(const std::string& path) const {
  auto all = const_cast<HttpFixtureServer&>(server_).requests();
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const RecordedRequest& r) { return r.path() == path; }));
}

// Adds a fresh pair and leaves older ones alone; ending them is up to the renewal route. The
// counter keeps the tokens distinct, and created_at uses the shifted clock.
Json TraktStandIn::issue() {
  ++issued_;
  const std::string access = "access-token-" + std::to_string(issued_) + "-x7Q";
  const std::string refresh = "refresh-token-" + std::to_string(issued_) + "-k3Z";
  const int64_t created = realNow() + offset_;
  access_[access] = Token{created, true};
  refresh_[refresh] = true;
  return {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", tokenLife_},
          {"refresh_token", refresh}, {"scope", "public"},     {"created_at", created}};
}

// An empty result means the request may go on. The headers and the token are checked under the
// lock, which is released on return, so handlers lock again for their own work.
std::optional<HttpReply> TraktStandIn::refuse(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string auth = request.header("authorization");
  if (request.header("trakt-api-version") != "2" || request.header("trakt-api-key") != clientId_ ||
      auth.rfind("Bearer ", 0) != 0 || request.header("content-type") != "application/json") {
    return HttpReply::of(401);
  }
  auto it = access_.find(auth.substr(7));
  // The end of life is exclusive: a token created at 1000 with a life of 600 is refused from 1600
  // on.
  if (it == access_.end() || !it->second.live || realNow() + offset_ >= it->second.createdAt + tokenLife_) {
    return HttpReply::of(401);
  }
  return std::nullopt;
}

void TraktStandIn::install() {
  server_.route("POST", "/oauth/device/code", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (deviceCodeBody_) return HttpReply::json(*deviceCodeBody_);
    if (bodyOf(request).value("client_id", "") != clientId_) return HttpReply::of(401);
    std::string code;
    Device d;
    if (!scripted_.empty()) {
      code = scripted_.front().first;
      d = scripted_.front().second;
      scripted_.erase(scripted_.begin());
    } else {
      ++invented_;
      code = "device-code-" + std::to_string(invented_) + "-Vw9";
      d.userCode = "USER" + std::to_string(invented_);
      d.expiresAt = 600;
    }
    // Up to here expiresAt holds a duration. The reply needs that duration, the stored device the
    // point in time, so it is saved before being overwritten.
    const int64_t expiresIn = d.expiresAt;
    d.expiresAt = realNow() + offset_ + expiresIn;
    devices_[code] = d;
    return jsonReply({{"device_code", code},
                      {"user_code", d.userCode},
                      {"verification_url", "https://trakt.example/activate"},
                      {"expires_in", expiresIn},
                      {"interval", d.interval}});
  });

  server_.route("POST", "/oauth/device/token", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const Json body = bodyOf(request);
    // Called on the spot, so that every outcome leaves through the one return below and gets the
    // same delay.
    HttpReply reply = [&] {
      if (body.value("client_id", "") != clientId_ || body.value("client_secret", "") != clientSecret_) {
        return HttpReply::of(401);
      }
      auto it = devices_.find(body.value("code", ""));
      if (it == devices_.end()) return HttpReply::of(404);
      Device& d = it->second;
      if (d.forced) return HttpReply::of(d.forced);
      // The order of the checks decides the status: a code already spent answers 409 even after
      // its time is up, and an expired one 410 even if it was approved.
      if (d.used) return HttpReply::of(409);
      if (realNow() + offset_ >= d.expiresAt) return HttpReply::of(410);
      const auto polled = std::chrono::steady_clock::now();
      const bool early = d.lastPoll && polled - *d.lastPoll < std::chrono::seconds(d.interval);
      // Stored for early polls too, so polling too soon restarts the interval. With 5 seconds and
      // polls at 0, 3 and 7, the last is early as well, since 7 - 3 is 4.
      d.lastPoll = polled;
      if (intervalCheck_ && early) return HttpReply::of(429);
      if (!d.approved) return HttpReply::of(400);
      // A code yields tokens once.
      d.used = true;
      return jsonReply(issue());
    }();
    return std::move(reply).withDelay(pollDelay_);
  });

  server_.route("POST", "/oauth/token", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // Counts every attempt, refused ones included.
    ++refreshes_;
    if (refreshStatus_) return HttpReply::of(refreshStatus_);
    const Json body = bodyOf(request);
    auto it = refresh_.find(body.value("refresh_token", ""));
    if (body.value("grant_type", "") != "refresh_token" ||
        body.value("redirect_uri", "") != "urn:ietf:wg:oauth:2.0:oob" || body.value("client_id", "") != clientId_ ||
        body.value("client_secret", "") != clientSecret_ || it == refresh_.end() || !it->second) {
      return HttpReply::of(401);
    }
    // Rotation: the old pair dies with the renewal.
    it->second = false;
    // Refresh tokens do not record which access token came with them, so all access tokens end
    // here, not just the one of the renewed pair.
    for (auto& [_, token] : access_) token.live = false;
    return jsonReply(issue());
  });

  server_.route("POST", "/oauth/revoke", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    ++revokes_;
    auto it = access_.find(bodyOf(request).value("token", ""));
    // An unknown token is answered with 200 as well.
    if (it != access_.end()) it->second.live = false;
    return HttpReply::of(200, "{}");
  });

  server_.route("GET", "/users/settings", [this](const RecordedRequest& request) {
    if (auto refused = refuse(request)) return *refused;
    std::lock_guard lock(mutex_);
    Json user = Json::object();
    if (username_) user["username"] = *username_;
    return jsonReply({{"user", user}});
  });

  // `action` is captured by copy, because the loop variable is gone by the time a request arrives.
  for (const std::string action : {"start", "pause", "stop"}) {
    server_.route("POST", "/scrobble/" + action, [this, action](const RecordedRequest& request) {
      if (auto refused = refuse(request)) return *refused;
      std::lock_guard lock(mutex_);
      // Recorded before the scripted status is returned, so scrobbles answered with an error show
      // up in scrobbles() too. A body that is no JSON is kept as a discarded value.
      scrobbles_.push_back({action, Json::parse(request.body, nullptr, false)});
      return jsonReply({{"action", action}}, scrobbleStatus_);
    });
  }

  for (const std::string kind : {"movies", "episodes"}) {
    server_.route("GET", "/sync/history/" + kind, [this, kind](const RecordedRequest& request) {
      if (auto refused = refuse(request)) return *refused;
      std::lock_guard lock(mutex_);
      // atoi gives 0 for missing or unreadable text, so the page falls back to 1 and the limit
      // below to a single item.
      const int page = std::max(1, std::atoi(queryValue(request.target, "page").c_str()));
      const int limit = std::clamp(std::atoi(queryValue(request.target, "limit").c_str()), 1, 1000);
      if (auto failed = failPages_.find({kind, page}); failed != failPages_.end()) {
        return failed->second == 200 ? HttpReply::json("<html>not json</html>") : HttpReply::of(failed->second);
      }
      const auto& items = kind == "movies" ? movies_ : episodes_;
      // Rounds up: 25 items at 10 a page are (25 + 9) / 10 = 3 pages. An empty history still
      // reports one page.
      const int pages = std::max<int>(1, static_cast<int>((items.size() + limit - 1) / limit));
      Json out = Json::array();
      // Page 3 of those 25 covers indices 20 to 24. A page past the end gives an empty array with
      // the usual headers, not an error.
      for (size_t i = static_cast<size_t>(page - 1) * limit; i < items.size() && i < static_cast<size_t>(page) * limit;
           ++i) {
        out.push_back(items[i]);
      }
      return jsonReply(out)
          .withHeader("X-Pagination-Page", std::to_string(page))
          .withHeader("X-Pagination-Limit", std::to_string(limit))
          .withHeader("X-Pagination-Page-Count", std::to_string(pages))
          .withHeader("X-Pagination-Item-Count", std::to_string(items.size()));
    });
  }
}

}  // namespace tavro::testing
