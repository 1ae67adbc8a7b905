// The library page over the real core: downloads from the loopback fixture
// through their states and actions, and the release calendar and saved titles
// from an SDK add-on series with a past and a coming episode.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/catalog/browse_grid.h"
#include "features/library/download_tile.h"
#include "features/library/library_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "playback/play_args.h"
#include "qt_printers.h"
#include "sdk_peer.h"
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <atomic>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using library::DownloadAction;
using library::DownloadTile;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::RecordedRequest;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// The tiles print this as "5 MB" and a stall at kFirstPart as "1 / 5 MB", so the status texts
// expected below change with these two sizes.
constexpr std::size_t kBody = 5 * 1024 * 1024;
constexpr std::size_t kFirstPart = 1024 * 1024;

// The page under test, with its services and window made anew for each test. Navigation and folder
// requests are recorded in the lists at the end instead of being carried out.
class LibraryOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    // Built without scripted operations, so both services reach the real core.
    library = std::make_unique<LibraryService>();
    downloads = std::make_unique<DownloadsService>();
    window = std::make_unique<QWidget>();
    // The window is the parent of both scopes and the layout, so resetting it deletes them and
    // nothing here has to keep a pointer.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1400, 900);
  }
  void TearDown() override {
    // The screen goes first because its dependencies hold plain pointers to the services and
    // callbacks into this fixture. If a test stopped before open(), the pointer is null and the
    // delete does nothing.
    delete screen;
    window.reset();
    // Nothing of this test may answer after it: the last refreshes follow every earlier call.
    waitFor(library->refresh(), 20s);
    waitFor(downloads->refresh(), 20s);
    // The environment belongs to the whole process, so a value left here would carry over into
    // later tests. Unsetting it in a test that did not set it is harmless.
    qunsetenv("PEER_ARTWORK_BASE");
  }

  // Starts from the application's own dependencies and replaces just the services, the navigation
  // and the folder callback. Removal from the library stays as the application has it, which is
  // how the menu test reaches the core.
  LibraryScreen *open() {
    LibraryDeps deps = LibraryDeps::app();
    deps.library = library.get();
    deps.downloads = downloads.get();
    deps.push = [this](const QString &location, std::any argument) {
      pushes.append(location);
      pushArguments.push_back(std::move(argument));
    };
    deps.showInFolder = [this](const QString &path) { revealed.append(path); };
    screen = new LibraryScreen(deps);
    window->layout()->addWidget(screen);
    // The pointer is parked 400 pixels beyond the window's corner, so that no tile or card starts
    // out under it.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    // Keyboard focus needs an active window, and an offscreen run has no user to activate it.
    QApplication::setActiveWindow(window.get());
    return screen;
  }

  // Both ids come from the name, so "Slow Film" gives "tt-Slow Film" and names must differ within
  // a test. The wait covers the start alone, not the transfer; the result is the id that tileFor()
  // and statusOf() take.
  qint64 startDownload(const QString &name, const std::string &path) {
    const QString id = "tt-" + name;
    return waitFor(downloads->start(id, id, "movie", name, std::nullopt, std::nullopt, std::nullopt,
                                    QString::fromStdString(fixture.url(path))));
  }

  // Gives an empty string while the row does not exist, so a waitUntil on a status keeps trying
  // instead of following a null tile.
  QString statusOf(qint64 id) const {
    DownloadTile *tile = screen->tileFor(id);
    return tile ? tile->statusLabel()->text() : QString();
  }

  // Declared first and therefore destroyed last, so the server is still there while the services
  // are taken down.
  HttpFixtureServer fixture;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<DownloadsService> downloads;
  std::unique_ptr<QWidget> window;
  // Clears itself if the window deletes the screen as its child.
  QPointer<LibraryScreen> screen;
  QStringList pushes;
  std::vector<std::any> pushArguments;
  QStringList revealed;
};

TEST_F(LibraryOnRealCore, DownloadsMoveThroughTheirStatesAndRemoveTheirFiles) {
  const std::string body(kBody, 'x');
  // Counted in the route handler and read by the test, hence atomic in case the two run on
  // different threads.
  std::atomic<int> slowRequests{0};
  // The first answer stalls after a mebibyte; the resumed one serves the rest.
  fixture.route("GET", "/slow.bin", [&](const RecordedRequest &) {
    // The post-increment lets the first request see 0 and stall, while the second sees 1 and falls
    // through to the answer that accepts ranges.
    if (slowRequests++ == 0) return HttpReply::of(200, body).withStallAfter(kFirstPart);
    return HttpReply::of(200, body).withRanges();
  });
  // This one is never released, so it holds its place among the running downloads and the third
  // can start only when the first is paused.
  fixture.route("GET", "/second.bin", HttpReply::of(200, body).withStallAfter(kFirstPart));
  fixture.route("GET", "/third.bin", HttpReply::of(200, body));
  fixture.route("GET", "/missing.bin", HttpReply::of(404, "gone"));

  auto *page = open();
  // The empty state has to be seen before the first download starts, otherwise its absence
  // afterwards would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return !page->emptyState()->isHidden(); }, 10s));

  const qint64 slow = startDownload("Slow Film", "/slow.bin");
  const qint64 second = startDownload("Second Film", "/second.bin");
  const qint64 third = startDownload("Third Film", "/third.bin");
  EXPECT_TRUE(page->emptyState()->isHidden());

  // Two run and stall a mebibyte in; the third waits its turn.
  ASSERT_TRUE(waitUntil([&] { return statusOf(slow) == QString::fromUtf8("1 / 5 MB  \u00B7  active"); }, 20s))
      << statusOf(slow).toStdString();
  // Kept across pause, resume and completion: the row must change within the same tile, which is
  // compared by address once the file is done.
  DownloadTile *slowTile = page->tileFor(slow);
  EXPECT_EQ(slowTile->tint(), DownloadTile::kAmber);
  EXPECT_TRUE(slowTile->bar()->value().has_value());
  ASSERT_NE(slowTile->button(DownloadAction::Pause), nullptr);
  // No answer has told the size yet, so the text has no total and the bar cannot show a share.
  EXPECT_EQ(statusOf(third), QString::fromUtf8("0 MB  \u00B7  queued"));
  EXPECT_TRUE(page->tileFor(third)->bar()->isIndeterminate());
  EXPECT_NE(page->tileFor(third)->button(DownloadAction::Resume), nullptr);
  EXPECT_TRUE(downloads->polling());

  // Pausing frees a place: the third runs to its end.
  slowTile->button(DownloadAction::Pause)->activate();
  ASSERT_TRUE(waitUntil([&] { return statusOf(slow) == QString::fromUtf8("1 / 5 MB  \u00B7  paused"); }, 20s))
      << statusOf(slow).toStdString();
  EXPECT_EQ(slowTile->tint(), DownloadTile::kGrey);
  ASSERT_NE(slowTile->button(DownloadAction::Resume), nullptr);
  ASSERT_TRUE(waitUntil([&] { return statusOf(third) == QString::fromUtf8("5 / 5 MB  \u00B7  done"); }, 20s))
      << statusOf(third).toStdString();

  // Resumed, it continues where its part ends and finishes whole.
  slowTile->button(DownloadAction::Resume)->activate();
  ASSERT_TRUE(waitUntil([&] { return statusOf(slow) == QString::fromUtf8("5 / 5 MB  \u00B7  done"); }, 20s))
      << statusOf(slow).toStdString();
  // One request stalled and one followed Resume. A higher count would mean the download had been
  // asked for again on the way.
  EXPECT_EQ(slowRequests.load(), 2);
  EXPECT_EQ(page->tileFor(slow), slowTile);
  ASSERT_EQ(slowTile->buttons().size(), 3u);
  EXPECT_EQ(slowTile->buttons()[0].first, DownloadAction::Play);
  EXPECT_EQ(slowTile->buttons()[1].first, DownloadAction::ShowInFolder);
  EXPECT_EQ(slowTile->buttons()[2].first, DownloadAction::Remove);
  const QString slowFile = slowTile->item().filePath;
  ASSERT_TRUE(QFile::exists(slowFile)) << slowFile.toStdString();
  // The size shows that the parts were joined properly: 1 MiB kept plus 4 MiB fetched makes 5,
  // whereas appending the whole body to the kept part would make 6.
  EXPECT_EQ(QFileInfo(slowFile).size(), qint64(kBody));

  slowTile->button(DownloadAction::Play)->activate();
  ASSERT_EQ(pushes.last(), "/player");
  // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
  // argument fails the assertion below.
  const auto *args = std::any_cast<PlayArgs>(&pushArguments.back());
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(args->url, slowFile);
  EXPECT_EQ(args->title, "Slow Film");
  EXPECT_EQ(args->streamName, QString("Downloaded file"));
  EXPECT_FALSE(args->resumeAt.has_value());
  slowTile->button(DownloadAction::ShowInFolder)->activate();
  EXPECT_EQ(revealed, QStringList{slowFile});

  // A missing file fails with the server's answer and offers Resume.
  const qint64 missing = startDownload("Missing Film", "/missing.bin");
  ASSERT_TRUE(waitUntil([&] { return statusOf(missing) == "Failed: Server error (404)."; }, 20s))
      << statusOf(missing).toStdString();
  EXPECT_NE(page->tileFor(missing)->button(DownloadAction::Resume), nullptr);

  // Remove takes one press and deletes the file.
  slowTile->button(DownloadAction::Remove)->activate();
  // The tile goes away with its row, so slowTile must not be used from here on. The path was
  // copied into slowFile earlier for the check that follows.
  ASSERT_TRUE(waitUntil([&] { return page->tileFor(slow) == nullptr; }, 20s));
  EXPECT_FALSE(QFile::exists(slowFile));

  // These rows were left stalled, finished and failed, so Remove has to be present and work in
  // each of those states.
  for (const qint64 id : {second, third, missing}) page->tileFor(id)->button(DownloadAction::Remove)->activate();
  ASSERT_TRUE(waitUntil([&] { return page->downloadTiles().isEmpty(); }, 20s));
  EXPECT_FALSE(page->emptyState()->isHidden());
  // With no download left there is nothing to follow, and the service has to stop asking the core.
  EXPECT_TRUE(waitUntil([&] { return !downloads->polling(); }, 10s));
}

TEST_F(LibraryOnRealCore, CalendarAndSavedTitlesFromAnAddonSeries) {
  const std::string why = SdkPeer::prepare();
  // An empty string means the peer is ready; otherwise it carries the reason.
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  fixture.route("GET", "/dated.jpg", HttpReply::of(404));
  // Set before the peer is made, so that the value is already in the environment when it starts.
  // Artwork then points at the fixture, not at an outside host.
  qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("")));
  SdkPeer peer("main");
  // Each call is awaited because the next ones build on it: the series' metadata can be fetched
  // only once the add-on is installed.
  waitFor(TavroCore::addonInstall(QString::fromStdString(peer.manifestUrl())), 20s);
  waitFor(library->add("tt9100", "series", QString("Dated Series"), std::nullopt), 20s);
  waitFor(library->add("tt1001", "movie", QString("movie 1"), std::nullopt), 20s);
  // The calendar reads the series' metadata as the core keeps it.
  waitFor(TavroCore::getMeta("series", "tt9100"), 20s);

  auto *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->recentShelf() && page->upcomingShelf(); }, 20s));
  EXPECT_TRUE(page->emptyState()->isHidden());
  // Calendar shelves hold their poster cards directly, so the entry is cast without unwrapping.
  const auto card = [](ui::RowShelf *shelf) { return qobject_cast<ui::PosterCard *>(shelf->entry(0)); };
  ASSERT_EQ(page->recentShelf()->entryCount(), 1);
  ASSERT_EQ(page->upcomingShelf()->entryCount(), 1);
  EXPECT_EQ(card(page->recentShelf())->config().title, "Dated Series");
  // The texts count days from today, so they hold only while the add-on dates its episodes one day
  // back and three days ahead.
  EXPECT_EQ(card(page->recentShelf())->config().subtitle, QString::fromUtf8("S1 \u00B7 E1 \u00B7 yesterday"));
  EXPECT_EQ(card(page->upcomingShelf())->config().subtitle, QString::fromUtf8("S1 \u00B7 E2 \u00B7 in 3 d"));
  card(page->upcomingShelf())->activate();
  // A calendar card opens the series at the season of its episode, not the episode itself.
  EXPECT_EQ(pushes.last(), "/details/series/tt9100?season=1");

  // The saved grid, sorted by title: "Dated Series" before "movie 1"; then series only.
  ASSERT_FALSE(page->savedSection()->isHidden());
  ASSERT_EQ(page->shownTitles().size(), 2);
  page->sortButton()->activate();
  EXPECT_EQ(page->shownTitles()[0].id, "tt9100");
  EXPECT_EQ(page->shownTitles()[1].id, "tt1001");
  page->filterChip("series")->activate();
  ASSERT_EQ(page->shownTitles().size(), 1);

  // Removing it from its menu asks the core and refreshes: its calendar goes too.
  Future<void> menu = page->savedMenu(page->shownTitles()[0]);
  ui::ModalLayer *layer = nullptr;
  // The layer and its sheet may appear late, so they are looked up on every try, and the last
  // layer found is kept for the press below.
  ASSERT_TRUE(waitUntil([&] {
    layer = ui::ModalLayer::find(window.get());
    return layer && layer->top() && layer->top()->findChild<ui::OptionsSheet *>();
  }));
  layer->top()->findChild<ui::OptionsSheet *>()->rows()[0]->activate();
  waitFor(menu, 20s);
  EXPECT_FALSE(waitFor(bridge::libraryContains("tt9100", "series")));
  ASSERT_TRUE(waitUntil([&] { return !page->recentShelf() && !page->upcomingShelf(); }, 20s));
  // The series filter is still on, so the grid is empty, yet the section stays because a film is
  // still saved.
  EXPECT_TRUE(page->shownTitles().isEmpty());
  EXPECT_FALSE(page->savedSection()->isHidden());
  page->filterChip("all")->activate();
  ASSERT_EQ(page->shownTitles().size(), 1);
  EXPECT_EQ(page->shownTitles()[0].id, "tt1001");
}

}  // namespace
}  // namespace tavro
