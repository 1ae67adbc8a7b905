/*
 * Turns library data into what the page shows, without touching a widget or keeping state. One
 * group filters and sorts saved titles, one builds calendar labels, artwork and paths, and one
 * maps a download's status to its kind, buttons, texts, bar and play arguments. The same...()
 * functions compare two sets of data so that a caller can skip an update that would change
 * nothing.
 */
#include "features/library/library_logic.h"

#include "app_localizations.h"
#include "l10n/date_labels.h"
#include "model/errors.h"
#include "ui/router/location.h"

#include <algorithm>

namespace tavro::library {
namespace {

// An empty string counts as missing, so the fallbacks below also apply to it.
bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

const QString kDot = QStringLiteral("  \u00B7  ");

}  // namespace

QList<LibraryItem> savedTitles(const QList<LibraryItem> &items, const QString &filter, bool sortByName) {
  QList<LibraryItem> out;
  for (const LibraryItem &item : items) {
    if (filter == kFilterAll || item.mediaType == filter) out.append(item);
  }
  if (sortByName) {
    // Lower case makes "alien" sort before "Zulu", which plain code unit order would not. A title
    // without a name sorts by its id.
    const auto key = [](const LibraryItem &item) { return (present(item.name) ? *item.name : item.id).toLower(); };
    // Stable, so titles with equal keys keep their incoming order.
    std::stable_sort(out.begin(), out.end(),
                     [&key](const LibraryItem &a, const LibraryItem &b) { return key(a) < key(b); });
  }
  return out;
}

// Compares place by place, so the same titles in another order count as different. Changes in
// other fields go unnoticed.
bool sameTitles(const QList<LibraryItem> &a, const QList<LibraryItem> &b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].mediaType != b[i].mediaType || a[i].name != b[i].name ||
        a[i].poster != b[i].poster) {
      return false;
    }
  }
  return true;
}

bool libraryEmpty(const QList<WatchProgress> &continueWatching, const QList<LibraryItem> &items,
                  const LibraryCalendar &calendar, const QList<DownloadItem> &downloads) {
  return continueWatching.isEmpty() && items.isEmpty() && calendar.recent.isEmpty() &&
         calendar.upcoming.isEmpty() && downloads.isEmpty();
}

QString calendarSubtitle(const CalendarEntry &entry, const AppLocalizations &t) {
  return entry.episodeLabel() + QStringLiteral(" \u00B7 ") + relativeDayLabel(t, entry.deltaDays);
}

std::optional<QString> calendarArtwork(const CalendarEntry &entry) {
  return present(entry.video.thumbnail) ? entry.video.thumbnail : entry.poster;
}

QString calendarPath(const CalendarEntry &entry) {
  QString path = ui::detailsPath(QStringLiteral("series"), entry.metaId);
  // Tests for presence, not for zero: season 0 still gives "?season=0".
  if (entry.video.season) path += QStringLiteral("?season=") + QString::number(*entry.video.season);
  return path;
}

// deltaDays is part of the comparison because the subtitle shows the relative day, which moves on
// even when the entry itself stays the same.
bool sameEntries(const QList<CalendarEntry> &a, const QList<CalendarEntry> &b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const CalendarEntry &x = a[i];
    const CalendarEntry &y = b[i];
    if (x.metaId != y.metaId || x.name != y.name || x.poster != y.poster || x.deltaDays != y.deltaDays ||
        x.video.id != y.video.id || x.video.season != y.video.season || x.video.episode != y.video.episode ||
        x.video.number != y.video.number || x.video.name != y.video.name || x.video.title != y.video.title ||
        x.video.thumbnail != y.video.thumbnail) {
      return false;
    }
  }
  return true;
}

// The match is exact and case-sensitive; any other text, the empty one included, becomes Other.
DownloadKind downloadKind(const QString &status) {
  if (status == QLatin1String("done")) return DownloadKind::Done;
  if (status == QLatin1String("error")) return DownloadKind::Error;
  if (status == QLatin1String("active")) return DownloadKind::Active;
  return DownloadKind::Other;
}

// The order here is the order of the buttons in the row, with Remove last for every kind.
std::vector<DownloadAction> downloadActions(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::Done:
      return {DownloadAction::Play, DownloadAction::ShowInFolder, DownloadAction::Remove};
    case DownloadKind::Active:
      return {DownloadAction::Pause, DownloadAction::Remove};
    case DownloadKind::Error:
    case DownloadKind::Other:
      break;
  }
  return {DownloadAction::Resume, DownloadAction::Remove};
}

QString downloadTitle(const DownloadItem &item) {
  QString title = present(item.name) ? *item.name : item.videoId;
  // Season 2 with episode 5 adds "S2E5", without an episode "S2E?". An episode without a season is
  // not shown.
  if (item.season) {
    title += kDot + QLatin1Char('S') + QString::number(*item.season) + QLatin1Char('E') +
             (item.episode ? QString::number(*item.episode) : QStringLiteral("?"));
  }
  return title;
}

QString downloadStatusLine(const DownloadItem &item, const AppLocalizations &t) {
  if (downloadKind(item.status) == DownloadKind::Error) {
    return t.failedLabel(present(item.error) ? friendlyErrorL(t, *item.error) : QStringLiteral("?"));
  }
  // The status goes in as its raw word, not translated.
  return item.sizeLabel() + kDot + item.status;
}

DownloadBar downloadBar(const DownloadItem &item) {
  DownloadBar bar;
  if (downloadKind(item.status) == DownloadKind::Done) return bar;
  bar.shown = true;
  // A fraction of 0 leaves the value unset, so the bar sweeps instead of standing empty.
  if (item.fraction() > 0) bar.value = item.fraction();
  return bar;
}

// DownloadTile::setItem() ignores an item that counts as equal here, so a field the row displays
// must be part of this comparison or its changes never appear.
bool sameDownload(const DownloadItem &a, const DownloadItem &b) {
  return a.id == b.id && a.videoId == b.videoId && a.metaId == b.metaId && a.mediaType == b.mediaType &&
         a.name == b.name && a.poster == b.poster && a.season == b.season && a.episode == b.episode &&
         a.filePath == b.filePath && a.totalBytes == b.totalBytes && a.doneBytes == b.doneBytes &&
         a.status == b.status && a.error == b.error;
}

PlayArgs downloadPlayArgs(const DownloadItem &item, const AppLocalizations &t) {
  PlayArgs args;
  args.url = item.filePath;
  args.title = present(item.name) ? *item.name : item.videoId;
  args.streamName = t.downloadedFile();
  args.videoId = item.videoId;
  args.metaId = item.metaId;
  // Falls back to metaId, whereas the title above falls back to videoId.
  args.metaName = present(item.name) ? *item.name : item.metaId;
  args.mediaType = item.mediaType;
  args.poster = item.poster;
  args.season = item.season;
  args.episode = item.episode;
  args.isTrailer = false;
  return args;
}

}  // namespace tavro::library
