/*
 * Keeps artwork files on disk under hashed names, with a table of rows in memory that is saved as
 * a JSON index. file() answers from a row when it can, and otherwise joins or starts a download:
 * startDownload calls get and passes the response to store, which checks and writes the file on
 * the worker, then adds the row and completes the waiters. The tables belong to the owning thread,
 * while io_ runs the writes one at a time. Download continuations check alive_ first, because they
 * can outlive the cache.
 */
#include "ui/artwork/artwork_cache.h"

#include "async/worker.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace tavro::ui {
namespace {

constexpr char kIndexName[] = "index.json";

std::exception_ptr loadError(const QString &message) {
  return std::make_exception_ptr(ArtworkLoadError(message.toStdString()));
}

// Gives seconds: "public, max-age=3600" gives 3600. The name must open the header or follow a
// comma or space, so "x-max-age=5" does not match. A number too large for 64 bits counts as
// absent, and store then uses defaultValidity.
std::optional<qint64> maxAgeOf(const QByteArray &cacheControl) {
  static const QRegularExpression re(QStringLiteral("(?:^|[,\\s])max-age\\s*=\\s*\"?(\\d+)"),
                                     QRegularExpression::CaseInsensitiveOption);
  const auto match = re.match(QString::fromLatin1(cacheControl));
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 seconds = match.captured(1).toLongLong(&ok);
  return ok ? std::optional<qint64>(seconds) : std::nullopt;
}

// The address is the hash key, so it is written back into each row as "url", where loadIndex looks
// for it.
QByteArray indexJson(const QHash<QString, QJsonObject> &rows) {
  QJsonArray list;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    QJsonObject row = it.value();
    row.insert("url", it.key());
    list.append(row);
  }
  return QJsonDocument(QJsonObject{{"version", 1}, {"entries", list}}).toJson(QJsonDocument::Compact);
}

}  // namespace

// The callers waiting for one address. A background refresh may have no waiters: its presence in
// pending_ is what stops a second download of the same address.
struct ArtworkCache::Pending {
  std::vector<Completer<QString>> waiters;
};

ArtworkCache::ArtworkCache(QString folder, ArtworkCacheLimits limits, Clock clock, QObject *parent)
    : QObject(parent),
      folder_(std::move(folder)),
      limits_(limits),
      clock_(std::move(clock)),
      network_(new QNetworkAccessManager(this)),
      io_(new QThreadPool(this)),
      alive_(std::make_shared<bool>(true)) {
  io_->setMaxThreadCount(1);  // writes stay in order
  // The folder comes first because loadIndex reads from it; loadIndex may also call deleteFiles,
  // which needs io_ to exist already.
  prepareFolder();
  loadIndex();
}

ArtworkCache::~ArtworkCache() {
  *alive_ = false;
  // Queued writes finish while the pool still exists; store's continuations that run later see
  // alive_ false and leave the cache alone.
  io_->waitForDone();
}

qint64 ArtworkCache::now() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

// The hex digest is a valid file name whatever characters the address holds, and it can be
// computed again when the index is lost.
QString ArtworkCache::keyOf(const QString &url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool ArtworkCache::isFetchable(const QString &url) {
  // The network manager would also serve file:, qrc: and data:; remote data must
  // never reach those.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString ArtworkCache::defaultFolder(const std::optional<QString> &isolatedProfile) {
  if (isolatedProfile) return QDir(*isolatedProfile).filePath("temp/artwork");
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/artwork";
}

void ArtworkCache::prepareFolder() {
  QDir().mkpath(folder_);
  // Set on each start, so a folder that already existed with wider permissions is narrowed too.
  QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void ArtworkCache::loadIndex() {
  QFile file(QDir(folder_).filePath(kIndexName));
  const qint64 oldest = now() - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.maxAge).count();
  QStringList expired;
  if (file.open(QIODevice::ReadOnly)) {
    const auto doc = QJsonDocument::fromJson(file.readAll());
    for (const auto &value : doc.object().value("entries").toArray()) {
      const QJsonObject row = value.toObject();
      const QString url = row.value("url").toString();
      Entry entry{row.value("file").toString(), qint64(row.value("validTill").toDouble()),
                  row.value("etag").toString().toLatin1(), qint64(row.value("lastUsed").toDouble())};
      // Only our own names: an edited index cannot point outside the folder.
      if (url.isEmpty() || entry.file != keyOf(url)) continue;
      if (!QFileInfo::exists(QDir(folder_).filePath(entry.file))) continue;
      // With the default 30 days, a row last used 31 days ago is not loaded and its file is
      // deleted below.
      if (entry.lastUsed < oldest) {
        expired << entry.file;
        continue;
      }
      entries_.insert(url, entry);
    }
  }
  // An unreadable index is rebuilt lazily: files named after a url are adopted
  // when that url is asked for.
  if (!expired.isEmpty()) {
    deleteFiles(expired);
    scheduleSave();
  }
}

// Many changes in one turn of the event loop become one index write: the first call sets the
// timer, the others return at once, and the snapshot is taken when the timer fires.
void ArtworkCache::scheduleSave() {
  if (saveQueued_) return;
  saveQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    saveQueued_ = false;
    QHash<QString, QJsonObject> rows;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // JSON numbers are doubles; present epoch milliseconds, about 1.7e12, are far below 2^53 and
      // so survive the round trip exactly.
      rows.insert(it.key(), QJsonObject{{"file", it->file},
                                        {"validTill", double(it->validTill)},
                                        {"etag", QString::fromLatin1(it->eTag)},
                                        {"lastUsed", double(it->lastUsed)}});
    }
    const QString path = QDir(folder_).filePath(kIndexName);
    // The worker gets its own copy of the rows, so it does not read entries_ while the owning
    // thread changes it. If the write fails, the previous index file stays.
    io_->start([rows = std::move(rows), path] {
      QSaveFile out(path);
      if (!out.open(QIODevice::WriteOnly)) return;
      out.write(indexJson(rows));
      out.commit();
    });
  });
}

Future<void> ArtworkCache::flush() {
  Completer<void> done;
  auto future = done.future();
  // After the pending index snapshot (a 0 ms timer) has been queued.
  QTimer::singleShot(1, this, [this, done]() mutable {
    // io_ has a single thread, so this empty job ends only after the writes queued before it.
    // Downloads still running are not waited for.
    runOnWorker([] {}, io_).then([done]() mutable { done.complete(); },
                                 [done](std::exception_ptr e) mutable { done.completeError(e); });
  });
  return future;
}

// Blocks the caller until io_ is idle, so it must not be called from a job running on io_, which
// would wait for itself.
void ArtworkCache::deleteFiles(QStringList names) {
  // At once (an unlink each): a file that is still there would be adopted again
  // by the next lookup. Waits for queued writes so none lands afterwards.
  io_->waitForDone();
  for (const auto &name : names) QFile::remove(QDir(folder_).filePath(name));
}

Future<QString> ArtworkCache::file(const QString &url) {
  if (!isFetchable(url)) return Future<QString>::failed(loadError("artwork address is not http(s)"));
  const qint64 t = now();
  const qint64 oldest = t - std::chrono::duration_cast<std::chrono::milliseconds>(limits_.maxAge).count();
  auto it = entries_.find(url);
  if (it == entries_.end()) {
    const QString name = keyOf(url);
    const QFileInfo info(QDir(folder_).filePath(name));
    // While a download is pending, the worker may have written the file before store has added its
    // row; the caller then joins the waiters instead of adopting the file.
    if (info.exists() && !pending_.contains(url)) {
      // A file without an index row (the index was lost): adopt it, stale.
      it = entries_.insert(url, Entry{name, 0, {}, info.lastModified().toMSecsSinceEpoch()});
    }
  }
  // Applies to adopted files as well, since their lastUsed is the file's modification time: one
  // last written 31 days ago is deleted here and downloaded afresh.
  if (it != entries_.end() && it->lastUsed < oldest) {
    deleteFiles({it->file});
    entries_.erase(it);
    it = entries_.end();
    scheduleSave();
  }
  if (it != entries_.end()) {
    it->lastUsed = t;
    scheduleSave();
    // A stale entry is still answered at once with the old file; the refresh only benefits later
    // calls. An adopted entry has validTill 0 and so is refreshed straight away.
    if (it->validTill <= t && !pending_.contains(url)) startDownload(url, true);
    return Future<QString>::ready(QDir(folder_).filePath(it->file));
  }
  auto &pending = pending_[url];
  const bool start = !pending;
  // The first caller creates the entry and starts the download; later callers for the same address
  // only add a waiter and share its result.
  if (start) pending = std::make_shared<Pending>();
  pending->waiters.emplace_back();
  auto future = pending->waiters.back().future();
  if (start) startDownload(url, false);
  return future;
}

void ArtworkCache::remove(const QString &url) {
  auto it = entries_.find(url);
  // Without a row the name is computed, so a file the index does not know is deleted too and
  // cannot be adopted later.
  const QString name = it != entries_.end() ? it->file : keyOf(url);
  if (it != entries_.end()) entries_.erase(it);
  deleteFiles({name});
  scheduleSave();
}

Future<ArtworkResponse> ArtworkCache::get(const QString &url, const QByteArray &ifNoneMatch) {
  if (!isFetchable(url)) return Future<ArtworkResponse>::failed(loadError("artwork address is not http(s)"));
  Completer<ArtworkResponse> done;
  auto future = done.future();
  auto launch = [this, url, ifNoneMatch, done]() mutable {
    // The slot is taken when the request starts, not when it is queued, and the timers below start
    // here too, so time spent in waiting_ does not count against the limits.
    ++inFlight_;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!ifNoneMatch.isEmpty()) request.setRawHeader("If-None-Match", ifNoneMatch);
    QNetworkReply *reply = network_->get(request);
    auto failure = std::make_shared<QString>();
    // Makes a one-shot timer owned by the reply. It records its message before abort(), because
    // the finished handler reads failure to tell a timeout from other errors.
    auto guard = [reply, failure](std::chrono::milliseconds limit, const char *message) {
      auto *timer = new QTimer(reply);
      timer->setSingleShot(true);
      timer->setInterval(limit);
      QObject::connect(timer, &QTimer::timeout, reply, [reply, failure, message] {
        if (failure->isEmpty()) *failure = QString::fromLatin1(message);
        reply->abort();
      });
      return timer;
    };
    QTimer *connectTimer = guard(limits_.connect, "artwork connection timed out");
    QTimer *headersTimer = guard(limits_.headers, "artwork response timed out");
    QTimer *idleTimer = guard(limits_.idle, "artwork download stalled");
    connect(reply, &QNetworkReply::requestSent, connectTimer, [connectTimer] { connectTimer->stop(); });
    connect(reply, &QNetworkReply::metaDataChanged, reply, [connectTimer, headersTimer, idleTimer] {
      connectTimer->stop();
      headersTimer->stop();
      idleTimer->start();
    });
    // Each piece of body data restarts the idle limit, so a slow but steady download may take
    // longer than 6 seconds in total.
    connect(reply, &QNetworkReply::readyRead, idleTimer, [idleTimer] { idleTimer->start(); });
    connectTimer->start();
    // Both clocks start together: with the defaults, a request sent after 4 seconds has 7 seconds
    // left for its response headers.
    headersTimer->start();
    connect(reply, &QNetworkReply::finished, this, [this, reply, failure, done]() mutable {
      reply->deleteLater();
      // The slot is freed and passed on before the result is examined, so every outcome below,
      // failures included, lets a queued download start.
      --inFlight_;
      pump();
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (!failure->isEmpty()) {
        done.completeError(loadError(*failure));
        return;
      }
      // Must come before the range check, which would treat 304 as a failure; the body stays empty
      // because the caller already holds the file.
      if (status == 304) {
        done.complete(ArtworkResponse{status, {}, reply->rawHeader("ETag"), maxAgeOf(reply->rawHeader("Cache-Control"))});
        return;
      }
      if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        // Status 0 means no HTTP response arrived, so the network error text is used instead.
        done.completeError(loadError(status ? QStringLiteral("artwork download failed: HTTP %1").arg(status)
                                            : "artwork download failed: " + reply->errorString()));
        return;
      }
      done.complete(ArtworkResponse{status, reply->readAll(), reply->rawHeader("ETag"),
                                    maxAgeOf(reply->rawHeader("Cache-Control"))});
    });
  };
  if (inFlight_ < limits_.maxDownloads) {
    launch();
  } else {
    waiting_.push_back(std::move(launch));
  }
  return future;
}

void ArtworkCache::pump() {
  // Each launch raises inFlight_, which ends the loop once the slots are full.
  while (inFlight_ < limits_.maxDownloads && !waiting_.empty()) {
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
  }
}

void ArtworkCache::startDownload(const QString &url, bool refresh) {
  auto &pending = pending_[url];
  if (!pending) pending = std::make_shared<Pending>();
  // The tag is sent only when a row exists, since a 304 answer brings no body and is useful only
  // with a file already on disk.
  const QByteArray eTag = refresh && entries_.contains(url) ? entries_.value(url).eTag : QByteArray();
  get(url, eTag).then(
      [this, alive = alive_, url, refresh](const ArtworkResponse &response) {
        if (*alive) store(url, response, refresh);
      },
      [this, alive = alive_, url](std::exception_ptr error) {
        if (!*alive) return;
        // A failed background refresh keeps the entry; waiters (if any) fail.
        auto pending = pending_.take(url);
        if (pending) {
          for (auto &waiter : pending->waiters) waiter.completeError(error);
        }
      });
}

void ArtworkCache::store(const QString &url, ArtworkResponse response, bool refresh) {
  // In milliseconds: max-age 3600 gives 3600000, and the default 7 days give 604800000.
  const qint64 validity = response.maxAgeSeconds
                              ? *response.maxAgeSeconds * 1000
                              : std::chrono::duration_cast<std::chrono::milliseconds>(limits_.defaultValidity).count();
  auto finishWith = [this, url](std::exception_ptr error) {
    // Taken out of pending_ before any waiter completes, so a waiter that asks for the address
    // again does not join a finished download.
    auto pending = pending_.take(url);
    if (!pending) return;
    const QString path = QDir(folder_).filePath(keyOf(url));
    for (auto &waiter : pending->waiters) {
      if (error) {
        waiter.completeError(error);
      } else {
        waiter.complete(path);
      }
    }
  };
  if (response.status == 304) {
    // A 304 only moves validTill forward and leaves the file as it is. If the row was removed
    // during the request there is nothing to serve, so the waiters fail.
    auto it = entries_.find(url);
    if (it != entries_.end()) {
      it->validTill = now() + validity;
      scheduleSave();
      finishWith(nullptr);
    } else {
      finishWith(loadError("artwork not modified but not cached"));
    }
    return;
  }
  (void)refresh;
  const QString name = keyOf(url);
  const QString path = QDir(folder_).filePath(name);
  runOnWorker(
      [body = std::move(response.body), path] {
        // Only images are kept: a login page or an error text is not artwork.
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (!reader.canRead()) throw ArtworkLoadError("artwork is not an image");
        // Temp file plus rename: a torn file is never served.
        QSaveFile out(path);
        // The old file is replaced only by commit(), so a refresh that fails here leaves the
        // previous file and its row in use.
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit()) {
          throw ArtworkLoadError("artwork could not be stored");
        }
      },
      io_)
      .then(
          [this, alive = alive_, url, name, validity, eTag = response.eTag, finishWith]() mutable {
            if (!*alive) return;
            const qint64 t = now();
            // The row is added only after the write has succeeded, so the index does not name a
            // file that is still being written.
            entries_.insert(url, Entry{name, t + validity, eTag, t});
            evict();
            scheduleSave();
            finishWith(nullptr);
          },
          [alive = alive_, finishWith](std::exception_ptr error) mutable {
            if (*alive) finishWith(error);
          });
}

// Drops the least recently used rows: with a limit of 200, entry 201 removes one. Names are
// gathered first so that deleteFiles waits for the worker once, not once per file.
void ArtworkCache::evict() {
  QStringList doomed;
  while (entries_.size() > limits_.maxEntries) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (oldest == entries_.end() || it->lastUsed < oldest->lastUsed) oldest = it;
    }
    doomed << oldest->file;
    entries_.erase(oldest);
  }
  if (!doomed.isEmpty()) deleteFiles(doomed);
}

namespace {
QString &configuredFolder() {
  static QString folder;
  return folder;
}
}  // namespace

void setArtworkCacheFolder(const QString &folder) { configuredFolder() = folder; }

ArtworkCache &artworkCacheManager() {
  // The folder is read once, on the first call; setting another one later has no effect on the
  // existing cache. An empty setting selects the default folder.
  static auto *cache = new ArtworkCache(configuredFolder().isEmpty() ? ArtworkCache::defaultFolder()
                                                                     : configuredFolder());
  return *cache;
}

}  // namespace tavro::ui
