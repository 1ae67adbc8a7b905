/*
 * Runs the client's add-on operations: it loads installed add-ons from the store, asks them over
 * HTTP and returns or emits JSON in the client's own shape. Operations that ask one address go
 * through fetchJson, while those that ask many add requests to a FanOut and use the index of each
 * result to find the add-on it belongs to. The board, search and stream operations emit events as
 * answers arrive, then write health in one transaction and send "done" last unless cancelled.
 * Stored manifests are parsed again on each load, so no parsed state is shared between calls.
 */
#include "addon_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "addon_error.h"
#include "addon_json.h"
#include "addon_manifest.h"
#include "core/json_depth.h"
#include "fan_out.h"
#include "install_link.h"
#include "tavro_default_addons.h"

namespace tavro::addons {

namespace {

// Turns a transfer's outcome into the client's error codes.
void checkResponse(const HttpResponse& response, const std::string& what) {
  using Outcome = HttpResponse::Outcome;
  switch (response.outcome) {
    case Outcome::Ok:
      // Only 2xx counts as an answer, so a redirect status that gets this far is an error too. The
      // status travels in the error beside the text.
      if (response.status < 200 || response.status >= 300) {
        throw AddonError("http", what + ": HTTP " + std::to_string(response.status), response.status);
      }
      return;
    case Outcome::Offline:
      throw AddonError("offline", what + ": " + response.error);
    case Outcome::Timeout:
      throw AddonError("timeout", what + ": no answer in time");
    case Outcome::TooLarge:
      throw AddonError("parse", what + ": " + response.error);
    case Outcome::Cancelled:
      throw AddonError("cancelled", what + ": cancelled");
    // Leaves the switch for the throw below, which also catches an outcome value that has no case.
    case Outcome::Network:
      break;
  }
  throw AddonError("network", what + ": " + response.error);
}

// Changes ASCII letters only: "movie" becomes "Movie", while a text that starts with a multi-byte
// UTF-8 character keeps its bytes intact.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

// Accepts the characters HTTP allows in a header name. "User-Agent" passes; an empty name, or one
// with a space or colon, does not.
bool isHeaderName(const std::string& name) {
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string::npos;
  });
}

// Request headers from the client's JSON object; none when it is not one we can send safely.
std::optional<std::vector<std::pair<std::string, std::string>>> headersFrom(
    const std::optional<std::string>& headersJson) {
  std::vector<std::pair<std::string, std::string>> out;
  // No JSON at all gives an empty list, which differs from nullopt: callers go on without extra
  // headers in the first case and give up in the second.
  if (!headersJson) {
    return out;
  }
  // Text that does not parse comes back as a discarded value, which is not an object and so is
  // refused just below.
  Json parsed = core::parseJsonOrDiscard<Json>(*headersJson);
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  for (const auto& [name, value] : parsed.items()) {
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      // dump() writes the bare value, so 5 is sent as "5" and true as "true".
      text = value.dump();
    } else if (value.is_null()) {
      // A null drops this one header, whereas an array or object as value rejects the whole set.
      continue;
    } else {
      return std::nullopt;
    }
    // No header may smuggle a line break into the request.
    if (!isHeaderName(name) || text.find_first_of("\r\n", 0) != std::string::npos ||
        text.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    out.emplace_back(name, text);
  }
  return out;
}

OrderedJson errorJson(const AddonError& e) { return e.msg(); }

// Last answer time and success per add-on, written once when an operation ends.
class HealthLog {
 public:
  // A later answer from the same add-on replaces the earlier one, so an add-on asked for five
  // catalogues ends with the time and success of whichever answered last.
  void note(const std::string& transportUrl, std::int64_t elapsedMs, bool ok) { last_[transportUrl] = {elapsedMs, ok}; }
  void writeTo(AddonStore& store) const {
    for (const auto& [url, health] : last_) {
      store.recordHealth(url, health.first, health.second);
    }
  }

 private:
  std::map<std::string, std::pair<std::int64_t, bool>> last_;
};

}  // namespace

// Sets the default add-ons only; the remaining members keep their initial values. The log and
// readSetting callbacks may stay empty, since both are tested before use.
AddonServiceConfig AddonServiceConfig::fromEnvironment() {
  AddonServiceConfig config;
  config.defaultAddons = defaultAddonUrls();
  return config;
}

// An installed add-on with its address and manifest already parsed. Board and search slots point
// into manifest.catalogs, so the vector of these must outlive the slots and must not change
// meanwhile.
struct AddonService::Loaded {
  InstalledAddon row;
  AddonAddress address;
  AddonManifest manifest;
};

AddonService::AddonService(AddonStore& store, HttpClient& http, AddonServiceConfig config)
    : store_(store), http_(http), config_(std::move(config)) {}

void AddonService::note(const char* level, const std::string& message) const {
  if (config_.log) {
    config_.log(level, message);
  }
}

// Keeps the order of the store's list, which the operations below treat as the user's order. Each
// call reads and parses afresh, so a change to the store shows in the next operation.
std::vector<AddonService::Loaded> AddonService::loadAddons(bool enabledOnly) {
  std::vector<Loaded> out;
  for (auto& row : store_.list()) {
    if (enabledOnly && !row.enabled) {
      continue;
    }
    // A stored row we can no longer read (or one nested too deeply to touch) is
    // left out rather than failing every operation.
    const Json stored = core::parseJsonOrDiscard<Json>(row.manifestJson);
    if (stored.is_discarded()) {
      continue;
    }
    // Both the address and the manifest must parse. A failure in either drops this row alone, and
    // the loop goes on with the next.
    try {
      Loaded loaded{row, parseAddonAddress(row.manifestUrl), AddonManifest::parse(stored)};
      out.push_back(std::move(loaded));
    } catch (const std::exception&) {
    }
  }
  return out;
}

// Fetches one address and returns its parsed JSON, or throws an AddonError. healthOf is the
// transport address to credit with the result; install and the directory calls pass it empty, as
// they may ask an add-on that is not installed.
Json AddonService::fetchJson(const std::string& url, std::chrono::milliseconds timeout, std::size_t maxBytes,
                             const std::string& healthOf, const std::string& what) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.maxBytes = maxBytes;
  const auto response = http_.fetch(std::move(request));
  try {
    checkResponse(response, what);
    Json json = parseAddonJson(response.body, what);
    if (!healthOf.empty()) {
      store_.recordHealth(healthOf, response.elapsedMs, true);
    }
    return json;
  } catch (const AddonError&) {
    // A reply that arrives but does not parse counts as a failure as well. The rethrow keeps the
    // error's code for the caller.
    if (!healthOf.empty()) {
      store_.recordHealth(healthOf, response.elapsedMs, false);
    }
    throw;
  }
}

namespace {

// The client's view of one installed add-on. Optional members are left out rather than sent as
// null, so lastMs and lastOk are missing until the row has a health record.
OrderedJson addonView(const InstalledAddon& row, const AddonManifest& m) {
  OrderedJson view;
  view["transportUrl"] = row.transportUrl;
  view["addonId"] = m.id;
  view["name"] = m.name;
  if (m.description) {
    view["description"] = *m.description;
  }
  if (m.logo) {
    view["logo"] = *m.logo;
  }
  if (!m.version.empty()) {
    view["version"] = m.version;
  }
  view["enabled"] = row.enabled;
  view["resources"] = m.resourceNames();
  view["catalogCount"] = m.catalogs.size();
  view["configurable"] = m.configurable;
  view["configurationRequired"] = m.configurationRequired;
  if (row.lastMs) {
    view["lastMs"] = *row.lastMs;
  }
  if (row.lastOk) {
    view["lastOk"] = *row.lastOk;
  }
  view["sortOrder"] = row.sortOrder;
  OrderedJson home = OrderedJson::array();
  for (const auto& c : m.catalogs) {
    if (c.hasRequiredExtra()) {
      continue;  // search-only and other catalogues that cannot stand as a shelf
    }
    OrderedJson h;
    // This key must be built exactly as in homeBoardRefresh, which compares its own keys with the
    // hidden ones from the settings. A movie catalogue "top" gives "<transportUrl>|movie|top".
    h["key"] = row.transportUrl + "|" + c.type + "|" + c.id;
    h["mediaType"] = c.type;
    h["catalogId"] = c.id;
    h["name"] = c.name;
    h["genres"] = c.genres();
    home.push_back(std::move(h));
  }
  view["homeCatalogs"] = std::move(home);
  return view;
}

}  // namespace

std::string AddonService::install(const std::string& text) {
  const AddonAddress address = parseAddonAddress(text);
  const Json json = fetchJson(address.manifestUrl, config_.manifestTimeout, config_.manifestMaxBytes, {}, "manifest");
  // Parsing comes before the upsert, so a manifest that loadAddons could not read never reaches
  // the store. A failed download or parse leaves the store as it was.
  const AddonManifest manifest = AddonManifest::parse(json);
  store_.upsert(address.transportUrl, address.manifestUrl, dumpJson(json));
  // Read back because the view needs enabled, sortOrder and the health values, which only the
  // stored row has.
  auto row = store_.find(address.transportUrl);
  if (!row) {
    throw AddonError("db", "installed add-on vanished");
  }
  return dumpJson(addonView(*row, manifest));
}

namespace {

std::string transportOf(const std::string& text) {
  // Accept the manifest address too; the transport address is the identity.
  try {
    return parseAddonAddress(text).transportUrl;
  } catch (const AddonError&) {
    return text;
  }
}

}  // namespace

void AddonService::remove(const std::string& transportUrl) {
  // The text is tried as given first, and its normalised form only when that finds no row. Text
  // that is no add-on address comes back from transportOf unchanged, so the second try misses too
  // and the caller gets notFound.
  if (!store_.remove(transportUrl) && !store_.remove(transportOf(transportUrl))) {
    throw AddonError("notFound", "No installed add-on at " + transportUrl);
  }
}

void AddonService::setEnabled(const std::string& transportUrl, bool enabled) {
  if (!store_.setEnabled(transportUrl, enabled) && !store_.setEnabled(transportOf(transportUrl), enabled)) {
    throw AddonError("notFound", "No installed add-on at " + transportUrl);
  }
}

std::string AddonService::list() {
  // The first call may wait for the network here, as missing default add-ons are downloaded before
  // the list is read.
  seedDefaults();
  OrderedJson out = OrderedJson::array();
  // Disabled add-ons are listed too; the enabled member tells them apart.
  for (const auto& loaded : loadAddons(false)) {
    out.push_back(addonView(loaded.row, loaded.manifest));
  }
  return dumpJson(out);
}

void AddonService::reorder(const std::vector<std::string>& transportUrls) { store_.reorder(transportUrls); }

void AddonService::seedDefaults() {
  // Held across the downloads, so a second caller waits until seeding is over and then reads a
  // store that has the defaults. install() must never call seedDefaults, or it would try to take
  // this lock again.
  std::lock_guard lock(seedMutex_);
  if (seedTried_) {
    return;
  }
  // Set before the loop, so one service object tries once, whatever the outcome.
  seedTried_ = true;
  for (const auto& url : config_.defaultAddons) {
    if (store_.defaultSeeded(url)) {
      continue;  // installed once already; the user may have removed it since
    }
    try {
      install(url);
      // Marked only after install() returned. A failure before this point leaves the address
      // unmarked, which is what makes the retry on a later start possible.
      store_.markDefaultSeeded(url);
    } catch (const AddonError& e) {
      // Offline on the first start: tried again on the next start.
      note("warn", "default add-on not installed yet: " + e.msg());
    }
  }
}

// Returns one page of one catalogue. The add-on may be disabled, since loading here does not
// filter. Type and id are both needed to find the catalogue, because one add-on may use the same
// id for movies and series.
std::string AddonService::catalogPage(const std::string& transportUrl, const std::string& type,
                                      const std::string& catalogId, const std::optional<std::string>& genre,
                                      std::uint32_t skip) {
  for (const auto& a : loadAddons(false)) {
    if (a.row.transportUrl != transportUrl) {
      continue;
    }
    auto catalog = std::find_if(a.manifest.catalogs.begin(), a.manifest.catalogs.end(),
                                [&](const ManifestCatalog& c) { return c.type == type && c.id == catalogId; });
    if (catalog == a.manifest.catalogs.end()) {
      throw AddonError("notFound", "The add-on has no catalogue " + type + "/" + catalogId);
    }
    std::string extra;
    // Only the value is encoded; names are literals that need none. Genre "Sci Fi" with skip 100
    // gives "genre=Sci%20Fi&skip=100".
    auto append = [&extra](const std::string& name, const std::string& value) {
      extra += (extra.empty() ? "" : "&") + name + "=" + encodeComponent(value);
    };
    if (genre && !genre->empty()) {
      append("genre", *genre);
    }
    const bool pages = catalog->supportsExtra("skip");
    // An offset is sent only to a catalogue that declares skip. Otherwise the request has no
    // offset, and hasMore below is false.
    if (skip > 0 && pages) {
      append("skip", std::to_string(skip));
    }
    // Type and id are encoded so that a slash inside an id stays within its own path segment.
    const std::string url = a.address.resourceUrl("catalog", encodeComponent(type), encodeComponent(catalogId), extra);
    const Json json =
        fetchJson(url, config_.resourceTimeout, config_.bodyMaxBytes, a.row.transportUrl, a.manifest.name);
    OrderedJson items = OrderedJson::array();
    // find() on a JSON value that is not an object returns end(), so it may run before the
    // is_object() test.
    if (auto metas = json.find("metas"); json.is_object() && metas != json.end() && metas->is_array()) {
      for (const auto& item : *metas) {
        if (auto preview = metaPreviewFrom(item)) {
          items.push_back(std::move(*preview));
        }
      }
    } else {
      throw AddonError("parse", a.manifest.name + ": catalogue answer has no metas list");
    }
    OrderedJson page;
    // A catalogue that does not page with skip has only the one page.
    page["hasMore"] = pages && !items.empty();
    page["items"] = std::move(items);
    return dumpJson(page);
  }
  throw AddonError("notFound", "No installed add-on at " + transportUrl);
}

// Returns the title's metadata as JSON text, and throws only when neither the add-ons nor the
// cache have it. With full set, the cache is skipped at first but still serves as the last resort.
std::string AddonService::getMeta(const std::string& type, const std::string& id, bool full) {
  if (!full) {
    // The fast form answers from the cache when it can; the details page asks for the full form next.
    if (auto cached = store_.cachedMeta(type, id)) {
      return *cached;
    }
  }
  std::vector<Loaded> candidates;
  for (auto& a : loadAddons(true)) {
    if (a.manifest.supports("meta", type, id) == AddonManifest::Support::Yes) {
      candidates.push_back(std::move(a));
    }
  }
  std::optional<AddonError> lastError;
  if (!candidates.empty()) {
    // All asked at once; the first add-on in the user's order that knows the title wins.
    FanOut fan(http_, nullptr);
    // Adding in candidate order makes result->index the add-on's rank, which the choice of a
    // winner below depends on.
    for (size_t i = 0; i < candidates.size(); ++i) {
      HttpRequest request;
      request.url = candidates[i].address.resourceUrl("meta", encodeComponent(type), encodeComponent(id));
      request.timeout = config_.resourceTimeout;
      request.maxBytes = config_.bodyMaxBytes;
      fan.add(i, std::move(request));
    }
    // The outer optional tells whether the add-on has answered, the inner one whether it knows the
    // title. A failed add-on is stored as answered without a title, so it cannot hold up those
    // behind it.
    std::vector<std::optional<std::optional<OrderedJson>>> results(candidates.size());
    size_t decided = 0;
    while (auto result = fan.next()) {
      auto& a = candidates[result->index];
      std::optional<OrderedJson> meta;
      try {
        checkResponse(result->response, a.manifest.name);
        Json json = parseAddonJson(result->response.body, a.manifest.name);
        store_.recordHealth(a.row.transportUrl, result->response.elapsedMs, true);
        // An answer without a usable meta still counts as healthy; it just means the add-on does
        // not know this title.
        if (json.is_object() && json.contains("meta")) {
          meta = metaDetailFrom(json["meta"]);
        }
      } catch (const AddonError& e) {
        store_.recordHealth(a.row.transportUrl, result->response.elapsedMs, false);
        lastError = e;
      }
      // Must also run after an error, otherwise the loop below would stop at this add-on for good.
      results[result->index] = std::move(meta);
      // Moves on only over answers without gaps. If add-on 1 answers first with the title, decided
      // stays 0; when add-on 0 then answers without one, decided moves to 1 and that stored title
      // is returned. Later add-ons are not waited for.
      while (decided < results.size() && results[decided].has_value()) {
        if (auto& found = *results[decided]) {
          const std::string text = dumpJson(*found);
          store_.storeMeta(type, id, text);
          return text;
        }
        ++decided;
      }
    }
  }
  // Offline or every add-on failed: an older copy beats an error page.
  if (auto cached = store_.cachedMeta(type, id)) {
    return *cached;
  }
  // A failure is reported in preference to notFound, since the add-on that failed might have known
  // the title. With several failures, the one that arrived last is thrown.
  if (lastError) {
    throw *lastError;
  }
  throw AddonError("notFound", "No add-on has metadata for " + type + " " + id);
}

// Gives the hash as 16 hex digits with the file size, or nullopt as soon as anything is missing.
// It needs two range requests, each under the probe timeout.
std::optional<std::pair<std::string, std::uint64_t>> AddonService::videoHash(
    const std::string& url, const std::optional<std::string>& headersJson) {
  // The subtitle services' file hash: the size plus the 64-bit little-endian words
  // of the first and the last 64 KiB.
  constexpr std::uint64_t chunk = 65536;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return std::nullopt;
  }
  auto headers = headersFrom(headersJson);
  if (!headers) {
    return std::nullopt;
  }
  auto fetchRange = [&](std::uint64_t first, std::uint64_t last) -> std::optional<HttpResponse> {
    HttpRequest request;
    request.url = url;
    request.headers = *headers;
    request.range = std::to_string(first) + "-" + std::to_string(last);
    request.timeout = config_.probeTimeout;
    // A range reply is exactly one chunk long, so the limit also stops a server that sends more
    // than it was asked for.
    request.maxBytes = chunk;
    auto response = http_.fetch(std::move(request));
    if (response.outcome != HttpResponse::Outcome::Ok || response.status != 206) {
      return std::nullopt;  // a server without ranges would send the whole file
    }
    return response;
  };
  auto head = fetchRange(0, chunk - 1);
  if (!head) {
    return std::nullopt;
  }
  // The total follows the last slash: "bytes 0-65535/1000000" gives 1000000.
  const auto slash = head->contentRange.rfind('/');
  if (slash == std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t size = 0;
  try {
    size = std::stoull(head->contentRange.substr(slash + 1));
  } catch (const std::exception&) {
    return std::nullopt;  // "*" or garbage: size unknown
  }
  // A file shorter than one chunk has no hash here, and the test also keeps size - chunk below
  // from wrapping under zero.
  if (size < chunk || head->body.size() != chunk) {
    return std::nullopt;
  }
  // Ranges include both ends. For 1000000 bytes this asks for 934464-999999, which is 65536 bytes.
  // Below 131072 bytes the two parts overlap, and the shared bytes are added twice.
  auto tail = fetchRange(size - chunk, size - 1);
  if (!tail || tail->body.size() != chunk) {
    return std::nullopt;
  }
  // Unsigned arithmetic wraps at 64 bits, and the hash relies on that: overflow is simply dropped.
  std::uint64_t hash = size;
  for (const std::string* part : {&head->body, &tail->body}) {
    for (size_t i = 0; i + 8 <= part->size(); i += 8) {
      std::uint64_t word = 0;
      // Goes from the highest byte down, so the first byte in the file ends up lowest whatever the
      // machine's byte order. Bytes 01 02 followed by six zeros give 0x0201.
      for (int b = 7; b >= 0; --b) {
        // Without the cast a byte of 0x80 or above could be negative as a char and would fill the
        // upper bits with ones.
        word = (word << 8) | static_cast<unsigned char>((*part)[i + static_cast<size_t>(b)]);
      }
      hash += word;
    }
  }
  // Sixteen digits and the closing zero byte; the format pads short hashes with leading zeros.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::pair{std::string(text), size};
}

// Asks every enabled add-on that takes this video and returns one group for each that has
// subtitles. Failures do not reach the caller, so the result may be an empty array.
std::string AddonService::getSubtitles(const std::string& type, const std::string& videoId,
                                       const std::optional<std::string>& mediaUrl,
                                       const std::optional<std::string>& filename,
                                       const std::optional<std::string>& headersJson) {
  std::vector<Loaded> candidates;
  for (auto& a : loadAddons(true)) {
    if (a.manifest.supports("subtitles", type, videoId) == AddonManifest::Support::Yes) {
      candidates.push_back(std::move(a));
    }
  }
  std::string extra;
  auto append = [&extra](const std::string& name, const std::string& value) {
    extra += (extra.empty() ? "" : "&") + name + "=" + encodeComponent(value);
  };
  // The hash costs two requests to the media server, so it is not computed when there is no add-on
  // to send it to. Without a hash the request simply goes out with fewer extras.
  if (!candidates.empty() && mediaUrl) {
    // Lets subtitle add-ons match this exact file, not only its name.
    if (auto hash = videoHash(*mediaUrl, headersJson)) {
      append("videoHash", hash->first);
      append("videoSize", std::to_string(hash->second));
    }
  }
  if (filename && !filename->empty()) {
    append("filename", *filename);
  }
  // One place per candidate, filled as answers arrive. Reading them by index afterwards gives the
  // user's order, not the order of arrival.
  std::vector<std::optional<OrderedJson>> groups(candidates.size());
  {
    FanOut fan(http_, nullptr);
    for (size_t i = 0; i < candidates.size(); ++i) {
      HttpRequest request;
      request.url =
          candidates[i].address.resourceUrl("subtitles", encodeComponent(type), encodeComponent(videoId), extra);
      request.timeout = config_.resourceTimeout;
      request.maxBytes = config_.bodyMaxBytes;
      fan.add(i, std::move(request));
    }
    // Runs until each answer is in or has failed, so the slowest add-on sets the time of the whole
    // call.
    while (auto result = fan.next()) {
      auto& a = candidates[result->index];
      try {
        checkResponse(result->response, a.manifest.name);
        Json json = parseAddonJson(result->response.body, a.manifest.name);
        store_.recordHealth(a.row.transportUrl, result->response.elapsedMs, true);
        OrderedJson subtitles = OrderedJson::array();
        if (auto list = json.find("subtitles"); json.is_object() && list != json.end() && list->is_array()) {
          for (const auto& s : *list) {
            if (auto sub = subtitleFrom(s)) {
              subtitles.push_back(std::move(*sub));
            }
          }
        }
        if (!subtitles.empty()) {
          OrderedJson group;
          group["addonName"] = a.manifest.name;
          group["subtitles"] = std::move(subtitles);
          groups[result->index] = std::move(group);
        }
      } catch (const AddonError&) {
        // Subtitles are optional: a failing add-on only loses its own group.
        store_.recordHealth(a.row.transportUrl, result->response.elapsedMs, false);
      }
    }
  }
  OrderedJson out = OrderedJson::array();
  for (auto& group : groups) {
    if (group) {
      out.push_back(std::move(*group));
    }
  }
  return dumpJson(out);
}

std::string AddonService::directoryIndex(const std::string& text) {
  const AddonAddress address = parseAddonAddress(text);
  const Json json = fetchJson(address.manifestUrl, config_.manifestTimeout, config_.manifestMaxBytes, {}, "directory");
  const AddonManifest m = AddonManifest::parse(json);
  const auto names = m.resourceNames();
  // Both are needed: catalogues to list, and the resource that directoryList will ask for.
  if (m.addonCatalogs.empty() || std::find(names.begin(), names.end(), "addon_catalog") == names.end()) {
    throw AddonError("notFound", m.name + " is not an add-on directory");
  }
  OrderedJson out;
  out["transportUrl"] = address.transportUrl;
  out["name"] = m.name;
  if (m.logo) {
    out["logo"] = *m.logo;
  }
  if (m.description) {
    out["description"] = *m.description;
  }
  OrderedJson catalogs = OrderedJson::array();
  for (const auto& c : m.addonCatalogs) {
    // The inner pairs each start with a string, so nlohmann builds an object here and not an array
    // of arrays.
    catalogs.push_back({{"mediaType", c.type}, {"id", c.id}, {"name", c.name}});
  }
  out["catalogs"] = std::move(catalogs);
  return dumpJson(out);
}

// Lists the add-ons in one directory catalogue. It relies on the manifests inside the answer and
// does not fetch those of the listed add-ons.
std::string AddonService::directoryList(const std::string& text, const std::string& type,
                                        const std::string& catalogId) {
  const AddonAddress address = parseAddonAddress(text);
  const std::string url = address.resourceUrl("addon_catalog", encodeComponent(type), encodeComponent(catalogId));
  const Json json = fetchJson(url, config_.resourceTimeout, config_.bodyMaxBytes, {}, "directory");
  // The ternary and the test below work together: for a non-object, addons is end() and is never
  // dereferenced.
  auto addons = json.is_object() ? json.find("addons") : json.end();
  if (!json.is_object() || addons == json.end() || !addons->is_array()) {
    throw AddonError("parse", "directory answer has no addons list");
  }
  // Holds disabled add-ons too, so they are shown as installed.
  std::set<std::string> installed;
  for (const auto& row : store_.list()) {
    installed.insert(row.transportUrl);
  }
  OrderedJson out = OrderedJson::array();
  for (const auto& entry : *addons) {
    auto transport = textMember(entry, "transportUrl");
    auto manifestIt = entry.is_object() ? entry.find("manifest") : entry.end();
    if (!transport || manifestIt == entry.end() || !manifestIt->is_object()) {
      continue;
    }
    AddonAddress listed;
    AddonManifest m;
    try {
      // The normalised address is used for both the output and the installed lookup. A directory
      // that writes the manifest address therefore still matches the stored row.
      listed = parseAddonAddress(*transport);
      m = AddonManifest::parse(*manifestIt);
    } catch (const AddonError&) {
      continue;  // an entry we could never install
    }
    OrderedJson e;
    e["transportUrl"] = listed.transportUrl;
    e["name"] = m.name;
    if (m.description) {
      e["description"] = *m.description;
    }
    if (m.logo) {
      e["logo"] = *m.logo;
    }
    if (!m.version.empty()) {
      e["version"] = m.version;
    }
    e["resources"] = m.resourceNames();
    e["catalogCount"] = m.catalogs.size();
    e["configurable"] = m.configurable;
    e["configurationRequired"] = m.configurationRequired;
    e["installed"] = installed.count(listed.transportUrl) > 0;
    out.push_back(std::move(e));
  }
  return dumpJson(out);
}

namespace {

// Finds the thumbnail of one video in stored metadata. The first video with this id decides: if it
// has no thumbnail, later ones are not looked at.
std::optional<std::string> thumbnailIn(const std::string& metaJson, const std::string& videoId) {
  const Json meta = core::parseJsonOrDiscard<Json>(metaJson);
  if (!meta.is_object() || !meta.contains("videos") || !meta["videos"].is_array()) {
    return std::nullopt;
  }
  for (const auto& video : meta["videos"]) {
    // A video without an id gives an empty optional, which never equals a string, so it is passed
    // over.
    if (textMember(video, "id") == videoId) {
      auto thumb = textMember(video, "thumbnail");
      if (thumb && !thumb->empty()) {
        return thumb;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// Uses the store alone and never waits for the network. A thumbnail found in the metadata is
// returned but not saved as artwork.
std::optional<std::string> AddonService::cachedEpisodeArtwork(const std::string& type, const std::string& metaId,
                                                              const std::string& videoId) {
  if (auto url = store_.episodeArtwork(type, metaId, videoId)) {
    return url;
  }
  if (auto meta = store_.cachedMeta(type, metaId)) {
    return thumbnailIn(*meta, videoId);
  }
  return std::nullopt;
}

// May ask the add-ons, and lets the AddonError from getMeta through when no metadata can be had at
// all.
std::optional<std::string> AddonService::episodeArtwork(const std::string& type, const std::string& metaId,
                                                        const std::string& videoId) {
  if (auto url = store_.episodeArtwork(type, metaId, videoId)) {
    return url;
  }
  // Asks for the fast form first, so cached metadata with the thumbnail avoids any request.
  auto url = thumbnailIn(getMeta(type, metaId, false), videoId);
  if (!url) {
    // The cached copy may predate the episode: ask the add-ons once more.
    url = thumbnailIn(getMeta(type, metaId, true), videoId);
  }
  if (url) {
    // Saved separately, so the next call ends at the first lookup. A missing thumbnail is not
    // saved and will be searched for again.
    store_.storeEpisodeArtwork(type, metaId, videoId, *url);
  }
  return url;
}

// Rebuilds the last stored board without any request. A row whose JSON cannot be read is left out.
std::string AddonService::homeBoardCached() {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : store_.boardRows()) {
    OrderedJson ordered = core::parseJsonOrDiscard<OrderedJson>(row.json);
    if (!ordered.is_object()) {
      continue;
    }
    // The position comes from the stored row and replaces the one inside its JSON.
    ordered["position"] = row.position;
    // Cached rows are shown while the refresh that replaces them runs.
    ordered["stale"] = true;
    out.push_back(std::move(ordered));
  }
  return dumpJson(out);
}

// Tells whether an address answers at all. A wrong scheme, refused headers and a failed transfer
// all give false, never an exception.
bool AddonService::probeStream(const std::string& url, const std::optional<std::string>& headersJson) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return false;
  }
  auto headers = headersFrom(headersJson);
  if (!headers) {
    return false;
  }
  HttpRequest request;
  request.url = url;
  request.headers = std::move(*headers);
  request.timeout = config_.probeTimeout;  // hard limit: the transfer ends there whatever the server does
  request.probe = true;
  const auto response = http_.fetch(std::move(request));
  // A redirect status counts as alive here, unlike in checkResponse.
  return response.outcome == HttpResponse::Outcome::Ok && response.status >= 200 && response.status < 400;
}

std::string AddonService::trailerStream(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw AddonError("notFound", "Not a trailer address");
  }
  // Video-site watch pages need a page extractor, which the core does not run.
  for (const char* site : {"youtube.com/", "youtu.be/", "youtube-nocookie.com/"}) {
    if (url.find(site) != std::string::npos) {
      throw AddonError("notFound", "This trailer can only be watched on its site");
    }
  }
  OrderedJson out;
  out["videoUrl"] = url;
  out["quality"] = "";
  out["userAgent"] = "";
  return dumpJson(out);
}

// Fetches each catalogue that can stand as a shelf and emits a "row" or "rowError" for it as soon
// as its answer is in. The cache is written after the last answer, whether or not the refresh was
// cancelled.
void AddonService::homeBoardRefresh(const CancelTokenPtr& token, const Emit& emit) {
  seedDefaults();
  std::set<std::string> hidden;
  if (config_.readSetting) {
    if (auto stored = config_.readSetting("board.hiddenCatalogs")) {
      for (const auto& key : textList(core::parseJsonOrDiscard<Json>(*stored))) {
        hidden.insert(key);
      }
    }
  }
  struct Slot {
    size_t addon;
    // Points into addons below, which is const and declared before the slots so that it outlives
    // them.
    const ManifestCatalog* catalog;
    std::string key;
    std::string title;
  };
  const auto addons = loadAddons(true);
  std::vector<Slot> slots;
  for (size_t i = 0; i < addons.size(); ++i) {
    const auto& catalogs = addons[i].manifest.catalogs;
    for (const auto& c : catalogs) {
      if (c.hasRequiredExtra()) {
        continue;
      }
      std::string key = addons[i].row.transportUrl + "|" + c.type + "|" + c.id;
      if (hidden.count(key)) {
        continue;
      }
      std::string title = c.name.empty() ? c.id : c.name;
      // The count includes c itself, hence more than one. It covers all of this add-on's
      // catalogues, including hidden ones and those that are no shelf; equal names from different
      // add-ons do not count.
      const bool sameName = std::count_if(catalogs.begin(), catalogs.end(),
                                          [&](const ManifestCatalog& o) { return o.name == c.name; }) > 1;
      if (sameName) {
        title += " · " + capitalised(c.type);  // "Popular · Movie" beside "Popular · Series"
      }
      slots.push_back({i, &c, std::move(key), std::move(title)});
    }
  }

  HealthLog health;
  std::vector<CachedRow> fresh;
  FanOut fan(http_, token);
  // The slot number serves as request index, as the client's position and as the stored position,
  // so the slots must keep their order from here on.
  for (size_t p = 0; p < slots.size(); ++p) {
    const auto& a = addons[slots[p].addon];
    HttpRequest request;
    request.url = a.address.resourceUrl("catalog", encodeComponent(slots[p].catalog->type),
                                        encodeComponent(slots[p].catalog->id));
    request.timeout = config_.resourceTimeout;
    request.maxBytes = config_.bodyMaxBytes;
    fan.add(p, std::move(request));
  }
  while (auto result = fan.next()) {
    const auto& slot = slots[result->index];
    const auto& a = addons[slot.addon];
    OrderedJson event;
    try {
      checkResponse(result->response, a.manifest.name);
      const Json json = parseAddonJson(result->response.body, a.manifest.name);
      auto metas = json.is_object() ? json.find("metas") : json.end();
      if (!json.is_object() || metas == json.end() || !metas->is_array()) {
        throw AddonError("parse", a.manifest.name + ": catalogue answer has no metas list");
      }
      // Noted only after the metas test. An answer without the list jumps to the catch block and
      // is logged once, as a failure.
      health.note(a.row.transportUrl, result->response.elapsedMs, true);
      OrderedJson items = OrderedJson::array();
      for (const auto& item : *metas) {
        if (auto preview = metaPreviewFrom(item)) {
          items.push_back(std::move(*preview));
        }
      }
      OrderedJson row;
      row["key"] = slot.key;
      // Answers arrive in any order, so the client needs this to put the row in its place.
      row["position"] = result->index;
      row["addonName"] = a.manifest.name;
      row["transportUrl"] = a.row.transportUrl;
      row["mediaType"] = slot.catalog->type;
      row["catalogId"] = slot.catalog->id;
      row["title"] = slot.title;
      row["genres"] = slot.catalog->genres();
      row["stale"] = false;
      row["items"] = std::move(items);
      // Dumped before the row is moved into the event below; afterwards it would be empty.
      fresh.push_back({slot.key, static_cast<std::int64_t>(result->index), dumpJson(row)});
      event["kind"] = "row";
      event["row"] = std::move(row);
    } catch (const AddonError& e) {
      health.note(a.row.transportUrl, result->response.elapsedMs, false);
      note("warn", "board row " + slot.title + " failed: " + e.msg());
      event["kind"] = "rowError";
      event["position"] = result->index;
      event["title"] = slot.title;
      event["error"] = errorJson(e);
    }
    const std::string text = dumpJson(event);
    // A cancelled token keeps the event from the client, but the loop goes on until the fan has no
    // more results.
    token->emitIfLive([&] { emit(text); });
  }
  // One commit for the whole refresh: rows reach the client first, the cache after.
  const bool finished = !fan.cancelled() && !token->cancelled();
  store_.transaction([&] {
    // Rows already fetched are kept even after a cancel; only pruning needs a finished refresh.
    for (const auto& row : fresh) {
      store_.storeBoardRow(row.key, row.position, row.json);
    }
    health.writeTo(store_);
    if (finished) {
      std::vector<std::pair<std::string, std::int64_t>> keys;
      // Names every slot, not just the fresh rows, so a catalogue that failed this time is still
      // listed as part of the board.
      for (size_t p = 0; p < slots.size(); ++p) {
        keys.emplace_back(slots[p].key, static_cast<std::int64_t>(p));
      }
      store_.pruneBoard(keys);
    }
  });
  if (!finished) {
    return;
  }
  OrderedJson done;
  done["kind"] = "done";
  done["total"] = slots.size();
  const std::string text = dumpJson(done);
  token->emitIfLive([&] { emit(text); });
}

// Asks each searchable catalogue of the enabled add-ons and emits a section for each one with
// hits. A blank query adds no request and goes straight to "done".
void AddonService::search(const std::string& query, const CancelTokenPtr& token, const Emit& emit) {
  struct Slot {
    size_t addon;
    const ManifestCatalog* catalog;
  };
  std::string trimmed = query;
  // For text of spaces only, the search gives npos and erase removes everything. The next line
  // then gets npos + 1, which is 0, and erasing from 0 in an empty string does nothing.
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  const auto addons = loadAddons(true);
  std::vector<Slot> slots;
  if (!trimmed.empty()) {
    for (size_t i = 0; i < addons.size(); ++i) {
      for (const auto& c : addons[i].manifest.catalogs) {
        // A required search extra is fine because it is being supplied. A catalogue that also
        // requires a genre, say, is left out, since there is no value to send for it.
        const bool otherRequired = std::any_of(
            c.extra.begin(), c.extra.end(), [](const CatalogExtra& e) { return e.isRequired && e.name != "search"; });
        if (c.supportsExtra("search") && !otherRequired) {
          slots.push_back({i, &c});
        }
      }
    }
  }
  HealthLog health;
  FanOut fan(http_, token);
  for (size_t p = 0; p < slots.size(); ++p) {
    const auto& a = addons[slots[p].addon];
    HttpRequest request;
    request.url = a.address.resourceUrl("catalog", encodeComponent(slots[p].catalog->type),
                                        encodeComponent(slots[p].catalog->id), "search=" + encodeComponent(trimmed));
    request.timeout = config_.resourceTimeout;
    request.maxBytes = config_.bodyMaxBytes;
    fan.add(p, std::move(request));
  }
  while (auto result = fan.next()) {
    const auto& slot = slots[result->index];
    const auto& a = addons[slot.addon];
    OrderedJson items = OrderedJson::array();
    try {
      checkResponse(result->response, a.manifest.name);
      const Json json = parseAddonJson(result->response.body, a.manifest.name);
      health.note(a.row.transportUrl, result->response.elapsedMs, true);
      // Unlike on the board, an answer without a metas list is no error: the add-on stays healthy
      // and adds no section.
      if (auto metas = json.is_object() ? json.find("metas") : json.end();
          json.is_object() && metas != json.end() && metas->is_array()) {
        for (const auto& item : *metas) {
          if (auto preview = metaPreviewFrom(item)) {
            items.push_back(std::move(*preview));
          }
        }
      }
    } catch (const AddonError& e) {
      // The search events have no error kind: a failing add-on just adds no section.
      health.note(a.row.transportUrl, result->response.elapsedMs, false);
      note("warn", "search failed: " + e.msg());
      continue;
    }
    if (items.empty()) {
      continue;
    }
    OrderedJson section;
    section["kind"] = "section";
    // The position counts all slots, including those without a section, so the client may see gaps
    // such as 0, 3, 4.
    section["position"] = result->index;
    section["addonName"] = a.manifest.name;
    section["mediaType"] = slot.catalog->type;
    section["title"] = slot.catalog->name.empty() ? slot.catalog->id : slot.catalog->name;
    section["items"] = std::move(items);
    const std::string text = dumpJson(section);
    token->emitIfLive([&] { emit(text); });
  }
  store_.transaction([&] { health.writeTo(store_); });
  if (fan.cancelled() || token->cancelled()) {
    return;
  }
  token->emitIfLive([&] { emit(R"({"kind":"done"})"); });
}

// Emits in a fixed pattern: first the skipped add-ons, then for each answer a group or an error
// followed by "providerDone", and "done" at the end. Add-ons that do not offer streams for this
// type are not mentioned.
void AddonService::resolveStreams(const std::string& type, const std::string& videoId, const CancelTokenPtr& token,
                                  const Emit& emit) {
  const auto addons = loadAddons(true);
  // Translates request numbers to add-ons. If add-ons 0 and 2 are asked, request 1 belongs to
  // addons[asked[1]], which is add-on 2.
  std::vector<size_t> asked;
  std::vector<std::string> skipped;
  for (size_t i = 0; i < addons.size(); ++i) {
    const auto support = addons[i].manifest.supports("stream", type, videoId);
    if (support == AddonManifest::Support::Yes) {
      asked.push_back(i);
    } else if (support == AddonManifest::Support::OutsideIdPrefixes) {
      std::string reason = "accepts ";
      // With prefixes "tt" and "kitsu:" the reason reads "accepts tt, kitsu:".
      const auto prefixes = addons[i].manifest.prefixesFor("stream");
      for (size_t p = 0; p < prefixes.size(); ++p) {
        reason += (p ? ", " : "") + prefixes[p];
      }
      OrderedJson event;
      event["kind"] = "skipped";
      event["addonName"] = addons[i].manifest.name;
      event["reason"] = reason;
      event["transportUrl"] = addons[i].row.transportUrl;
      skipped.push_back(dumpJson(event));
    }
  }
  for (const auto& text : skipped) {
    // A false return means the operation is no longer live, so it ends before any request is made.
    if (!token->emitIfLive([&] { emit(text); })) {
      return;
    }
  }
  HealthLog health;
  FanOut fan(http_, token);
  for (size_t k = 0; k < asked.size(); ++k) {
    HttpRequest request;
    request.url = addons[asked[k]].address.resourceUrl("stream", encodeComponent(type), encodeComponent(videoId));
    request.timeout = config_.streamTimeout;
    request.maxBytes = config_.bodyMaxBytes;
    fan.add(k, std::move(request));
  }
  std::int64_t totalStreams = 0;
  std::int64_t groups = 0;
  while (auto result = fan.next()) {
    const auto& a = addons[asked[result->index]];
    // Collected first, so that both outcomes share one way out and "providerDone" follows the
    // group or error.
    std::vector<std::string> events;
    try {
      checkResponse(result->response, a.manifest.name);
      const Json json = parseAddonJson(result->response.body, a.manifest.name);
      auto list = json.is_object() ? json.find("streams") : json.end();
      if (!json.is_object() || list == json.end() || !list->is_array()) {
        throw AddonError("parse", a.manifest.name + ": stream answer has no streams list");
      }
      health.note(a.row.transportUrl, result->response.elapsedMs, true);
      OrderedJson streams = OrderedJson::array();
      for (const auto& s : *list) {
        if (auto stream = streamFrom(s)) {
          streams.push_back(std::move(*stream));
        }
      }
      // An add-on without usable streams gets no group and is not counted, but its "providerDone"
      // below still tells the client that it has answered.
      if (!streams.empty()) {
        totalStreams += static_cast<std::int64_t>(streams.size());
        ++groups;
        OrderedJson group;
        group["kind"] = "group";
        group["addonName"] = a.manifest.name;
        group["addonId"] = a.manifest.id;
        group["transportUrl"] = a.row.transportUrl;
        group["elapsedMs"] = result->response.elapsedMs;
        group["streams"] = std::move(streams);
        group["bridged"] = false;
        events.push_back(dumpJson(group));
      }
    } catch (const AddonError& e) {
      health.note(a.row.transportUrl, result->response.elapsedMs, false);
      note("warn", "streams failed: " + e.msg());
      OrderedJson error;
      error["kind"] = "groupError";
      error["addonName"] = a.manifest.name;
      error["error"] = errorJson(e);
      error["elapsedMs"] = result->response.elapsedMs;
      events.push_back(dumpJson(error));
    }
    OrderedJson providerDone;
    providerDone["kind"] = "providerDone";
    providerDone["transportUrl"] = a.row.transportUrl;
    events.push_back(dumpJson(providerDone));
    for (const auto& text : events) {
      if (!token->emitIfLive([&] { emit(text); })) {
        // Leaves the inner loop only. The outer one goes on, so health is still noted for results
        // that arrive after a cancel.
        break;
      }
    }
  }
  store_.transaction([&] { health.writeTo(store_); });
  if (fan.cancelled() || token->cancelled()) {
    return;
  }
  OrderedJson done;
  done["kind"] = "done";
  // Both totals count what was kept and grouped, not what the add-ons sent.
  done["totalStreams"] = totalStreams;
  done["groups"] = groups;
  const std::string text = dumpJson(done);
  token->emitIfLive([&] { emit(text); });
}

}  // namespace tavro::addons
