// The library page's decisions without a window: saved titles, the empty
// state, calendar texts and targets, download rows and the playback of a file.
#include "features/library/library_logic.h"
#include "l10n/l10n.h"
#include "library_rig.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::downloadOf;
using testing::savedItem;

// These tests call the library page's decision functions with hand-built items and compare the
// results with literal expected values, so no window, database or network takes part. The larger
// tests walk a table of cases and name each case in a trace, which tells a failing run which row
// broke. Texts are checked against the English catalogue, parsed once and shared by the tests that
// need wording. A change to a wording, a sort rule or a button order therefore has to be made here
// as well.
const AppLocalizations &en() {
  static const auto catalogue = lookupAppLocalizations(AppLocale::parse(u"en"));
  return *catalogue;
}

// Keeps the order of the items, so one comparison checks both which titles were kept and how they
// were sorted, and a failure prints short ids.
QStringList ids(const QList<LibraryItem> &items) {
  QStringList out;
  for (const LibraryItem &item : items) out.append(item.id);
  return out;
}

TEST(SavedTitles, FilterAndSortTable) {
  // The unnamed items are m2 and m4 on purpose: their ids sort after "charlie", so they come last.
  // A sort that used an empty key for them would put them first and fail the table. The pair s1
  // and s2 ties once lower-cased.
  const QList<LibraryItem> items{
      savedItem("m1", "movie", QString("Bravo")),  savedItem("s1", "series", QString("alpha")),
      savedItem("m2", "movie", std::nullopt),      savedItem("m3", "movie", QString("charlie")),
      savedItem("s2", "series", QString("ALPHA")), savedItem("m4", "movie", QString("")),
  };
  struct Case {
    const char *filter;
    bool sort;
    QStringList expected;
  } cases[] = {
      {"all", false, {"m1", "s1", "m2", "m3", "s2", "m4"}},
      // Lower-cased names: "alpha" before "Bravo"; equal names keep the service's
      // order; an item without a name (or with an empty one) sorts by its id.
      {"all", true, {"s1", "s2", "m1", "m3", "m2", "m4"}},
      {"movie", false, {"m1", "m2", "m3", "m4"}},
      {"movie", true, {"m1", "m3", "m2", "m4"}},
      {"series", true, {"s1", "s2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.filter) + (c.sort ? " sorted" : ""));
    EXPECT_EQ(ids(library::savedTitles(items, QString::fromLatin1(c.filter), c.sort)), c.expected);
  }
  // A library of films filtered to series: nothing, though the library is not empty.
  const QList<LibraryItem> films{savedItem("m1", "movie", QString("A"))};
  EXPECT_TRUE(library::savedTitles(films, library::kFilterSeries, false).isEmpty());
  // The emptiness check gets the unfiltered films, so a filter that hides every title must not
  // bring up the empty state.
  EXPECT_FALSE(library::libraryEmpty({}, films, {}, {}));
}

TEST(LibraryEmpty, AnyOneListIsEnough) {
  EXPECT_TRUE(library::libraryEmpty({}, {}, {}, {}));
  // One entry is enough, even with nothing but a video id set; how far it was watched plays no
  // part here.
  WatchProgress progress;
  progress.videoId = "v";
  EXPECT_FALSE(library::libraryEmpty({progress}, {}, {}, {}));
  // The calendar argument holds two lists, and each is tried alone, so a check that looked at only
  // one of them would fail.
  LibraryCalendar recentOnly;
  recentOnly.recent.append(CalendarEntry{});
  EXPECT_FALSE(library::libraryEmpty({}, {}, recentOnly, {}));
  LibraryCalendar upcomingOnly;
  upcomingOnly.upcoming.append(CalendarEntry{});
  EXPECT_FALSE(library::libraryEmpty({}, {}, upcomingOnly, {}));
  EXPECT_FALSE(library::libraryEmpty({}, {}, {}, {downloadOf(1, "queued")}));
}

TEST(CalendarCards, SubtitleArtworkAndTarget) {
  CalendarEntry entry;
  // The slash in the id is there to test escaping: it must come out as %2F, so that the id stays a
  // single path segment before the season query.
  entry.metaId = "tt9/x";
  entry.name = "Show";
  entry.poster = "http://127.0.0.1:9/poster.jpg";
  entry.video.id = "tt9:2:5";
  entry.video.season = 2;
  entry.video.episode = 5;
  entry.deltaDays = -1;
  EXPECT_EQ(library::calendarSubtitle(entry, en()), QString::fromUtf8("S2 \u00B7 E5 \u00B7 yesterday"));
  EXPECT_EQ(library::calendarPath(entry), "/details/series/tt9%2Fx?season=2");
  EXPECT_EQ(library::calendarArtwork(entry), entry.poster);
  // With a thumbnail set, the episode's own picture takes precedence over the series poster, which
  // was the fallback a moment ago.
  entry.video.thumbnail = "http://127.0.0.1:9/thumb.jpg";
  EXPECT_EQ(library::calendarArtwork(entry), entry.video.thumbnail);

  entry.deltaDays = 3;
  EXPECT_EQ(library::calendarSubtitle(entry, en()), QString::fromUtf8("S2 \u00B7 E5 \u00B7 in 3 d"));
  // No season: the video's name, no season in the target; no distance reads "today".
  CalendarEntry special;
  special.metaId = "tt8";
  special.video.id = "tt8:special";
  special.video.name = "Special";
  EXPECT_EQ(library::calendarSubtitle(special, en()), QString::fromUtf8("Special \u00B7 today"));
  EXPECT_EQ(library::calendarPath(special), "/details/series/tt8");
}

TEST(DownloadRows, StatusDecidesLineBarAndButtons) {
  using library::DownloadAction;
  using library::DownloadKind;
  // The status lines divide by this binary unit although they print "MB": 5 * MiB reads as "5".
  constexpr qint64 MiB = 1024 * 1024;
  struct Case {
    const char *name;
    DownloadItem item;
    DownloadKind kind;
    QString line;
    bool bar;
    std::optional<double> value;
    std::vector<DownloadAction> actions;
  };
  // 2 of 10 MiB gives the expected bar value 0.2. The stored error is a coded prefix followed by
  // JSON, and the row must show a readable sentence with the status number, not the raw text.
  DownloadItem failed = downloadOf(3, "error", 2 * MiB, 10 * MiB);
  failed.error = R"(tavro-err:{"code":"http","msg":"HTTP 404","status":404})";
  DownloadItem failedBare = downloadOf(4, "error");
  // Clears whatever error text the helper may have set, so the line has to fall back to "Failed:
  // ?".
  failedBare.error = QString();
  const Case cases[] = {
      {"done", downloadOf(1, "done", 5 * MiB, 5 * MiB), DownloadKind::Done, QString::fromUtf8("5 / 5 MB  \u00B7  done"),
       false, std::nullopt, {DownloadAction::Play, DownloadAction::ShowInFolder, DownloadAction::Remove}},
      {"active", downloadOf(2, "active", 1 * MiB, 4 * MiB), DownloadKind::Active,
       QString::fromUtf8("1 / 4 MB  \u00B7  active"), true, 0.25, {DownloadAction::Pause, DownloadAction::Remove}},
      {"error", failed, DownloadKind::Error, "Failed: Server error (404).", true, 0.2,
       {DownloadAction::Resume, DownloadAction::Remove}},
      {"error without text", failedBare, DownloadKind::Error, "Failed: ?", true, std::nullopt,
       {DownloadAction::Resume, DownloadAction::Remove}},
      // Nothing yet and no total: "0 MB" and an indeterminate bar.
      {"queued", downloadOf(5, "queued"), DownloadKind::Other, QString::fromUtf8("0 MB  \u00B7  queued"), true,
       std::nullopt, {DownloadAction::Resume, DownloadAction::Remove}},
      {"paused", downloadOf(6, "paused", 3 * MiB, 0), DownloadKind::Other, QString::fromUtf8("3 MB  \u00B7  paused"),
       true, std::nullopt, {DownloadAction::Resume, DownloadAction::Remove}},
      {"unknown", downloadOf(7, "stalled", 0, 8 * MiB), DownloadKind::Other,
       QString::fromUtf8("0 / 8 MB  \u00B7  stalled"), true, std::nullopt,
       {DownloadAction::Resume, DownloadAction::Remove}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A status the mapping does not know, such as "stalled", must land in Other and still offer
    // Resume and Remove.
    EXPECT_EQ(library::downloadKind(c.item.status), c.kind);
    EXPECT_EQ(library::downloadStatusLine(c.item, en()), c.line);
    const library::DownloadBar bar = library::downloadBar(c.item);
    EXPECT_EQ(bar.shown, c.bar);
    // Exact comparison works because 1/4 and 2/10 round to the same doubles as the literals. Zero
    // bytes done gives no value even when the total is known, as in the "stalled" row with 0 of 8
    // MiB.
    EXPECT_EQ(bar.value, c.value);
    // Uses the expected kind rather than the computed one, so a wrong mapping does not also show
    // up as wrong buttons. The order of the buttons counts.
    EXPECT_EQ(library::downloadActions(c.kind), c.actions);
  }
}

TEST(DownloadRows, TitleNamesTheEpisode) {
  DownloadItem item = downloadOf(1, "done");
  EXPECT_EQ(library::downloadTitle(item), "Film 1");
  // A season alone already adds the suffix, with "?" standing in for the episode.
  item.season = 2;
  EXPECT_EQ(library::downloadTitle(item), QString::fromUtf8("Film 1  \u00B7  S2E?"));
  item.episode = 7;
  item.name.reset();
  EXPECT_EQ(library::downloadTitle(item), QString::fromUtf8("tt1  \u00B7  S2E7"));
}

TEST(DownloadRows, PlayingAFileSetsNothingElse) {
  DownloadItem item = downloadOf(9, "done", 10, 10);
  item.filePath = QString::fromUtf8("/data/downloads/-Ünïcode film.mp4");
  item.mediaType = "series";
  // Differs from the video id "tt9" on purpose, so swapping the two ids in the play arguments
  // would be noticed.
  item.metaId = "tt90";
  item.season = 1;
  item.episode = 2;
  item.poster = "http://127.0.0.1:9/p.jpg";
  const PlayArgs args = library::downloadPlayArgs(item, en());
  // The path goes through unchanged, with its leading dash and non-ASCII letters: no scheme is
  // added and nothing is percent-encoded.
  EXPECT_EQ(args.url, item.filePath);
  EXPECT_EQ(args.title, "Film 9");
  EXPECT_EQ(args.streamName, QString("Downloaded file"));
  EXPECT_EQ(args.videoId, "tt9");
  EXPECT_EQ(args.metaId, "tt90");
  EXPECT_EQ(args.metaName, "Film 9");
  EXPECT_EQ(args.mediaType, "series");
  EXPECT_EQ(args.poster, item.poster);
  EXPECT_EQ(args.season, 1);
  EXPECT_EQ(args.episode, 2);
  // From here on the fields must stay unset: a downloaded file carries no resume position, request
  // headers, following episode, lease or file list.
  EXPECT_FALSE(args.resumeAt.has_value());
  EXPECT_FALSE(args.httpHeaders.has_value());
  EXPECT_FALSE(args.nextVideoId.has_value());
  EXPECT_EQ(args.lease, nullptr);
  EXPECT_TRUE(args.files.isEmpty());
  EXPECT_FALSE(args.isTrailer);
  // Without a name the two titles fall back differently: the title to the video id, the meta name
  // to the meta id.
  item.name.reset();
  const PlayArgs unnamed = library::downloadPlayArgs(item, en());
  EXPECT_EQ(unnamed.title, "tt9");
  EXPECT_EQ(unnamed.metaName, "tt90");
}

}  // namespace
}  // namespace tavro
