#pragma once
// The user's own data as the core keeps it: progress, library, calendar, downloads.

#include "model/models_meta.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavro {

struct WatchProgress {
  QString videoId;
  QString metaId;
  QString mediaType = QStringLiteral("movie");
  std::optional<QString> name;
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  double positionSecs = 0;
  double durationSecs = 0;
  bool watched = false;
  qint64 updatedAt = 0;

  static WatchProgress fromJson(const json::Json &object);

  double fraction() const;
  QString episodeLabel() const;
};

struct WatchSummary {
  QString metaId;
  bool watched = false;
  double fraction = 0; // within 0..1

  static WatchSummary fromJson(const json::Json &object);
};

struct LibraryItem {
  QString id;
  QString mediaType = QStringLiteral("movie");
  std::optional<QString> name;
  std::optional<QString> poster;

  static LibraryItem fromJson(const json::Json &object);
};

struct CalendarEntry {
  QString metaId;
  QString name;
  std::optional<QString> poster;
  VideoEntry video;
  qint64 deltaDays = 0;

  static CalendarEntry fromJson(const json::Json &object);

  QString episodeLabel() const;
};

struct LibraryCalendar {
  QList<CalendarEntry> recent;
  QList<CalendarEntry> upcoming;

  static LibraryCalendar fromJson(const json::Json &object);
};

struct DownloadItem {
  qint64 id = 0;
  QString videoId;
  QString metaId;
  QString mediaType = QStringLiteral("movie");
  std::optional<QString> name;
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  QString filePath;
  qint64 totalBytes = 0;
  qint64 doneBytes = 0;
  QString status = QStringLiteral("queued");
  std::optional<QString> error;

  static DownloadItem fromJson(const json::Json &object);

  bool isActive() const;
  bool isDone() const;
  QString sizeLabel() const;
  double fraction() const;
};

// The page a continue-watching entry opens. Each id is percent-encoded as one
// path segment, so ids holding "/", "?" or "#" stay inside their segment.
QString episodeOrDetailsPath(const WatchProgress &progress);

// One route path segment, percent-encoded (":" and "@" kept readable).
QString encodePathSegment(const QString &segment);

} // namespace tavro
