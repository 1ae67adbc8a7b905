#pragma once
// The downloads as the core lists them, polled every second while one runs;
// finished and failed downloads are announced once.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "async/future.h"
#include "async/timer.h"
#include "model/models_library.h"
#include "model/models_stream.h"
#include "services/single_flight.h"

#include <functional>
#include <optional>

namespace tavro {

class AppLocalizations;

struct DownloadNotice {
  bool done = true;  // else failed
  QString name;      // the download's name, or its video id
};
// "Download complete — <name>" / "Download failed — <name>" in the given language.
QString downloadNoticeText(const AppLocalizations &t, const DownloadNotice &notice);

struct DownloadsOps {
  std::function<Future<QList<DownloadItem>>()> downloadsList;
  std::function<Future<qint64>(const QString &videoId, const QString &metaId, const QString &mediaType,
                               std::optional<QString> name, std::optional<QString> poster,
                               std::optional<qint64> season, std::optional<qint64> episode, const QString &url,
                               std::optional<HeaderList> headers)>
      downloadsStart;
  std::function<Future<void>(qint64 id)> downloadsPause;
  std::function<Future<void>(qint64 id)> downloadsResume;
  std::function<Future<void>(qint64 id)> downloadsRemove;

  static DownloadsOps core();
};

class DownloadsService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;

  explicit DownloadsService(DownloadsOps ops = DownloadsOps::core(), QObject *parent = nullptr);

  // Where notices go; the main interface binds it to its message host. Unbound: nothing is shown.
  void setNotifier(std::function<void(const DownloadNotice &)> notifier) { notifier_ = std::move(notifier); }

  const QList<DownloadItem> &items() const { return items_; }
  bool polling() const { return pollTimer_.isActive(); }

  // Never fails; single flight.
  Future<void> refresh();
  Future<qint64> start(QString videoId, QString metaId, QString mediaType, std::optional<QString> name,
                       std::optional<QString> poster, std::optional<qint64> season, std::optional<qint64> episode,
                       QString url, std::optional<HeaderList> headers = std::nullopt);
  Future<void> pause(qint64 id);
  Future<void> resume(qint64 id);
  Future<void> remove(qint64 id);

 signals:
  void changed();

 private:
  Future<void> load();
  Future<void> loadUntilCurrent();
  Future<void> actThenRefresh(std::function<Future<void>()> action);

  DownloadsOps ops_;
  std::function<void(const DownloadNotice &)> notifier_;
  QList<DownloadItem> items_;
  QHash<qint64, QString> lastStatus_;
  Timer pollTimer_;
  SingleFlight<void> refreshing_;
  bool again_ = false;
};

}  // namespace tavro
