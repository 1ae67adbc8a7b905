// The home page over the real core, with SDK add-ons as catalogue sources and
// artwork and failing add-ons served by the loopback fixture.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/home/home_logic.h"
#include "features/home/home_screen.h"
#include "features/home/home_widgets.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "qt_printers.h"
#include "sdk_peer.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/update_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_pipeline.h"
#include "ui/artwork/memory_image_cache.h"
#include "ui/focus/route_scope.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Encodes a one-colour picture in memory. The result is binary and may hold zero bytes, which
// std::string keeps because it stores its length.
std::string jpeg(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(40, 90, 160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

// The services are real and talk to the one core the process shares, so add-ons and environment
// variables outlast a test unless they are cleared. The clock is the exception: it moves when a
// test advances the scheduler.
class HomeOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    const std::string why = SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
    // Nothing from an earlier test stays installed.
    for (const AddonView &addon : waitFor(TavroCore::addonsList())) waitFor(bridge::addonRemove(addon.transportUrl));
    // The core's operations are kept except for the board refresh, which is led to this fixture's
    // own board. The lambda looks at board when it runs, so it may be set up before the board
    // exists, but no add-on change may come before that.
    AddonsOps addonsOps = AddonsOps::core();
    addonsOps.refreshBoard = [this] {
      ++boardRefreshes;
      board->refresh();
    };
    board = std::make_unique<BoardService>();
    library = std::make_unique<LibraryService>();
    addons = std::make_unique<AddonsService>(addonsOps);
    updates = std::make_unique<UpdateService>();
    window = std::make_unique<QWidget>();
    // This scope, the route scope and the layout are children of the window and go with it, so no
    // pointer to them is kept.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1500, 920);
  }
  // The page goes first because it holds plain pointers to the services. Then the core is drained
  // while the services are still there to take its answers.
  void TearDown() override {
    // The QPointer is null if a test never opened a page, and deleting null does nothing.
    delete screen;
    window.reset();
    qunsetenv("PEER_ARTWORK_BASE");
    // Nothing of this test may answer after the application is gone: the core
    // serves its lane in order, so a last library refresh follows every earlier call.
    if (library) waitFor(library->refresh(), 20s);
    // The services stay null when SetUp ended before creating them, hence the checks. A refresh
    // still under way is given up to 20 seconds to finish.
    if (board) {
      waitUntil([&] { return board->status() != BoardStatus::loading && board->status() != BoardStatus::refreshing; },
                20s);
    }
    // The condition is never true, so this spends the whole 300 ms handling events that are still
    // queued.
    testing::detail::spinUntil([] { return false; }, 300ms);
  }

  // Starts from the application's own dependencies and swaps in this fixture's services and clock.
  // Fetching pictures ahead is switched off unless asked for, so that tests about other things
  // cause no such requests.
  HomeScreen *open(bool realPrecache = false) {
    HomeDeps deps = HomeDeps::app();
    deps.board = board.get();
    deps.library = library.get();
    deps.addons = addons.get();
    deps.updates = updates.get();
    deps.push = [](const QString &, std::any) {};
    deps.scheduler = &scheduler;
    if (!realPrecache) deps.precache = [](const QString &, int) {};
    screen = new HomeScreen(deps);
    window->layout()->addWidget(screen);
    // Keeps the pointer off the hero, since hovering it would hold the rotation.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    return screen;
  }

  int boardRefreshes = 0;
  ui::ManualScheduler scheduler;
  std::unique_ptr<BoardService> board;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<AddonsService> addons;
  std::unique_ptr<UpdateService> updates;
  std::unique_ptr<QWidget> window;
  // Becomes null by itself when the page is deleted, whoever deletes it, so TearDown cannot delete
  // it twice.
  QPointer<HomeScreen> screen;
};

// Keeps the order of the list, which the restore test relies on to tell the first add-on from the
// second.
QStringList transportUrls(const QList<AddonView> &list) {
  QStringList out;
  for (const AddonView &addon : list) out.append(addon.transportUrl);
  return out;
}

// The same page restores twice with different variables, which shows that they are read at each
// restore and not just when the page is built.
TEST_F(HomeOnRealCore, RestoreDefaultsInstallsTheConfiguredAddonsInOrderThenRefreshesTheBoard) {
  SdkPeer catalogues("main");
  SdkPeer subtitles("streams2");
  const QString first = QString::fromStdString(catalogues.manifestUrl());
  const QString second = QString::fromStdString(subtitles.manifestUrl());
  qputenv("TAVRO_CINEMETA_URL", first.toUtf8());
  qputenv("TAVRO_OPENSUBTITLES_URL", second.toUtf8());
  auto *home = open();
  // SetUp removed each installed add-on, so the board has no source and settles on the empty
  // layout.
  ASSERT_TRUE(waitUntil([&] { return home->pageLayout() == HomeScreen::Layout::Empty; }, 20s));

  waitFor(home->restoreDefaults(), 20s);
  EXPECT_EQ(transportUrls(addons->addons()).size(), 2);
  // Asks the core itself as well, so the check does not rest on the list the service keeps.
  const QStringList installed = transportUrls(waitFor(TavroCore::addonsList()));
  ASSERT_EQ(installed.size(), 2);
  // The installed address may be shorter than the manifest address, so the test asks whether the
  // manifest address begins with it instead of comparing the two for equality.
  EXPECT_TRUE(first.startsWith(installed[0])) << installed[0].toStdString();
  EXPECT_TRUE(second.startsWith(installed[1])) << installed[1].toStdString();
  // The board refreshes and the shelves of the first add-on arrive.
  ASSERT_TRUE(waitUntil([&] { return home->pageLayout() == HomeScreen::Layout::Board; }, 20s));
  EXPECT_FALSE(home->shelfKeys().isEmpty());

  // An empty variable leaves its add-on out.
  for (const QString &url : installed) waitFor(bridge::addonRemove(url));
  qputenv("TAVRO_OPENSUBTITLES_URL", "");
  waitFor(home->restoreDefaults(), 20s);
  const QStringList again = transportUrls(waitFor(TavroCore::addonsList()));
  ASSERT_EQ(again.size(), 1);
  EXPECT_TRUE(first.startsWith(again[0]));
  // Both variables are now empty, so a default restore in a later test of this process would
  // install nothing by accident.
  qputenv("TAVRO_CINEMETA_URL", "");
}

TEST_F(HomeOnRealCore, ShelvesFromAnSdkAddonAndFailedCataloguesCounted) {
  HttpFixtureServer fixture;
  const std::string image = jpeg(32, 48);
  // The manifest is good, so the add-on installs, but each of its three catalogues answers 500.
  // That gives the count of 3 in the strip's text further down.
  fixture.route("GET", "/bad/manifest.json", HttpReply::json(R"({
    "id": "org.tavro.test.failing", "version": "1.0.0", "name": "Failing",
    "resources": ["catalog"], "types": ["movie"],
    "catalogs": [{"type": "movie", "id": "one", "name": "One"}, {"type": "movie", "id": "two", "name": "Two"},
                 {"type": "movie", "id": "three", "name": "Three"}]})"));
  fixture.route("GET", "/bad/catalog/movie/one.json", HttpReply::of(500));
  fixture.route("GET", "/bad/catalog/movie/two.json", HttpReply::of(500));
  fixture.route("GET", "/bad/catalog/movie/three.json", HttpReply::of(500));
  for (int i = 0; i < 25; ++i) {
    fixture.route("GET", "/art/bg/" + std::to_string(i) + ".jpg", HttpReply::of(200, image).withHeader("Content-Type", "image/jpeg"));
    fixture.route("GET", "/art/poster/" + std::to_string(i) + ".jpg", HttpReply::of(200, image).withHeader("Content-Type", "image/jpeg"));
  }
  // Has to be set before the peer is constructed, as the peer takes its artwork base from the
  // environment at that point.
  qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
  SdkPeer peer("main");
  waitFor(addons->install(QString::fromStdString(peer.manifestUrl())), 20s);
  waitFor(addons->install(QString::fromStdString(fixture.url("/bad/manifest.json"))), 20s);

  // Keeps the real fetching ahead, which the second half of this test observes through the
  // fixture's request list.
  auto *home = open(true);
  // Waits for both: the page can show shelves while the refresh is still running, but the number
  // of failures is final only once the board is ready.
  ASSERT_TRUE(waitUntil([&] { return board->status() == BoardStatus::ready && home->pageLayout() == HomeScreen::Layout::Board; }, 30s));
  EXPECT_GE(home->shelfKeys().size(), 2);
  ASSERT_TRUE(home->statusStrip()->isVisible());
  EXPECT_EQ(home->statusStrip()->text(), "3 catalogs did not answer");
  ASSERT_TRUE(home->shownHero());

  // After a step of the rotation the hero after the shown one is fetched ahead of its turn.
  const QList<MetaPreview> candidates = home::heroCandidates(board->rows());
  ASSERT_GE(candidates.size(), 3);
  const QString ahead = QUrl(*candidates[2].background).path();
  // Compares the path alone, because the fixture's address and port are not part of a recorded
  // request path.
  const auto requested = [&](const QString &path) {
    for (const auto &request : fixture.requests()) {
      if (QString::fromStdString(request.path()) == path) return true;
    }
    return false;
  };
  // Without this check the later success could come from a request made before the rotation, for
  // example by a poster on a shelf.
  EXPECT_FALSE(requested(ahead));
  // The hero holds still while its button has the focus, which the page gives it on entry
  // (sooner or later, depending on the machine's load): let the entry land, then take it away.
  testing::detail::spinUntil([&] { return QApplication::focusWidget() == home->heroButton(); }, 2s);
  if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
  // Nine seconds of the manual clock make one step of the rotation, with no real waiting.
  scheduler.advance(9s);
  EXPECT_EQ(home->heroIndex(), 1);
  EXPECT_TRUE(waitUntil([&] { return requested(ahead); }, 10s)) << ahead.toStdString();
  // Decoded at the banner's width, in the shared cache.
  EXPECT_TRUE(waitUntil(
      [&] { return ui::MemoryImageCache::shared().find(*candidates[2].background, home::kHeroPrecacheWidth).has_value(); },
      10s));
}

}  // namespace
}  // namespace tavro
