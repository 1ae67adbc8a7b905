/*
 * Links the core to a Trakt account over HTTP: a device login yields tokens, later requests carry
 * them, and a renewal replaces them. startDeviceAuth keeps a pending code that pollDeviceToken
 * looks up until it succeeds, is denied or expires; success writes the tokens to disk and then to
 * the cache. Scrobbles and history pages go through authed, which takes the cached tokens and
 * renews them when needed. Where locks nest, renewMutex_ comes before fileMutex_ and fileMutex_
 * before mutex_, and mutex_ is not held during a request. The import gathers both id lists before
 * it hands them to the library.
 */
#include "trakt/trakt_service.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/core_error.h"
#include "core/core_instance.h"
#include "core/json_depth.h"
#include "library/library_services.h"
#include "library/op_error.h"
#include "trakt/trakt_history.h"

namespace tavro::trakt {

namespace {

using core::CoreError;
namespace errc = core::errc;

constexpr const char* kDefaultUrl = "https://api.trakt.tv";
// A token with fewer seconds left than this is renewed before use: 59 left renews, 60 does not.
constexpr int64_t kRenewAheadSecs = 60;
constexpr int kHistoryPageSize = 100;
// With 100 entries asked for per page, this bounds one kind of history at 50,000 entries.
constexpr int kHistoryMaxPages = 500;
// 4 MiB for a history page, in place of the 1 MiB default of authed.
constexpr std::size_t kHistoryPageBytes = 4u << 20;
constexpr auto kSlowDownExtra = std::chrono::seconds(5);

// Wall clock, because the expiry is stored on disk as seconds since 1970 and must still mean
// something after a restart. The login deadlines use the steady Clock instead.
int64_t nowSecs() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

CoreError httpError(long status, const std::string& what) {
  return CoreError(errc::http, what + ": HTTP " + std::to_string(status), static_cast<int>(status));
}

// Refuses arrays and plain values as well as broken JSON, so callers can look up keys in the
// result straight away.
Json parseObject(const std::string& body, const std::string& what) {
  Json j = core::parseJsonOrDiscard<Json>(body);
  if (j.is_discarded() || !j.is_object()) throw CoreError(errc::parse, what + ": the answer is not a JSON object");
  return j;
}

// An empty string counts as missing, so a fresh token or device code taken from an answer is never
// blank.
std::string requiredText(const Json& j, const char* key, const std::string& what) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw CoreError(errc::parse, what + ": \"" + key + "\" is missing");
  }
  return it->get<std::string>();
}

// Callers clamp the result and cast it to an integer; the finite check keeps out NaN and infinity,
// for which that would not work.
double requiredNumber(const Json& j, const char* key, const std::string& what) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
    throw CoreError(errc::parse, what + ": \"" + key + "\" is missing");
  }
  return it->get<double>();
}

bool isWebAddress(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Leaves username unset, as the token answer is not read for one; the callers fill it in before
// they store the tokens.
TraktTokens parseTokens(const std::string& body, const std::string& clientId, const std::string& clientSecret,
                        const std::string& what) {
  const Json j = parseObject(body, what);
  TraktTokens t;
  t.clientId = clientId;
  t.clientSecret = clientSecret;
  t.accessToken = requiredText(j, "access_token", what);
  t.refreshToken = requiredText(j, "refresh_token", what);
  const double expiresIn = requiredNumber(j, "expires_in", what);
  // Trakt's own issue time, so that a wrong local clock cannot stretch the token's life.
  int64_t issued = nowSecs();
  if (auto it = j.find("created_at"); it != j.end() && it->is_number() && std::isfinite(it->get<double>())) {
    issued = static_cast<int64_t>(it->get<double>());
  }
  // An answer with created_at 1700000000 and expires_in 7200 expires at 1700007200. A negative
  // lifetime becomes 0, so the token is due for renewal at its first use, and the upper bound
  // keeps the cast within int64_t.
  t.expiresAt = issued + static_cast<int64_t>(std::clamp(expiresIn, 0.0, 1e10));
  return t;
}

}  // namespace

TraktService::TraktService(core::CoreInstance& core) : core_(core), http_(core) {}

TraktService::~TraktService() = default;

std::string TraktService::baseUrl() {
  const char* env = std::getenv("TAVRO_TRAKT_URL");
  // A variable that is set but empty counts as unset. Trailing slashes go because the request
  // paths begin with one.
  std::string url = env && *env ? env : kDefaultUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void TraktService::log(const char* level, const std::string& message) { core_.log(level, "trakt", message); }

// Throws while the core is closed. Callers resolve the path before they take a lock or send
// anything, so that failure leaves no state changed.
std::filesystem::path TraktService::tokenFile() const {
  if (!core_.isOpen()) throw CoreError(errc::db, "the data folder is not open yet (initCore first)");
  return core_.dataDir() / "trakt.json";
}

// Reads the file on the first call only. loaded_ tells "not read yet" from "read, but not linked",
// so an absent link does not cause a disk read each time. The caller gets a copy and can use it
// after the lock is gone.
std::optional<TraktTokens> TraktService::tokens() {
  const auto file = tokenFile();
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    tokens_ = readTokenFile(file);
    loaded_ = true;
  }
  return tokens_;
}

// The file is written before the cache, so a failed write throws and leaves the cached tokens as
// they were. fileMutex_ spans both steps: with two writers at once, file and cache end up holding
// the same tokens.
void TraktService::storeTokens(const TraktTokens& tokens) {
  const auto file = tokenFile();
  std::lock_guard fileLock(fileMutex_);
  writeTokenFile(file, tokens);
  std::lock_guard lock(mutex_);
  tokens_ = tokens;
  loaded_ = true;
}

void TraktService::forgetTokens() {
  const auto file = tokenFile();
  std::lock_guard fileLock(fileMutex_);
  removeTokenFile(file);
  std::lock_guard lock(mutex_);
  tokens_.reset();
  // Empty tokens with loaded_ set mean "not linked", so tokens() does not go back to the disk.
  loaded_ = true;
}

// The client id is a parameter because the login sends requests before any tokens are stored. A
// null body sends none.
addons::HttpRequest TraktService::jsonRequest(const std::string& method, const std::string& path, const Json* body,
                                              const std::string& clientId) const {
  addons::HttpRequest request;
  request.url = baseUrl() + path;
  request.method = method;
  if (body) request.body = body->dump();
  // Bodies and headers can hold the client secret and tokens, which a followed redirect could
  // carry to another host.
  request.followRedirects = false;
  request.maxBytes = 1u << 20;
  request.headers = {{"Content-Type", "application/json"}, {"trakt-api-version", "2"}, {"trakt-api-key", clientId}};
  return request;
}

// Sends at most twice: a second 401 goes back to the caller as an ordinary response. An empty
// result means there was no link at the start; a link removed before a renewal makes renew throw
// instead.
std::optional<addons::HttpResponse> TraktService::authed(const std::string& method, const std::string& path,
                                                         const Json* body, const std::string& what,
                                                         std::size_t maxBytes) {
  auto current = tokens();
  if (!current) return std::nullopt;
  TraktTokens t = *current;
  if (t.expiresAt - nowSecs() < kRenewAheadSecs) t = renew(t.accessToken);
  // Built anew for each attempt, since the access token changes with a renewal.
  auto request = [&](const TraktTokens& use) {
    auto r = jsonRequest(method, path, body, use.clientId);
    r.headers.emplace_back("Authorization", "Bearer " + use.accessToken);
    r.maxBytes = maxBytes;
    return r;
  };
  auto response = http_.send(request(t), what);
  if (response.status == 401) {
    // Passes the token that was just refused, so renew can see whether another call has already
    // replaced it.
    t = renew(t.accessToken);
    response = http_.send(request(t), what);
  }
  return response;
}

// Holds renewMutex_ through the whole exchange, so later callers wait and then see its outcome. If
// two calls are refused with token A, the first renews to B; the second finds B in place of A and
// returns it without a request.
TraktTokens TraktService::renew(const std::string& used) {
  std::lock_guard renewing(renewMutex_);
  auto current = tokens();
  if (!current) throw CoreError(errc::http, "Trakt: the link was removed", 401);
  if (current->accessToken != used) return *current;  // renewed meanwhile by another call
  const Json body = {{"refresh_token", current->refreshToken},
                     {"client_id", current->clientId},
                     {"client_secret", current->clientSecret},
                     {"redirect_uri", "urn:ietf:wg:oauth:2.0:oob"},
                     {"grant_type", "refresh_token"}};
  const std::string what = "Trakt token renewal";
  auto response = http_.send(jsonRequest("POST", "/oauth/token", &body, current->clientId), what);
  // Only these two answers drop the link. Other statuses and transport errors leave the stored
  // tokens alone, so a later call can try again.
  if (response.status == 400 || response.status == 401) {
    forgetTokens();
    log("warn", "Trakt refused to renew the link; disconnected");
    throw CoreError(errc::http, "Trakt refused to renew the link; connect again", 401);
  }
  if (response.status != 200) throw httpError(response.status, what);
  TraktTokens next = parseTokens(response.body, current->clientId, current->clientSecret, what);
  // Carried over by hand because parseTokens leaves it unset; without this line each renewal would
  // lose the name.
  next.username = current->username;
  storeTokens(next);
  log("info", "Trakt link renewed");
  return next;
}

// Registers the code under its device code, which the client passes back to pollDeviceToken.
// Nothing is registered unless the whole answer is valid.
Json TraktService::startDeviceAuth(const std::string& clientId, const std::string& clientSecret) {
  if (clientId.empty() || clientSecret.empty()) throw CoreError(errc::invalid, "Trakt needs a client id and secret");
  tokenFile();  // fails before any request when the core is not open
  const std::string what = "Trakt device code";
  const Json body = {{"client_id", clientId}};
  auto response = http_.send(jsonRequest("POST", "/oauth/device/code", &body, clientId), what);
  if (response.status != 200) throw httpError(response.status, what);
  const Json j = parseObject(response.body, what);
  auto deviceCode = requiredText(j, "device_code", what);
  auto userCode = requiredText(j, "user_code", what);
  auto verificationUrl = requiredText(j, "verification_url", what);
  if (!isWebAddress(verificationUrl)) throw CoreError(errc::parse, what + ": the verification address is not a web address");
  const auto expiresIn = static_cast<int64_t>(std::clamp(requiredNumber(j, "expires_in", what), 0.0, 86400.0));
  // An interval of 0 becomes 1 second and 7200 becomes 3600. The same value goes to the client and
  // into the wait after a 429.
  const auto interval = static_cast<int64_t>(std::clamp(requiredNumber(j, "interval", what), 1.0, 3600.0));

  auto code = std::make_shared<PendingCode>();
  code->clientId = clientId;
  code->clientSecret = clientSecret;
  code->interval = interval;
  // The steady clock keeps these deadlines unaffected by changes to the system time.
  const auto now = Clock::now();
  code->expiresAt = now + std::chrono::seconds(expiresIn);
  // The first poll may go out at once; only a 429 moves this later.
  code->notBefore = now;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // Clears out expired logins as new ones start. Succeeded codes stay past their expiry so
      // that a repeated poll still answers "success".
      it = it->second->expiresAt <= now && !it->second->succeeded ? pending_.erase(it) : std::next(it);
    }
    pending_[deviceCode] = code;
  }
  log("info", "Trakt device login started");
  return Json{{"deviceCode", deviceCode},
              {"userCode", userCode},
              {"verificationUrl", verificationUrl},
              {"interval", interval},
              {"expiresIn", expiresIn}};
}

// Takes a shared pointer under mutex_ and releases that lock before waiting on the code's own
// mutex, so a slow poll does not block status or other logins. The pointer keeps the code and its
// locked mutex alive even if the map entry is erased meanwhile.
std::string TraktService::pollDeviceToken(const std::string& deviceCode) {
  std::shared_ptr<PendingCode> code;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(deviceCode);
    if (it == pending_.end()) return "expired";
    code = it->second;
  }
  std::lock_guard polling(code->mutex);
  // A poll that waited behind the successful one gets its answer here, without redeeming the code
  // again.
  if (code->succeeded) return "success";
  auto drop = [&] {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(deviceCode);
    // Compares the pointer as well as the key, so a newer login under the same device code is not
    // erased.
    if (it != pending_.end() && it->second == code) pending_.erase(it);
  };
  {
    // Looks again because the wait for code->mutex may have lasted a whole request.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(deviceCode);
    if (it == pending_.end() || it->second != code) return "expired";  // dropped by a disconnect meanwhile
  }
  const auto now = Clock::now();
  if (now >= code->expiresAt) {
    drop();
    return "expired";
  }
  // Answered locally: a client that polls too soon after a 429 causes no request.
  if (now < code->notBefore) return "pending";

  const std::string what = "Trakt token poll";
  const Json body = {{"code", deviceCode}, {"client_id", code->clientId}, {"client_secret", code->clientSecret}};
  auto response = http_.send(jsonRequest("POST", "/oauth/device/token", &body, code->clientId), what);
  switch (response.status) {
    case 200: {
      TraktTokens t = parseTokens(response.body, code->clientId, code->clientSecret, what);
      // Fetched before storing so that the name lands in the same write. A failure here gives no
      // name but does not stop the login.
      t.username = fetchUsername(t);
      storeTokens(t);
      // Set only after the tokens are stored; if parsing or storing throws, the code does not
      // count as succeeded.
      code->succeeded = true;
      log("info", t.username ? "Trakt connected as " + *t.username : std::string("Trakt connected"));
      return "success";
    }
    case 400:
      return "pending";
    case 429:
      // Counted from the end of the request: with an interval of 5, polls are answered locally for
      // the next 10 seconds.
      code->notBefore = Clock::now() + std::chrono::seconds(code->interval) + kSlowDownExtra;
      return "slow_down";
    case 404:
    case 410:
      // Later polls no longer find the code and answer "expired" without a request.
      drop();
      return "expired";
    case 418:
      drop();
      log("info", "Trakt device login denied");
      return "denied";
    default:
      throw httpError(response.status, what);
  }
}

// Sends directly instead of through authed, because these tokens are not stored yet and authed
// would use the cached ones.
std::optional<std::string> TraktService::fetchUsername(const TraktTokens& t) {
  try {
    auto request = jsonRequest("GET", "/users/settings", nullptr, t.clientId);
    request.headers.emplace_back("Authorization", "Bearer " + t.accessToken);
    auto response = http_.send(std::move(request), "Trakt user settings");
    if (response.status != 200) return std::nullopt;
    const Json j = core::parseJsonOrDiscard<Json>(response.body);
    if (!j.is_object()) return std::nullopt;
    auto user = j.find("user");
    if (user == j.end() || !user->is_object()) return std::nullopt;
    auto name = user->find("username");
    if (name == user->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) return std::nullopt;
    return name->get<std::string>();
  } catch (const CoreError&) {
    return std::nullopt;  // linked all the same; the name is only shown
  }
}

// Makes no request: it reports whether tokens are held, not whether Trakt still accepts them.
Json TraktService::status() {
  auto t = tokens();
  Json out = {{"connected", t.has_value()}};
  if (t && t->username) out["username"] = *t->username;
  return out;
}

// Checks all its arguments before looking for a link, so a bad call fails even when no account is
// linked.
void TraktService::scrobble(const std::string& action, const std::string& mediaType, const std::string& metaId,
                            std::optional<int64_t> season, std::optional<int64_t> episode, double progress) {
  // The action becomes part of the request path, so only these three words get through.
  if (action != "start" && action != "pause" && action != "stop") {
    throw CoreError(errc::invalid, "scrobble action must be start, pause or stop");
  }
  if (metaId.rfind("tt", 0) != 0) throw CoreError(errc::invalid, "Trakt knows titles by their IMDb id");
  if (!std::isfinite(progress)) throw CoreError(errc::invalid, "scrobble progress must be a number");
  // "tt123:1:5" gives "tt123". Without a colon, find returns npos and substr keeps the whole id.
  const std::string imdb = metaId.substr(0, metaId.find(':'));
  Json body;
  if (mediaType == "movie") {
    // The doubled braces matter: an inner list of pairs becomes a JSON object, while a single
    // {"imdb", imdb} would become an array.
    body = {{"movie", {{"ids", {{"imdb", imdb}}}}}};
  } else if (mediaType == "series") {
    // Season 0 and episode 0 are accepted; only missing or negative numbers are refused.
    if (!season || !episode || *season < 0 || *episode < 0) {
      throw CoreError(errc::invalid, "a series scrobble needs a season and an episode");
    }
    body = {{"show", {{"ids", {{"imdb", imdb}}}}}, {"episode", {{"season", *season}, {"number", *episode}}}};
  } else {
    throw CoreError(errc::invalid, "Trakt scrobbles movies and series only");
  }
  // Added last because the assignments above replace the whole body. A progress of 120 is sent as
  // 100.
  body["progress"] = std::clamp(progress, 0.0, 100.0);
  const std::string what = "Trakt scrobble";
  auto response = authed("POST", "/scrobble/" + action, &body, what);
  if (!response) return;  // not linked: nothing to tell
  const long status = response->status;
  // 409: scrobbled moments ago; 422: a stop under 1 % (nothing to record).
  if ((status >= 200 && status < 300) || status == 409 || status == 422) return;
  if (status == 404) throw CoreError(errc::notFound, "Trakt does not know this title");
  throw httpError(status, what);
}

// The kind goes into the path as given, and anything but "movies" is read as episodes. A failed
// page throws, so the caller never gets a partial list.
std::vector<std::string> TraktService::historyIds(const std::string& kind) {
  std::vector<std::string> ids;
  const std::string what = "Trakt history";
  // Starts at 1 so that the first page is requested; each answer's header then sets the real
  // bound.
  int pageCount = 1;
  for (int page = 1; page <= pageCount && page <= kHistoryMaxPages; ++page) {
    auto response = authed("GET",
                           "/sync/history/" + kind + "?page=" + std::to_string(page) +
                               "&limit=" + std::to_string(kHistoryPageSize),
                           nullptr, what, kHistoryPageBytes);
    if (!response) throw CoreError(errc::invalid, "Trakt is not connected");
    if (response->status != 200) throw httpError(response->status, what);
    readHistoryPage(response->body, kind == "movies" ? HistoryKind::Movies : HistoryKind::Episodes, ids);
    const std::string count = response->header("x-pagination-page-count");
    char* end = nullptr;
    const long n = count.empty() ? 1 : std::strtol(count.c_str(), &end, 10);
    // "12" gives 12 and "900" gives 500. A missing header leaves end null, and "12x" leaves text
    // behind; both give 1, which ends the loop after the current page.
    pageCount = end && *end == '\0' && n > 0 ? static_cast<int>(std::min<long>(n, kHistoryMaxPages)) : 1;
  }
  // Repeated plays yield the same id, and std::unique removes only neighbours, so the sort must
  // come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Json TraktService::importWatched() {
  if (!tokens()) throw CoreError(errc::invalid, "Trakt is not connected");
  auto movies = historyIds("movies");
  auto episodes = historyIds("episodes");
  // Written only once every page arrived, in one transaction.
  std::vector<std::string> all;
  all.reserve(movies.size() + episodes.size());
  all.insert(all.end(), movies.begin(), movies.end());
  all.insert(all.end(), episodes.begin(), episodes.end());
  try {
    core_.service<library::LibraryServices>().store().setWatchedMany(all);
  } catch (const library::OpError& e) {
    // Keeps the library's code, text and status but changes the type to the CoreError that this
    // service throws elsewhere.
    throw CoreError(e.code(), e.what(), e.status());
  }
  log("info", "Trakt history imported: " + std::to_string(movies.size()) + " movies, " +
                  std::to_string(episodes.size()) + " episodes");
  // Counts distinct ids, not plays: an episode watched three times adds one.
  return Json{{"movies", movies.size()}, {"episodes", episodes.size()}};
}

void TraktService::disconnect() {
  auto t = tokens();
  {
    std::lock_guard lock(mutex_);
    // A poll still waiting on its code's mutex then finds the code gone and answers "expired".
    pending_.clear();
  }
  if (t) {
    // Best effort: the link is forgotten here whatever Trakt says.
    try {
      const Json body = {{"token", t->accessToken}, {"client_id", t->clientId}, {"client_secret", t->clientSecret}};
      auto request = jsonRequest("POST", "/oauth/revoke", &body, t->clientId);
      request.headers.emplace_back("Authorization", "Bearer " + t->accessToken);
      // The local link is removed only after this request, so an unreachable Trakt must not hold
      // it up for long.
      request.timeout = std::chrono::seconds(5);
      auto response = http_.send(std::move(request), "Trakt revoke");
      if (response.status != 200) log("warn", "Trakt revoke answered HTTP " + std::to_string(response.status));
    } catch (const CoreError& e) {
      log("warn", std::string("Trakt revoke failed: ") + e.what());
    }
  }
  // Runs even when no tokens were read, which also removes a file that readTokenFile refused.
  forgetTokens();
  log("info", "Trakt disconnected");
}

}  // namespace tavro::trakt
