#pragma once
// The one artwork cache of the process: http(s) artwork addresses become files in
// a per-user 0700 folder. A present entry is served without the network and
// refreshed in the background once stale (If-None-Match). Downloads are bounded
// (10 at once) and guarded: connect, headers and a body that stops delivering
// data each fail on time. UI thread only; file work runs on a worker.
#include "async/future.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QThreadPool;

namespace tavro::ui {

class ArtworkLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ArtworkCacheLimits {
  std::chrono::milliseconds connect{5000};   // start to request sent
  std::chrono::milliseconds headers{11000};  // start to response headers
  std::chrono::milliseconds idle{6000};      // without body data
  int maxEntries = 200;
  std::chrono::hours maxAge{24 * 30};        // unused this long: deleted
  int maxDownloads = 10;
  std::chrono::hours defaultValidity{24 * 7};  // without max-age
};

// One finished download.
struct ArtworkResponse {
  int status = 0;
  QByteArray body;
  QByteArray eTag;
  std::optional<qint64> maxAgeSeconds;
};

class ArtworkCache : public QObject {
  Q_OBJECT
 public:
  using Clock = std::function<qint64()>;  // milliseconds since the epoch

  explicit ArtworkCache(QString folder, ArtworkCacheLimits limits = {}, Clock clock = {}, QObject *parent = nullptr);
  ~ArtworkCache() override;

  // The cached file for url, downloading it when absent. Fails with
  // ArtworkLoadError for a non-http(s) address, an HTTP or network failure, a
  // timeout, or a body that is not an image; nothing is cached then.
  Future<QString> file(const QString &url);
  // Forgets url and deletes its file (a cached file that failed to decode).
  void remove(const QString &url);

  // One guarded GET outside the disk store (ambient colour). Fails like file().
  Future<ArtworkResponse> get(const QString &url, const QByteArray &ifNoneMatch = {});

  // Completes once the index and file writes queued so far are on disk.
  Future<void> flush();

  const QString &folder() const { return folder_; }
  const ArtworkCacheLimits &limits() const { return limits_; }
  int entryCount() const { return int(entries_.size()); }
  bool contains(const QString &url) const { return entries_.contains(url); }
  int downloadsInFlight() const { return inFlight_; }
  QNetworkAccessManager *network() const { return network_; }

  // The file name of url: SHA-256 hex.
  static QString keyOf(const QString &url);
  static bool isFetchable(const QString &url);
  // CacheLocation/artwork for the default profile, <profile>/temp/artwork for an
  // isolated one (Linux /tmp is shared between users).
  static QString defaultFolder(const std::optional<QString> &isolatedProfile = std::nullopt);

 private:
  struct Entry {
    QString file;
    qint64 validTill = 0;
    QByteArray eTag;
    qint64 lastUsed = 0;
  };
  struct Pending;

  qint64 now() const;
  void prepareFolder();
  void loadIndex();
  void scheduleSave();
  void startDownload(const QString &url, bool refresh);
  void pump();
  void store(const QString &url, ArtworkResponse response, bool refresh);
  void evict();
  void deleteFiles(QStringList names);

  QString folder_;
  ArtworkCacheLimits limits_;
  Clock clock_;
  QNetworkAccessManager *network_;
  QThreadPool *io_;
  QHash<QString, Entry> entries_;
  QHash<QString, std::shared_ptr<Pending>> pending_;  // by url: one download per key
  std::deque<std::function<void()>> waiting_;         // downloads beyond the limit
  int inFlight_ = 0;
  bool saveQueued_ = false;
  std::shared_ptr<bool> alive_;
};

// Where artworkCacheManager keeps its files; call before its first use.
void setArtworkCacheFolder(const QString &folder);
// The process-wide artwork cache, created on first use.
ArtworkCache &artworkCacheManager();

}  // namespace tavro::ui
