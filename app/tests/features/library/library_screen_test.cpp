// The library page offscreen over real services with scripted core answers:
// sections and the empty state, download rows and their actions, the saved
// grid's filter, sort and menu, calendar and continue-watching cards, updates
// in place and a language change.
#include "features/catalog/browse_grid.h"
#include "features/library/download_tile.h"
#include "features/library/library_screen.h"
#include "l10n/l10n.h"
#include "library_rig.h"
#include "playback/play_args.h"
#include "qt_printers.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using library::DownloadAction;
using library::DownloadTile;
using testing::downloadOf;
using testing::LibraryRig;
using testing::savedItem;
using testing::waitUntil;

// Has the type of the byte fields, so products such as 5 * MiB are computed in 64 bits.
constexpr qint64 MiB = 1024 * 1024;

// Both ids are the same, as for a film; a test about an episode overwrites metaId and adds the
// season and episode. A duration of 0 stands for an unknown length.
WatchProgress progressOf(const QString &videoId, double position, double duration) {
  WatchProgress p;
  p.videoId = videoId;
  p.metaId = videoId;
  p.name = QStringLiteral("Watching ") + videoId;
  p.positionSecs = position;
  p.durationSecs = duration;
  return p;
}

// A missing season becomes 0 in the video id, as in "tt6:0:1", but stays unset in the season
// field, which is what the page's texts and links depend on. A negative delta lies in the past, so
// -1 reads as yesterday.
CalendarEntry entryOf(const QString &metaId, std::optional<qint64> season, qint64 episode, qint64 delta) {
  CalendarEntry e;
  e.metaId = metaId;
  e.name = QStringLiteral("Show ") + metaId;
  e.video.id = QStringLiteral("%1:%2:%3").arg(metaId).arg(season.value_or(0)).arg(episode);
  e.video.season = season;
  e.video.episode = episode;
  e.video.name = QStringLiteral("Special");
  e.deltaDays = delta;
  return e;
}

// Entries may be bare cards or wrapped in a watch-state poster, and this returns the card in
// either case. A missing shelf or an index past the end gives null, so callers can assert on the
// result.
ui::PosterCard *cardAt(ui::RowShelf *shelf, int index) {
  if (!shelf || index >= shelf->entryCount()) return nullptr;
  QWidget *entry = shelf->entry(index);
  if (auto *watch = qobject_cast<ui::WatchStatePoster *>(entry)) entry = watch->current();
  return qobject_cast<ui::PosterCard *>(entry);
}

// Cells can be built after the page has settled, so null here may mean "not yet"; tests wait for
// the cell before they use it. A null cell passes through the cast as null.
ui::PosterCard *gridCard(BrowseGrid *grid, int index) {
  auto *watch = qobject_cast<ui::WatchStatePoster *>(grid->cell(index));
  return watch ? qobject_cast<ui::PosterCard *>(watch->current()) : nullptr;
}

// Asks whether the widget itself was hidden. isVisible() would also be false because of a hidden
// parent or a window not yet shown.
bool shown(const QWidget *widget) { return widget && !widget->isHidden(); }

TEST(LibraryScreen, EmptyStateNeedsEveryListEmpty) {
  LibraryRig rig;
  auto *screen = rig.open();
  EXPECT_EQ(screen->titleLabel()->text(), "Library");
  ASSERT_TRUE(shown(screen->emptyState()));
  EXPECT_EQ(screen->emptyState()->findChild<ui::StyledLabel *>("emptyTitle")->text(), "Your shelf is empty");
  EXPECT_FALSE(shown(screen->downloadsSection()));
  EXPECT_FALSE(shown(screen->savedSection()));
  // Sections exist from the start and are hidden when empty, whereas a shelf without entries is
  // not there at all.
  EXPECT_EQ(screen->continueShelf(), nullptr);

  // One download hides it, and its removal brings it back.
  rig.downloads = {downloadOf(1, "queued")};
  rig.refresh();
  EXPECT_FALSE(shown(screen->emptyState()));
  EXPECT_TRUE(shown(screen->downloadsSection()));
  ASSERT_EQ(screen->downloadTiles().size(), 1);
  screen->tileFor(1)->button(DownloadAction::Remove)->activate();
  // No refresh() is called here: the press itself has to make the service read its list again, or
  // the row would stay.
  LibraryRig::settle();
  EXPECT_EQ(rig.calls, QStringList{"remove 1"});
  EXPECT_TRUE(screen->downloadTiles().isEmpty());
  EXPECT_TRUE(shown(screen->emptyState()));

  // So does a single calendar entry.
  rig.calendar.upcoming = {entryOf("tt5", 1, 2, 3)};
  rig.refresh();
  EXPECT_FALSE(shown(screen->emptyState()));
  // Just the side of the calendar that has entries gets a shelf.
  EXPECT_NE(screen->upcomingShelf(), nullptr);
  EXPECT_EQ(screen->recentShelf(), nullptr);
}

TEST(LibraryScreen, DownloadRowsFollowTheirStatus) {
  LibraryRig rig;
  DownloadItem failed = downloadOf(3, "error");
  // The core's own error text must reach the row unchanged behind "Failed: ".
  failed.error = QStringLiteral("disk full");
  rig.downloads = {downloadOf(1, "queued"), downloadOf(2, "active", 1 * MiB, 5 * MiB), failed,
                   downloadOf(4, "done", 5 * MiB, 5 * MiB)};
  // The file name starts with a dash and has letters outside ASCII. The path must reach the player
  // and the folder callback exactly as given, without being escaped or shortened.
  rig.downloads[3].filePath = QString::fromUtf8("/tmp/downloads/-Ünïcode film.mp4");
  auto *screen = rig.open();
  ASSERT_EQ(screen->downloadTiles().size(), 4);

  DownloadTile *queued = screen->tileFor(1);
  EXPECT_EQ(queued->tint(), DownloadTile::kGrey);
  // Queued with a total of 0, so there is no share to show and the bar runs as a moving one.
  EXPECT_TRUE(queued->bar()->isIndeterminate());
  EXPECT_TRUE(queued->bar()->isAnimating());
  EXPECT_EQ(queued->statusLabel()->text(), QString::fromUtf8("0 MB  \u00B7  queued"));
  ASSERT_NE(queued->button(DownloadAction::Resume), nullptr);
  EXPECT_EQ(queued->button(DownloadAction::Resume)->toolTip(), "Resume");

  DownloadTile *active = screen->tileFor(2);
  EXPECT_EQ(active->tint(), DownloadTile::kAmber);
  // 1 MiB of 5 MiB is 0.2, and a known share also means that the bar stands still.
  EXPECT_EQ(active->bar()->value(), 0.2);
  EXPECT_FALSE(active->bar()->isAnimating());
  EXPECT_EQ(active->statusLabel()->text(), QString::fromUtf8("1 / 5 MB  \u00B7  active"));
  // Pause and Resume exclude each other: a running row offers the first, while queued, paused and
  // failed rows offer the second.
  EXPECT_EQ(active->button(DownloadAction::Resume), nullptr);

  EXPECT_EQ(screen->tileFor(3)->statusLabel()->text(), "Failed: disk full");
  EXPECT_NE(screen->tileFor(3)->button(DownloadAction::Resume), nullptr);

  DownloadTile *done = screen->tileFor(4);
  EXPECT_TRUE(done->bar()->isHidden());
  // The order is checked by index because it is also the order in which the buttons stand in the
  // row.
  ASSERT_EQ(done->buttons().size(), 3u);
  EXPECT_EQ(done->buttons()[0].first, DownloadAction::Play);
  EXPECT_EQ(done->buttons()[0].second->text(), "Play");
  EXPECT_EQ(done->button(DownloadAction::Remove)->toolTip(), "Remove (deletes the file)");

  // Pausing keeps the focus on the row: Resume takes Pause's place.
  active->button(DownloadAction::Pause)->setFocus();
  active->button(DownloadAction::Pause)->activate();
  LibraryRig::settle();
  EXPECT_EQ(rig.calls, QStringList{"pause 2"});
  // The row is the same object with new contents; only its buttons are exchanged.
  EXPECT_EQ(screen->tileFor(2), active);
  EXPECT_EQ(active->tint(), DownloadTile::kGrey);
  ASSERT_NE(active->button(DownloadAction::Resume), nullptr);
  EXPECT_TRUE(active->button(DownloadAction::Resume)->hasFocus());
  EXPECT_EQ(active->statusLabel()->text(), QString::fromUtf8("1 / 5 MB  \u00B7  paused"));

  // The finished file plays from its path, and is revealed by its path.
  done->button(DownloadAction::Play)->activate();
  // Comparing the whole list also shows that nothing was pushed before this press.
  ASSERT_EQ(rig.pushes, QStringList{"/player"});
  const auto *args = std::any_cast<PlayArgs>(&rig.pushArguments.back());
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->url, rig.downloads[3].filePath);
  EXPECT_EQ(args->streamName, QString("Downloaded file"));
  EXPECT_FALSE(args->resumeAt.has_value());
  // A local file plays without a lease and, as checked above, without a resume point.
  EXPECT_EQ(args->lease, nullptr);
  done->button(DownloadAction::ShowInFolder)->activate();
  EXPECT_EQ(rig.revealed, QStringList{rig.downloads[3].filePath});

  // Remove asks nothing: one press and the row is gone, the focus stays on the page.
  done->button(DownloadAction::Remove)->setFocus();
  done->button(DownloadAction::Remove)->activate();
  LibraryRig::settle();
  EXPECT_EQ(rig.calls.last(), "remove 4");
  EXPECT_EQ(screen->tileFor(4), nullptr);
  // There may be no layer yet or one with nothing on it. Either way no question was asked, so both
  // count as null.
  EXPECT_EQ(ui::ModalLayer::find(rig.window.get()) ? ui::ModalLayer::find(rig.window.get())->top() : nullptr,
            nullptr);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(screen->isAncestorOf(QApplication::focusWidget()));
}

// Widgets are remembered before the updates and compared by address afterwards. A rebuilt widget
// would show the same texts, so its contents alone could not reveal that it was replaced.
TEST(LibraryScreen, APollUpdatesRowsInPlace) {
  LibraryRig rig;
  rig.continueList = {progressOf("tt1", 60, 600)};
  rig.calendar.recent = {entryOf("tt5", 1, 2, -1)};
  for (int i = 0; i < 12; ++i) rig.items.append(savedItem(QStringLiteral("m%1").arg(i), "movie", QString("T%1").arg(i)));
  rig.downloads = {downloadOf(1, "active", 1 * MiB, 5 * MiB), downloadOf(2, "queued")};
  auto *screen = rig.open();
  // The saved grid builds its cells late, so the remembered card is taken only once the first cell
  // exists.
  ASSERT_TRUE(waitUntil([&] { return screen->savedGrid()->cell(0) != nullptr; }));
  ui::RowShelf *continueShelf = screen->continueShelf();
  ui::RowShelf *recentShelf = screen->recentShelf();
  ui::PosterCard *continueCard = cardAt(continueShelf, 0);
  ui::PosterCard *savedCard = gridCard(screen->savedGrid(), 0);
  DownloadTile *tile = screen->tileFor(1);
  ui::TvButton *pause = tile->button(DownloadAction::Pause);
  ASSERT_NE(continueCard, nullptr);
  ASSERT_NE(savedCard, nullptr);

  // Three updates move the count from 2 to 4 MiB while all other lists stay equal. The library is
  // read again too, so unchanged answers must leave its shelves and cards alone.
  for (int step = 2; step <= 4; ++step) {
    rig.downloads[0].doneBytes = step * MiB;
    (void)rig.downloadsService->refresh();
    (void)rig.library->refresh();
    LibraryRig::settle();
  }
  EXPECT_EQ(tile->statusLabel()->text(), QString::fromUtf8("4 / 5 MB  \u00B7  active"));
  EXPECT_EQ(screen->tileFor(1), tile);
  // The status is still active, so even the button has to survive, and with it any focus it holds.
  EXPECT_EQ(tile->button(DownloadAction::Pause), pause);
  EXPECT_EQ(screen->continueShelf(), continueShelf);
  EXPECT_EQ(screen->recentShelf(), recentShelf);
  EXPECT_EQ(cardAt(continueShelf, 0), continueCard);
  EXPECT_EQ(gridCard(screen->savedGrid(), 0), savedCard);

  // A finished download becomes a done row in the same place.
  rig.downloads[0].status = "done";
  // Status and byte count change together, as they would in one answer from the core.
  rig.downloads[0].doneBytes = 5 * MiB;
  (void)rig.downloadsService->refresh();
  LibraryRig::settle();
  EXPECT_EQ(screen->tileFor(1), tile);
  EXPECT_NE(tile->button(DownloadAction::Play), nullptr);
  // A finished row does not move: it stays ahead of the queued one. The inner parentheses keep the
  // comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(screen->downloadTiles(), (QList<DownloadTile *>{tile, screen->tileFor(2)}));
}

TEST(LibraryScreen, SavedTitlesFilterSortAndMenu) {
  LibraryRig rig;
  // The three names cover the sort's edge cases: "alpha" precedes "Bravo" only if case is ignored,
  // and the title without a name comes last.
  rig.items = {savedItem("m1", "movie", QString("Bravo")), savedItem("m2", "movie", QString("alpha")),
               savedItem("m3", "movie", std::nullopt)};
  auto *screen = rig.open();
  ASSERT_TRUE(shown(screen->savedSection()));
  EXPECT_EQ(screen->savedSection()->findChild<ui::StyledLabel *>("savedHeading")->text(), "Saved");
  EXPECT_TRUE(screen->filterChip("all")->isSelected());
  EXPECT_EQ(screen->filterChip("series")->text(), "Series");
  // The button names the order that the next press will bring, not the current one. The same goes
  // for its icon, so both change after the press below.
  EXPECT_EQ(screen->sortButton()->toolTip(), "Sort by title");
  EXPECT_EQ(screen->sortButton()->icon(), ui::Icon::SortByAlpha);

  // Reads the page anew on each call, so one helper serves before and after every change.
  const auto shownIds = [&] {
    QStringList out;
    for (const LibraryItem &item : screen->shownTitles()) out.append(item.id);
    return out;
  };
  // Until the button is pressed, titles keep the order in which the service delivered them.
  EXPECT_EQ(shownIds(), (QStringList{"m1", "m2", "m3"}));
  screen->sortButton()->activate();
  EXPECT_EQ(shownIds(), (QStringList{"m2", "m1", "m3"}));
  EXPECT_EQ(screen->sortButton()->toolTip(), "Sort by recently added");
  EXPECT_EQ(screen->sortButton()->icon(), ui::Icon::Schedule);

  // Films only, filtered to series: the heading row stays over an empty grid.
  screen->filterChip("series")->activate();
  LibraryRig::settle();
  EXPECT_TRUE(screen->filterChip("series")->isSelected());
  EXPECT_FALSE(screen->filterChip("all")->isSelected());
  EXPECT_TRUE(shown(screen->savedSection()));
  EXPECT_EQ(screen->savedGrid()->itemCount(), 0);
  // An empty grid must claim no height, or a gap would remain under the heading row.
  EXPECT_EQ(screen->savedGrid()->heightForWidth(800), 0);
  // Choosing the chosen chip again keeps it.
  screen->filterChip("series")->activate();
  EXPECT_EQ(screen->filter(), "series");
  screen->filterChip("movie")->activate();
  LibraryRig::settle();
  // The last of the three cards is awaited. Sorting by title is still on, so index 2 is the
  // nameless title, and its card shows the id.
  ASSERT_TRUE(waitUntil([&] { return gridCard(screen->savedGrid(), 2) != nullptr; }));
  EXPECT_EQ(gridCard(screen->savedGrid(), 2)->config().title, "m3");

  // The card opens the details page; its menu removes the title and refreshes.
  gridCard(screen->savedGrid(), 0)->activate();
  // The first card is m2, not m1, because the choice of order outlives the change of filter.
  EXPECT_EQ(rig.pushes.last(), "/details/movie/m2");
  // Taken from the rig's list, where index 0 is still m1 whatever order the page shows.
  Future<void> menu = screen->savedMenu(rig.items[0]);
  LibraryRig::settle();
  ui::ModalLayer *layer = ui::ModalLayer::find(rig.window.get());
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->top(), nullptr);
  auto *sheet = layer->top()->findChild<ui::OptionsSheet *>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->rows()[0]->spec().label, "Remove from library");
  EXPECT_TRUE(sheet->rows()[0]->spec().destructive);
  EXPECT_EQ(sheet->rows()[1]->spec().label, "Go to details");
  sheet->rows()[0]->activate();
  // The menu's future ends after the chosen action, and the settling that follows lets the
  // refreshed list reach the page.
  testing::waitFor(menu);
  LibraryRig::settle();
  EXPECT_EQ(rig.calls, QStringList{"libraryRemove m1 movie"});
  // The page read its list again by itself, and the remaining titles are still sorted by name.
  EXPECT_EQ(shownIds(), (QStringList{"m2", "m3"}));
}

TEST(LibraryScreen, ContinueAndCalendarCards) {
  LibraryRig rig;
  // 590 of 600 seconds leaves 10, the case in which rounding down would read as zero minutes.
  WatchProgress episode = progressOf("tt7:1:3", 590, 600);
  episode.metaId = "tt7";
  episode.mediaType = "series";
  episode.season = 1;
  episode.episode = 3;
  rig.continueList = {episode, progressOf("tt8", 30, 0)};
  rig.calendar.recent = {entryOf("tt5", 2, 4, -1)};
  // No season is given, so both the subtitle and the link have to do without one.
  rig.calendar.upcoming = {entryOf("tt6", std::nullopt, 1, 3)};
  auto *screen = rig.open();

  ui::PosterCard *card = cardAt(screen->continueShelf(), 0);
  ASSERT_NE(card, nullptr);
  // Ten seconds left still reads one minute; without a duration no minutes.
  EXPECT_EQ(card->config().subtitle, QString::fromUtf8("S1 \u00B7 E3 \u00B7 1 min left"));
  // The subtitle is absent rather than empty: with a duration of 0 no remaining time can be worked
  // out, and a film has no episode numbers to show.
  EXPECT_FALSE(cardAt(screen->continueShelf(), 1)->config().subtitle.has_value());
  EXPECT_EQ(screen->continueShelf()->config().title, "Continue watching");
  card->activate();
  // The link carries the series id and the episode's video id, so the details page opens on the
  // episode being watched.
  EXPECT_EQ(rig.pushes.last(), "/details/series/tt7/episode/tt7:1:3");

  EXPECT_EQ(screen->recentShelf()->config().title, "New episodes");
  ui::PosterCard *recent = cardAt(screen->recentShelf(), 0);
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->config().subtitle, QString::fromUtf8("S2 \u00B7 E4 \u00B7 yesterday"));
  // Calendar cards offer no menu, unlike saved titles.
  EXPECT_FALSE(recent->config().onMenu);
  recent->activate();
  // The season is part of the link only when the entry has one; the coming entry below opens the
  // plain details page.
  EXPECT_EQ(rig.pushes.last(), "/details/series/tt5?season=2");

  EXPECT_EQ(screen->upcomingShelf()->config().title, "Coming up");
  ui::PosterCard *upcoming = cardAt(screen->upcomingShelf(), 0);
  // Without a season the episode's own name takes the place of the S and E numbers.
  EXPECT_EQ(upcoming->config().subtitle, QString::fromUtf8("Special \u00B7 in 3 d"));
  upcoming->activate();
  EXPECT_EQ(rig.pushes.last(), "/details/series/tt6");
}

TEST(LibraryScreen, FocusLandsOnTheFirstItemAndTextsFollowTheLanguage) {
  LibraryRig rig;
  rig.continueList = {progressOf("tt1", 60, 600)};
  rig.items = {savedItem("m1", "movie", QString("Film"))};
  rig.downloads = {downloadOf(1, "queued")};
  auto *screen = rig.open();
  // open() left the focus on the rail, so this shows that the page took it. The first item is the
  // continue-watching card, ahead of the download and the saved title.
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == cardAt(screen->continueShelf(), 0); }));

  ui::RowShelf *before = screen->continueShelf();
  LocalizationScope::find(rig.window.get())->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  // The event is delivered directly to each widget in the window, and the page has to renew its
  // texts in response.
  for (QWidget *w : rig.window->findChildren<QWidget *>()) QApplication::sendEvent(w, &change);
  LibraryRig::settle();
  // Expected texts come from the German catalog itself, so a reworded translation does not break
  // the test.
  const AppLocalizations &de = L10nX::t(screen);
  EXPECT_EQ(screen->titleLabel()->text(), de.library());
  EXPECT_EQ(screen->filterChip("all")->text(), de.allChip());
  EXPECT_EQ(screen->sortButton()->toolTip(), de.sortByName());
  EXPECT_EQ(screen->tileFor(1)->button(DownloadAction::Resume)->toolTip(), de.resume());
  ASSERT_NE(screen->continueShelf(), nullptr);
  // A language change rebuilds the shelf, unlike a poll. The old pointer may be dangling by now,
  // so it is compared but never followed.
  EXPECT_NE(screen->continueShelf(), before);
  EXPECT_EQ(screen->continueShelf()->config().title, de.continueWatching());
  // 600 less 60 seconds leaves 540, which is 9 minutes.
  EXPECT_EQ(cardAt(screen->continueShelf(), 0)->config().subtitle, de.minLeft("9"));
  // The rebuilt shelf kept the focus on its card.
  EXPECT_EQ(QApplication::focusWidget(), cardAt(screen->continueShelf(), 0));
}

}  // namespace
}  // namespace tavro
