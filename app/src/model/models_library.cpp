/*
 * Turns the core's JSON for watch progress, summaries, library items, calendar and downloads into
 * plain records, and derives the labels, fractions and route paths shown for them. Each fromJson
 * checks that it was given an object, then copies members through the json:: readers, so a wrong
 * kind ends the decoding instead of leaving a half-filled record. The derived values are computed
 * from the fields on each call and nothing is cached. Calendar entries reuse the VideoEntry
 * decoder of the metadata model.
 */
#include "model/models_library.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tavro {

using json::Json;

namespace {

// The "E" is part of the separator, so both episodeLabel methods give the form "S2 · E5".
const QString kEpisodeSeparator = QStringLiteral(" \u00B7 E");

// A NaN passes through std::clamp unchanged, so callers that may hold one must test for it first.
double clampUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// Whole units of 1048576 bytes: 1572864 bytes are 1.5 and give "2", while anything under 524288
// gives "0".
QString mebibytes(qint64 bytes) {
  // std::round rounds an exact half away from zero.
  return QString::number(qint64(std::round(double(bytes) / 1048576.0)));
}

} // namespace

QString encodePathSegment(const QString &segment) {
  // The encoded form is pure ASCII, so fromLatin1 loses nothing; "a/b" becomes "a%2Fb" while
  // "x:1:2" stays as it is.
  return QString::fromLatin1(QUrl::toPercentEncoding(segment, ":@"));
}

WatchProgress WatchProgress::fromJson(const Json &o) {
  json::requireObject(o, "watch progress");
  WatchProgress w;
  w.videoId = json::requiredText(o, "videoId");
  w.metaId = json::requiredText(o, "metaId");
  w.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  w.name = json::optionalText(o, "name");
  w.poster = json::optionalText(o, "poster");
  // Season and episode stay unset when absent, because 0 is a real season number and episodeLabel
  // must tell the two apart.
  w.season = json::optionalInt(o, "season");
  w.episode = json::optionalInt(o, "episode");
  w.positionSecs = json::realOr(o, "positionSecs", 0);
  w.durationSecs = json::realOr(o, "durationSecs", 0);
  w.watched = json::flagOr(o, "watched", false);
  w.updatedAt = json::intOr(o, "updatedAt", 0);
  return w;
}

// An unknown duration (0 or less) gives 0 instead of a division by zero, and a position past the
// end gives 1; 30 of 120 seconds is 0.25.
double WatchProgress::fraction() const {
  return durationSecs > 0 ? clampUnit(positionSecs / durationSecs) : 0.0;
}

// Empty unless both numbers are known; season 0 counts as known and gives "S0 · E3".
QString WatchProgress::episodeLabel() const {
  if (!season || !episode) {
    return {};
  }
  return QLatin1Char('S') + QString::number(*season) + kEpisodeSeparator + QString::number(*episode);
}

WatchSummary WatchSummary::fromJson(const Json &o) {
  json::requireObject(o, "watch summary");
  WatchSummary s;
  s.metaId = json::requiredText(o, "metaId");
  s.watched = json::flagOr(o, "watched", false);
  const double f = json::realOr(o, "fraction", 0);
  // The NaN test has to come before the clamp, which would let NaN through and break the 0..1
  // range of the field.
  s.fraction = std::isnan(f) ? 0.0 : clampUnit(f);
  json::checkText(o, "currentVideoId");
  json::checkNumber(o, "season");
  json::checkNumber(o, "episode");
  json::checkNumber(o, "watchedCount");
  json::checkNumber(o, "releasedCount");
  return s;
}

LibraryItem LibraryItem::fromJson(const Json &o) {
  json::requireObject(o, "library item");
  LibraryItem l;
  l.id = json::requiredText(o, "id");
  l.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  l.name = json::optionalText(o, "name");
  l.poster = json::optionalText(o, "poster");
  json::checkNumber(o, "addedAt");
  return l;
}

CalendarEntry CalendarEntry::fromJson(const Json &o) {
  json::requireObject(o, "calendar entry");
  CalendarEntry c;
  c.metaId = json::requiredText(o, "metaId");
  c.name = json::textOr(o, "name", {});
  c.poster = json::optionalText(o, "poster");
  const Json *video = json::member(o, "video");
  // member() already maps null to nullptr, so an absent, null or non-object video all fail here,
  // and the dereference below has an object to work on.
  if (video == nullptr || !video->is_object()) {
    json::typeError("video", "an object");
  }
  c.video = VideoEntry::fromJson(*video);
  c.deltaDays = json::intOr(o, "deltaDays", 0);
  return c;
}

// Without a season the entry is labelled by name, then title, then id; the choice goes by
// presence, so an empty name still wins over a title.
QString CalendarEntry::episodeLabel() const {
  if (!video.season) {
    if (video.name) {
      return *video.name;
    }
    return video.title ? *video.title : video.id;
  }
  // An entry numbered only by "number" uses that instead; with neither, season 2 reads "S2 · E?".
  const std::optional<qint64> ep = video.episode ? video.episode : video.number;
  return QLatin1Char('S') + QString::number(*video.season) + kEpisodeSeparator +
         (ep ? QString::number(*ep) : QStringLiteral("?"));
}

LibraryCalendar LibraryCalendar::fromJson(const Json &o) {
  json::requireObject(o, "library calendar");
  // A missing list becomes an empty one, but a single bad entry in either list fails the whole
  // calendar.
  return LibraryCalendar{json::recordList<CalendarEntry>(o, "recent"),
                         json::recordList<CalendarEntry>(o, "upcoming")};
}

DownloadItem DownloadItem::fromJson(const Json &o) {
  json::requireObject(o, "download");
  DownloadItem d;
  d.id = json::requiredInt(o, "id");
  d.videoId = json::requiredText(o, "videoId");
  d.metaId = json::requiredText(o, "metaId");
  d.mediaType = json::textOr(o, "mediaType", QStringLiteral("movie"));
  d.name = json::optionalText(o, "name");
  d.poster = json::optionalText(o, "poster");
  d.season = json::optionalInt(o, "season");
  d.episode = json::optionalInt(o, "episode");
  d.filePath = json::requiredText(o, "filePath");
  d.totalBytes = json::intOr(o, "totalBytes", 0);
  d.doneBytes = json::intOr(o, "doneBytes", 0);
  d.status = json::textOr(o, "status", QStringLiteral("queued"));
  d.error = json::optionalText(o, "error");
  // The url is not kept, yet a download without one is rejected; the call is made just for that
  // check.
  json::requiredText(o, "url");
  return d;
}

// A status other than "active" and "done", such as the default "queued", makes both this and
// isDone false.
bool DownloadItem::isActive() const { return status == QLatin1String("active"); }

bool DownloadItem::isDone() const { return status == QLatin1String("done"); }

// Until the total is known the label shows the received part alone: "50 MB", then "50 / 100 MB".
QString DownloadItem::sizeLabel() const {
  if (totalBytes <= 0) {
    return mebibytes(doneBytes) + QStringLiteral(" MB");
  }
  return mebibytes(doneBytes) + QStringLiteral(" / ") + mebibytes(totalBytes) + QStringLiteral(" MB");
}

// Both counts become doubles before dividing, since integer division would give 0 until the
// download is complete.
double DownloadItem::fraction() const {
  return totalBytes > 0 ? clampUnit(double(doneBytes) / double(totalBytes)) : 0.0;
}

// An episode page needs a series and a video id that differs from the meta id: "tt1" with
// "tt1:1:2" gives "/details/series/tt1/episode/tt1:1:2". A series entry whose two ids are equal
// names no single episode and opens the details page, as a movie does.
QString episodeOrDetailsPath(const WatchProgress &p) {
  if (p.mediaType == QLatin1String("series") && p.videoId != p.metaId) {
    return QStringLiteral("/details/series/") + encodePathSegment(p.metaId) +
           QStringLiteral("/episode/") + encodePathSegment(p.videoId);
  }
  return QStringLiteral("/details/") + encodePathSegment(p.mediaType) + QLatin1Char('/') +
         encodePathSegment(p.metaId);
}

} // namespace tavro
