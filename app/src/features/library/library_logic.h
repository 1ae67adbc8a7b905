#pragma once
// What the library page decides without a window: the saved titles after the
// filter and the sort, when the page is empty, the calendar cards' texts and
// targets, and how a download row looks and what it offers.
#include <QList>
#include <QString>

#include "model/models_library.h"
#include "playback/play_args.h"

#include <optional>
#include <vector>

namespace tavro {

class AppLocalizations;

namespace library {

// Saved-title filters, as the page keeps them.
inline const QString kFilterAll = QStringLiteral("all");
inline const QString kFilterMovies = QStringLiteral("movie");
inline const QString kFilterSeries = QStringLiteral("series");

// The items of `filter`'s media type (all for "all"), in the service's order;
// with `sortByName`, ordered by the lower-cased name (the id without one),
// equal names keeping their order.
QList<LibraryItem> savedTitles(const QList<LibraryItem> &items, const QString &filter, bool sortByName);
// The same titles in the same order, shown alike.
bool sameTitles(const QList<LibraryItem> &a, const QList<LibraryItem> &b);

// Nothing to show at all: no progress, titles, calendar entries or downloads.
bool libraryEmpty(const QList<WatchProgress> &continueWatching, const QList<LibraryItem> &items,
                  const LibraryCalendar &calendar, const QList<DownloadItem> &downloads);

// "S1 · E4 · yesterday": the episode label and the day's distance.
QString calendarSubtitle(const CalendarEntry &entry, const AppLocalizations &t);
// The video's thumbnail, else the series' poster.
std::optional<QString> calendarArtwork(const CalendarEntry &entry);
// "/details/series/{metaId}", with "?season={n}" when the video has a season.
QString calendarPath(const CalendarEntry &entry);
bool sameEntries(const QList<CalendarEntry> &a, const QList<CalendarEntry> &b);

// The four looks of a download row; every status but the first three is "Other".
enum class DownloadKind { Done, Error, Active, Other };
DownloadKind downloadKind(const QString &status);

enum class DownloadAction { Play, ShowInFolder, Pause, Resume, Remove };
// The buttons of a row, in order.
std::vector<DownloadAction> downloadActions(DownloadKind kind);

// "Name  ·  S1E4" ("?" for a missing episode); the video id without a name.
QString downloadTitle(const DownloadItem &item);
// "Failed: …" for an error ("?" without its text), else "{size}  ·  {status}".
QString downloadStatusLine(const DownloadItem &item, const AppLocalizations &t);
// The bar's value: none while it runs indeterminate (nothing known yet), and
// no bar at all for a finished download.
struct DownloadBar {
  bool shown = false;
  std::optional<double> value;
};
DownloadBar downloadBar(const DownloadItem &item);

// Equal in everything a row shows.
bool sameDownload(const DownloadItem &a, const DownloadItem &b);

// Playing a finished download from its file, with nothing else set.
PlayArgs downloadPlayArgs(const DownloadItem &item, const AppLocalizations &t);

}  // namespace library
}  // namespace tavro
