/*
 * Plain value types for what the core reports, each with a static fromJson that builds it from one
 * JSON object. Member initializers give the state of a default-built value, and the decoders
 * repeat the same values as fallbacks for optional input, so the two must be kept equal.
 * std::optional keeps a missing member visible, whereas a plain member hides it behind its
 * default. Apart from configureUrl and usesDefaultRelay, the types only hold and decode data.
 */
#pragma once
// Add-ons, directories, sync, remote control, Trakt and updates.

#include "model/models_json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// fromJson fills this with a positional brace list, so inserting or reordering members here means
// changing it too.
struct HomeCatalogView {
  QString key;
  QString mediaType = QStringLiteral("movie");
  QString catalogId;
  QString name;
  QStringList genres;

  static HomeCatalogView fromJson(const json::Json &object);
};

struct AddonView {
  QString transportUrl;
  QString name;
  std::optional<QString> description;
  std::optional<QString> logo;
  std::optional<QString> version;
  bool enabled = true;
  QStringList resources;
  qint64 catalogCount = 0;
  bool configurable = false;
  bool configurationRequired = false;
  std::optional<qint64> lastMs;
  std::optional<bool> lastOk;
  QList<HomeCatalogView> homeCatalogs;

  static AddonView fromJson(const json::Json &object);

  QString configureUrl() const;
};

struct DirectoryCatalog {
  QString mediaType = QStringLiteral("all");
  QString id;
  QString name;

  static DirectoryCatalog fromJson(const json::Json &object);
};

struct DirectoryIndex {
  QString transportUrl;
  QString name;
  QList<DirectoryCatalog> catalogs;

  static DirectoryIndex fromJson(const json::Json &object);
};

struct DirectoryEntry {
  QString transportUrl;
  QString name;
  std::optional<QString> description;
  std::optional<QString> logo;
  std::optional<QString> version;
  QStringList resources;
  bool configurationRequired = false;
  bool installed = false;

  static DirectoryEntry fromJson(const json::Json &object);
};

struct SyncStatus {
  bool enabled = false;
  // Unset and empty both mean the default relay; see usesDefaultRelay.
  std::optional<QString> relayUrl;
  QString defaultRelay;
  std::optional<QString> pairCode;
  std::optional<QString> deviceId;
  std::optional<qint64> lastSyncAt;
  std::optional<QString> lastError;
  qint64 dirtyCount = 0;

  static SyncStatus fromJson(const json::Json &object);

  bool usesDefaultRelay() const;
};

// An all-integer aggregate built by position: keep the member order in step with fromJson.
struct SyncEvent {
  qint64 revision = 0;
  qint64 libraryRevision = 0;
  qint64 addonRevision = 0;
  qint64 settingsRevision = 0;

  static SyncEvent fromJson(const json::Json &object);
};

struct SyncSummary {
  qint64 pushed = 0;
  qint64 pulled = 0;
  qint64 applied = 0;

  static SyncSummary fromJson(const json::Json &object);
};

struct SyncLocalData {
  qint64 customAddons = 0;
  qint64 library = 0;
  qint64 watch = 0;
  qint64 pending = 0;
  bool pairedBefore = false;
  bool sameSpace = false;

  static SyncLocalData fromJson(const json::Json &object);
};

struct RemoteInfo {
  bool running = false;
  qint64 port = 0;
  // Empty, not unset, when the reply has no pin, so test it with isEmpty.
  QString pin;
  qint64 clients = 0;
  bool pairingAvailable = false;

  static RemoteInfo fromJson(const json::Json &object);
};

struct DiscoveredDevice {
  QString name = QStringLiteral("Tavro");
  // fromJson demands host and port, so their initializers don't act as fallbacks for missing
  // members.
  QString host;
  qint64 port = 0;

  static DiscoveredDevice fromJson(const json::Json &object);
};

struct TraktStatus {
  bool connected = false;
  std::optional<QString> username;

  static TraktStatus fromJson(const json::Json &object);
};

struct TraktDeviceCode {
  QString userCode;
  QString verificationUrl;
  QString deviceCode;
  qint64 interval = 5;

  static TraktDeviceCode fromJson(const json::Json &object);
};

struct TraktImportSummary {
  qint64 movies = 0;
  qint64 episodes = 0;

  static TraktImportSummary fromJson(const json::Json &object);
};

struct UpdateInfo {
  QString version;
  // 0 also stands for a reply that carries no build number.
  qint64 build = 0;
  std::optional<QString> notesUrl;
  QString url;

  static UpdateInfo fromJson(const json::Json &object);
};

} // namespace tavro
