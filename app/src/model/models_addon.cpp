/*
 * Decodes the core's JSON objects into plain structs. Each fromJson first insists on an object,
 * then reads member by member: required ones fail the whole record when missing, while others fall
 * back to a default or stay unset. Nested lists such as homeCatalogs and catalogs come from
 * recordList, instantiated with the element type. Some members are only checked for their kind and
 * then dropped. The functions share no state, and their errors go up to the caller.
 */
#include "model/models_addon.h"

namespace tavro {

using json::Json;

// The braces fill members by position, so this order must match the declaration: key, mediaType,
// catalogId and name are all QString, and a swap would still compile.
HomeCatalogView HomeCatalogView::fromJson(const Json &o) {
  json::requireObject(o, "home catalogue");
  return HomeCatalogView{json::textOr(o, "key", {}), json::textOr(o, "mediaType", QStringLiteral("movie")),
                         json::textOr(o, "catalogId", {}), json::textOr(o, "name", {}),
                         json::stringListOf(o, "genres")};
}

AddonView AddonView::fromJson(const Json &o) {
  json::requireObject(o, "add-on");
  AddonView a;
  // The one member an add-on can't lack; configureUrl is built from it.
  a.transportUrl = json::requiredText(o, "transportUrl");
  a.name = json::textOr(o, "name", {});
  a.description = json::optionalText(o, "description");
  a.logo = json::optionalText(o, "logo");
  a.version = json::optionalText(o, "version");
  // An add-on whose reply has no enabled member counts as switched on, unlike the two
  // configuration flags below, which default to off.
  a.enabled = json::flagOr(o, "enabled", true);
  a.resources = json::stringListOf(o, "resources");
  a.catalogCount = json::intOr(o, "catalogCount", 0);
  a.configurable = json::flagOr(o, "configurable", false);
  a.configurationRequired = json::flagOr(o, "configurationRequired", false);
  // lastMs and lastOk stay unset when absent, so absence remains distinct from 0 or false.
  a.lastMs = json::optionalInt(o, "lastMs");
  a.lastOk = json::optionalFlag(o, "lastOk");
  a.homeCatalogs = json::recordList<HomeCatalogView>(o, "homeCatalogs");
  // These two are checked for their kind but not stored, so a wrongly typed value still rejects
  // the record.
  json::checkText(o, "addonId");
  json::checkNumber(o, "sortOrder");
  return a;
}

// The suffix brings its own slash: a transportUrl of `base` gives `base/configure`.
QString AddonView::configureUrl() const { return transportUrl + QStringLiteral("/configure"); }

DirectoryCatalog DirectoryCatalog::fromJson(const Json &o) {
  json::requireObject(o, "directory catalogue");
  return DirectoryCatalog{json::textOr(o, "mediaType", QStringLiteral("all")), json::textOr(o, "id", {}),
                          json::textOr(o, "name", {})};
}

DirectoryIndex DirectoryIndex::fromJson(const Json &o) {
  json::requireObject(o, "directory");
  DirectoryIndex d;
  d.transportUrl = json::requiredText(o, "transportUrl");
  d.name = json::textOr(o, "name", {});
  d.catalogs = json::recordList<DirectoryCatalog>(o, "catalogs");
  json::checkText(o, "logo");
  json::checkText(o, "description");
  return d;
}

DirectoryEntry DirectoryEntry::fromJson(const Json &o) {
  json::requireObject(o, "directory entry");
  DirectoryEntry d;
  d.transportUrl = json::requiredText(o, "transportUrl");
  d.name = json::textOr(o, "name", {});
  d.description = json::optionalText(o, "description");
  d.logo = json::optionalText(o, "logo");
  d.version = json::optionalText(o, "version");
  d.resources = json::stringListOf(o, "resources");
  d.configurationRequired = json::flagOr(o, "configurationRequired", false);
  d.installed = json::flagOr(o, "installed", false);
  // Type-checked only; DirectoryEntry has no field for either.
  json::checkNumber(o, "catalogCount");
  json::checkFlag(o, "configurable");
  return d;
}

SyncStatus SyncStatus::fromJson(const Json &o) {
  json::requireObject(o, "sync status");
  SyncStatus s;
  s.enabled = json::flagOr(o, "enabled", false);
  s.relayUrl = json::optionalText(o, "relayUrl");
  s.defaultRelay = json::textOr(o, "defaultRelay", {});
  s.pairCode = json::optionalText(o, "pairCode");
  s.deviceId = json::optionalText(o, "deviceId");
  s.lastSyncAt = json::optionalInt(o, "lastSyncAt");
  s.lastError = json::optionalText(o, "lastError");
  s.dirtyCount = json::intOr(o, "dirtyCount", 0);
  return s;
}

// True when relayUrl is unset or empty, or equals defaultRelay exactly. The comparison is plain
// text, so a difference in case or a trailing slash makes it count as a custom relay.
bool SyncStatus::usesDefaultRelay() const {
  return !relayUrl || relayUrl->isEmpty() || *relayUrl == defaultRelay;
}

SyncEvent SyncEvent::fromJson(const Json &o) {
  json::requireObject(o, "sync event");
  // Four values of one type, filled by position: swapping two would mix up the revisions without a
  // compile error. A missing one becomes 0.
  return SyncEvent{json::intOr(o, "revision", 0), json::intOr(o, "libraryRevision", 0),
                   json::intOr(o, "addonRevision", 0), json::intOr(o, "settingsRevision", 0)};
}

SyncSummary SyncSummary::fromJson(const Json &o) {
  json::requireObject(o, "sync summary");
  return SyncSummary{json::intOr(o, "pushed", 0), json::intOr(o, "pulled", 0), json::intOr(o, "applied", 0)};
}

SyncLocalData SyncLocalData::fromJson(const Json &o) {
  json::requireObject(o, "sync local data");
  return SyncLocalData{json::intOr(o, "customAddons", 0), json::intOr(o, "library", 0),
                       json::intOr(o, "watch", 0),        json::intOr(o, "pending", 0),
                       json::flagOr(o, "pairedBefore", false), json::flagOr(o, "sameSpace", false)};
}

RemoteInfo RemoteInfo::fromJson(const Json &o) {
  json::requireObject(o, "remote info");
  return RemoteInfo{json::flagOr(o, "running", false), json::intOr(o, "port", 0), json::textOr(o, "pin", {}),
                    json::intOr(o, "clients", 0), json::flagOr(o, "pairingAvailable", false)};
}

DiscoveredDevice DiscoveredDevice::fromJson(const Json &o) {
  json::requireObject(o, "discovered device");
  DiscoveredDevice d;
  d.name = json::textOr(o, "name", QStringLiteral("Tavro"));
  // host and port have no fallback, unlike the name: without them there is nothing to connect to.
  d.host = json::requiredText(o, "host");
  d.port = json::requiredInt(o, "port");
  return d;
}

TraktStatus TraktStatus::fromJson(const Json &o) {
  json::requireObject(o, "Trakt status");
  return TraktStatus{json::flagOr(o, "connected", false), json::optionalText(o, "username")};
}

TraktDeviceCode TraktDeviceCode::fromJson(const Json &o) {
  json::requireObject(o, "Trakt device code");
  TraktDeviceCode c;
  c.userCode = json::requiredText(o, "userCode");
  c.verificationUrl = json::requiredText(o, "verificationUrl");
  c.deviceCode = json::requiredText(o, "deviceCode");
  // 5 is used when the reply names no interval; the header's initializer has the same value, so
  // change both together.
  c.interval = json::intOr(o, "interval", 5);
  json::checkNumber(o, "expiresIn");
  return c;
}

TraktImportSummary TraktImportSummary::fromJson(const Json &o) {
  json::requireObject(o, "Trakt import summary");
  return TraktImportSummary{json::intOr(o, "movies", 0), json::intOr(o, "episodes", 0)};
}

UpdateInfo UpdateInfo::fromJson(const Json &o) {
  json::requireObject(o, "update");
  UpdateInfo u;
  u.version = json::textOr(o, "version", {});
  // A missing build becomes 0, which compares below any positive build number.
  u.build = json::intOr(o, "build", 0);
  u.notesUrl = json::optionalText(o, "notesUrl");
  u.url = json::textOr(o, "url", {});
  json::checkText(o, "kind");
  return u;
}

} // namespace tavro
