/*
 * Keeps a copy of the core's download list and announces the downloads that finish or fail. A user
 * action goes to the core first and then through refresh, which loads the list, compares it with
 * the statuses of the previous load, emits changed and decides whether the poll timer runs. The
 * timer calls refresh in turn, so polling keeps itself going until no item is active or queued.
 */
#include "services/downloads_service.h"

#include "app_localizations.h"
#include "async/guard.h"
#include "model/core_native.h"


#include <algorithm>
#include <chrono>

namespace tavro {

QString downloadNoticeText(const AppLocalizations &t, const DownloadNotice &notice) {
  return notice.done ? t.downloadComplete(notice.name) : t.downloadFailed(notice.name);
}

DownloadsOps DownloadsOps::core() {
  DownloadsOps ops;
  ops.downloadsList = [] { return TavroCore::downloadsList(); };
  ops.downloadsStart = [](const QString &videoId, const QString &metaId, const QString &mediaType,
                          std::optional<QString> name, std::optional<QString> poster, std::optional<qint64> season,
                          std::optional<qint64> episode, const QString &url, std::optional<HeaderList> headers) {
    return TavroCore::downloadsStart(videoId, metaId, mediaType, name, poster, season, episode, url, headers);
  };
  ops.downloadsPause = [](qint64 id) { return TavroCore::downloadsPause(id); };
  ops.downloadsResume = [](qint64 id) { return TavroCore::downloadsResume(id); };
  ops.downloadsRemove = [](qint64 id) { return TavroCore::downloadsRemove(id); };
  return ops;
}

DownloadsService::DownloadsService(DownloadsOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

Future<void> DownloadsService::refresh() {
  // Single flight: a core slower than the poll must not stack refreshes and
  // announce one transition twice. A refresh asked while a load runs may follow
  // a change that load did not see (a pause, a removal): it waits for one more.
  if (refreshing_.running()) again_ = true;
  return refreshing_.run([this] { return loadUntilCurrent(); });
}

Future<void> DownloadsService::loadUntilCurrent() {
  const Guard alive = guardOf(this);
  do {
    // Cleared before the load, not after it: a refresh asked while load is suspended sets it
    // again, and the loop then runs once more.
    again_ = false;
    co_await alive(load());
  } while (again_);
}

Future<void> DownloadsService::load() {
  const Guard alive = guardOf(this);
  QList<DownloadItem> items;
  try {
    items = co_await alive(ops_.downloadsList());
  } catch (...) {
    co_return;  // polling stays as it was, so it retries
  }
  items_ = std::move(items);
  QHash<qint64, QString> previous = std::move(lastStatus_);
  // A moved-from QHash has no promised content, so it is emptied before it is refilled. Refilling
  // from items_ alone also drops ids that left the list.
  lastStatus_.clear();
  for (const DownloadItem &item : items_) lastStatus_.insert(item.id, item.status);
  if (!previous.isEmpty()) {
    for (const DownloadItem &item : items_) {
      const auto before = previous.constFind(item.id);
      // An id without an earlier status is skipped, so downloads already finished at the first
      // load stay silent. If id 7 goes from queued to done, one notice is sent; the next load
      // compares done with done and sends none.
      if (before == previous.constEnd() || *before == item.status) continue;
      const bool done = item.status == QStringLiteral("done");
      if (!done && item.status != QStringLiteral("error")) continue;
      if (notifier_) notifier_(DownloadNotice{done, item.name.value_or(item.videoId)});
    }
  }
  emit changed();
  // A queued item counts as running too, so the poll is still there to see it start.
  const bool running = std::any_of(items_.begin(), items_.end(), [](const DownloadItem &item) {
    return item.isActive() || item.status == QStringLiteral("queued");
  });
  if (running) {
    if (!pollTimer_.isActive()) {
      pollTimer_.start(std::chrono::milliseconds(kPollMs), [this] { refresh().then([] {}, [](std::exception_ptr) {}); },
                       true);
    }
  } else {
    pollTimer_.cancel();
  }
}

Future<qint64> DownloadsService::start(QString videoId, QString metaId, QString mediaType, std::optional<QString> name,
                                       std::optional<QString> poster, std::optional<qint64> season,
                                       std::optional<qint64> episode, QString url,
                                       std::optional<HeaderList> headers) {
  const Guard alive = guardOf(this);
  const qint64 id =
      co_await alive(ops_.downloadsStart(videoId, metaId, mediaType, name, poster, season, episode, url, headers));
  // A failed list call is swallowed in load, so the new id still reaches the caller.
  co_await alive(refresh());
  co_return id;
}

// The action is taken by value so that the coroutine owns it while suspended. If it fails, the
// error goes to the caller and no refresh follows.
Future<void> DownloadsService::actThenRefresh(std::function<Future<void>()> action) {
  const Guard alive = guardOf(this);
  co_await alive(action());
  co_await alive(refresh());
}

Future<void> DownloadsService::pause(qint64 id) {
  return actThenRefresh([this, id] { return ops_.downloadsPause(id); });
}

Future<void> DownloadsService::resume(qint64 id) {
  return actThenRefresh([this, id] { return ops_.downloadsResume(id); });
}

Future<void> DownloadsService::remove(qint64 id) {
  return actThenRefresh([this, id] { return ops_.downloadsRemove(id); });
}

}  // namespace tavro
