/*
 * Runs artwork elements against a local HTTP server and checks when they load, which address they
 * end up showing and what they paint. A test registers any special replies, places elements in the
 * shelf or loose on the page, shows the window, and then waits on phases and request counts.
 * Limits, caches, the load queue and the decoder pool are shared by the whole process, so the
 * fixture resets the limits, tags each address with a test number and drains pending work before
 * the next test.
 */
#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QThreadPool>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "async/microtask.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/artwork/load_queue.h"
#include "ui/artwork/memory_image_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/queued_artwork.h"

#include <atomic>
#include <optional>

using namespace tavro::ui;
using tavro::Future;
using tavro::testing::HttpFixtureServer;
using tavro::testing::HttpReply;
using tavro::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Encodes a plain 60 × 90 JPEG in memory. Its 2:3 shape matches the 100 × 150 slots, so Cover has
// nothing to crop.
std::string posterJpeg(QColor colour = QColor(180, 60, 40)) {
  QImage image(60, 90, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

// The function statics make this take effect on the first call only. The directory then lives
// until the process exits, so the tests share one disk folder.
void useQueuedArtworkFolder() {
  static QTemporaryDir dir;
  static const bool set = [] {
    setArtworkCacheFolder(dir.filePath("artwork"));
    return true;
  }();
  (void)set;
}

// The condition never holds, so this wait ends only when its time is up. It suits checks that
// something does not happen.
void spin(std::chrono::milliseconds ms) { tavro::testing::detail::spinUntil([] { return false; }, ms); }

// Gives a lookup result that is ready at once; a default-constructed Future stands for one that
// never answers.
Future<std::optional<QString>> answer(std::optional<QString> value) {
  return Future<std::optional<QString>>::ready(std::move(value));
}

// A 800 × 600 window: a vertical page whose content holds a horizontal shelf at
// `shelfTop` with ten 100 × 150 slots, and a loose slot far below.
class ArtworkPage : public ::testing::Test {
 protected:
  void SetUp() override {
    useQueuedArtworkFolder();
    // The limits are static, so they must be set before a test's elements start loading, and
    // TearDown has to put them back.
    QueuedArtwork::setLimits(4000ms, 300ms);
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new ScrollView(Qt::Vertical);
    layout->addWidget(page);
    content = new QWidget;
    // With a 600 px viewport this leaves 2400 px of scroll range, enough for the jumps and the
    // 1700 px animation.
    content->setFixedHeight(3000);
    page->setContent(content);
    shelf = new ScrollView(Qt::Horizontal, content);
    shelf->setGeometry(0, 100, 500, 160);
    strip = new QWidget;
    strip->setFixedSize(10 * 110, 160);
    shelf->setContent(strip);
    route = new RouteScope(&window, RouteScope::Kind::Page);
    for (int i = 0; i < 10; ++i) server.route("GET", "/p" + std::to_string(i) + ".jpg", HttpReply::of(200, posterJpeg()));
  }
  void TearDown() override {
    QueuedArtwork::setLimits(4000ms, 1000ms);
    // Shared loads outlive their elements: let them finish while the
    // application still runs, so none completes into a torn-down process.
    waitUntil([] { return artworkCacheManager().downloadsInFlight() == 0; }, 10s);
    // The order matters: a finished download can lead to a decode, and a finished decode can post
    // its result to the event loop. Waiting in the reverse order could miss work that an earlier
    // stage still adds.
    ArtworkDecoder::pool()->waitForDone();
    spin(50ms);
    tavro::drainMicrotasks();
  }

  // Unique to this test: a later test's server can get the same port, and must
  // not find this test's images in the shared caches.
  QString url(const std::string &path) {
    return QString::fromStdString(server.url(path + "?test=" + std::to_string(testNumber)));
  }
  // Slots are 110 px apart and 100 px wide, so slot 4 covers x 440 to 540 and straddles the
  // shelf's right edge at 500. Qt leaves a child hidden when it is added to a visible parent, so
  // an element made after show() needs its own show().
  QueuedArtwork *inShelf(int slot, QString address, ArtworkOptions options = {}) {
    auto *art = appImage(std::move(address), ArtworkFit::Cover, std::move(options));
    art->setParent(strip);
    art->setGeometry(slot * 110, 0, 100, 150);
    return art;
  }
  // At x 600 the element clears the 500 px shelf. Its parent is the page content, so only page
  // scrolling moves it.
  QueuedArtwork *loose(int y, QString address, ArtworkOptions options = {}) {
    auto *art = appImage(std::move(address), ArtworkFit::Cover, std::move(options));
    art->setParent(content);
    art->setGeometry(600, y, 100, 150);
    return art;
  }
  void show() {
    window.show();
    QApplication::processEvents();
  }
  bool loaded(QueuedArtwork *art) { return art->phase() == QueuedArtwork::Phase::Loaded; }
  bool failed(QueuedArtwork *art) { return art->phase() == QueuedArtwork::Phase::Failed; }
  // Compares paths without the query, so "/p0.jpg" also counts a request sent as "/p0.jpg?test=3".
  std::size_t requestsFor(const std::string &path) {
    std::size_t n = 0;
    for (const auto &r : server.requests()) n += r.path() == path;
    return n;
  }

  // The static counter outlives each fixture object, and googletest builds a new one per test, so
  // every test gets its own number.
  static inline int testsStarted = 0;
  const int testNumber = ++testsStarted;
  // Members are destroyed in reverse order, so the window and its child widgets go before the
  // server they load from.
  HttpFixtureServer server;
  QWidget window;
  ScrollView *page = nullptr;
  QWidget *content = nullptr;
  ScrollView *shelf = nullptr;
  QWidget *strip = nullptr;
  RouteScope *route = nullptr;
};

TEST_F(ArtworkPage, OffScreenLoadsOnlyAfterScrollingStops) {
  auto *art = loose(2000, url("/p0.jpg"));
  show();
  spin(300ms);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(art->isAttached()) << "far outside the page's viewport";
  // Checked at each step of the move (its last step included), not by polling:
  // a loaded machine can miss the short while the element is on screen and moving.
  int stepsOnScreen = 0;
  // Adds up the server's total at each step, so a request seen at any one of them leaves the sum
  // above zero.
  size_t requestsWhileMoving = 0;
  QObject::connect(page, &ScrollView::scrolled, art, [&] {
    if (!page->isScrolling() || !art->isOnScreen()) return;
    ++stepsOnScreen;
    requestsWhileMoving += server.requestCount();
  });
  bool done = false;
  // The slot covers y 2000 to 2150 and the viewport is 600 high, so it comes into view past offset
  // 1400, during the last 300 px of the move.
  page->animateTo(1700, 400, QEasingCurve::Linear, [&](bool) { done = true; });
  waitUntil([&] { return done; });
  // Without a step on screen, the zero below would prove nothing.
  EXPECT_GT(stepsOnScreen, 0);
  EXPECT_EQ(requestsWhileMoving, 0u) << "no load under a moving view";
  waitUntil([&] { return loaded(art); });
  EXPECT_EQ(requestsFor("/p0.jpg"), 1u);
  EXPECT_EQ(art->image().size(), QSize(60, 90));
}

TEST_F(ArtworkPage, VisibleOnlyInsideBothViewportsAndTheWindow) {
  auto *inside = inShelf(0, url("/p0.jpg"));
  auto *pastShelf = inShelf(5, url("/p1.jpg"));  // x 550: beyond the 500 px shelf, inside the window
  auto *edge = inShelf(4, url("/p2.jpg"));       // x 440..540: partly inside
  show();
  EXPECT_TRUE(inside->isOnScreen());
  EXPECT_TRUE(edge->isOnScreen());
  EXPECT_FALSE(pastShelf->isOnScreen());
  EXPECT_TRUE(pastShelf->isAttached()) << "within 250 px: attached but not visible";
  // The cards end at 100 + 150 = 250, so offset 262 puts them 12 px above the viewport.
  page->jumpTo(262);  // the shelf's cards end at page y 250: now above the page viewport
  EXPECT_FALSE(inside->isOnScreen());
  page->jumpTo(100 + 150 - 1);  // one pixel row of the card remains
  EXPECT_TRUE(inside->isOnScreen());
  page->jumpTo(0);
  // Moves slot 5 from x 550 to 450, inside the 500 px shelf, and slot 0 to -100, where its right
  // edge just touches the viewport.
  shelf->jumpTo(100);
  EXPECT_TRUE(pastShelf->isOnScreen());
  EXPECT_FALSE(inside->isOnScreen()) << "scrolled out of the shelf to the left";
  waitUntil([&] { return loaded(pastShelf); });
}

TEST_F(ArtworkPage, SubstituteThatIsAbsentLoadsThePrimary) {
  struct Case {
    const char *name;
    std::function<Future<std::optional<QString>>()> lookup;
  };
  // The first case runs in slot 0, whose own path is also /p0.jpg. That case must stay first, or
  // its lookup would return a different address from the element's.
  const QString primary = url("/p0.jpg");
  const std::vector<Case> cases = {
      {"the primary url", [=] { return answer(primary); }},
      {"empty text", [] { return answer(QString()); }},
      {"nothing", [] { return answer(std::nullopt); }},
      {"nothing within the limit", [] { return Future<std::optional<QString>>(); }},
      {"a throw", []() -> Future<std::optional<QString>> { throw std::runtime_error("lookup broke"); }},
  };
  show();
  int slot = 0;
  // Each case has its own slot and path, which keeps the request counts apart. Five cases fill
  // slots 0 to 4; a sixth would start at x 550, outside the shelf's viewport.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/p" + std::to_string(slot) + ".jpg";
    auto *art = inShelf(slot++, url(path), {.cachedFallbackUrl = c.lookup});
    art->show();
    waitUntil([&] { return loaded(art); });
    EXPECT_EQ(art->shownUrl(), url(path));
    EXPECT_EQ(requestsFor(path), 1u);
  }
}

// The cached substitute is tried before the primary address. Once a substitute was given and
// failed, a failing primary ends in Failed without asking the fallback, unlike in the next test,
// where no substitute is set.
TEST_F(ArtworkPage, FailedSubstituteLoadsPrimaryAndFallbackIsNeverAsked) {
  server.route("GET", "/gone.jpg", HttpReply::of(404));
  server.route("GET", "/dead.jpg", HttpReply::of(500));
  int fallbackAsked = 0;
  auto fallback = [&] {
    ++fallbackAsked;
    return answer(url("/p9.jpg"));
  };
  auto *good = inShelf(0, url("/p0.jpg"), {.cachedFallbackUrl = [&] { return answer(url("/gone.jpg")); },
                                           .fallbackUrl = fallback});
  auto *bad = inShelf(1, url("/dead.jpg"), {.cachedFallbackUrl = [&] { return answer(url("/gone.jpg")); },
                                            .fallbackUrl = fallback});
  show();
  waitUntil([&] { return loaded(good) && failed(bad); });
  EXPECT_EQ(good->shownUrl(), url("/p0.jpg"));
  // Both elements share this counter, so it covers the one that loads and the one that fails.
  EXPECT_EQ(fallbackAsked, 0);
  EXPECT_EQ(requestsFor("/p9.jpg"), 0u);
}

// With no substitute, a failed primary asks for the fallback address. That address gets one try:
// if it fails too, or the lookup throws, the element ends in Failed.
TEST_F(ArtworkPage, FallbackAddressAfterAFailure) {
  server.route("GET", "/dead.jpg", HttpReply::of(500));
  server.route("GET", "/dead2.jpg", HttpReply::of(404));
  auto *rescued = inShelf(0, url("/dead.jpg"), {.fallbackUrl = [&] { return answer(url("/p5.jpg")); }});
  auto *lost = inShelf(1, url("/dead.jpg"), {.fallbackUrl = [&] { return answer(url("/dead2.jpg")); }});
  auto *broken = inShelf(2, url("/dead.jpg"), {.fallbackUrl = []() -> Future<std::optional<QString>> {
                                                 throw std::runtime_error("no");
                                               }});
  // Not http(s): fails without a request, and the fallback is still asked.
  auto *local = inShelf(3, "file:///etc/hosts", {.fallbackUrl = [&] { return answer(url("/p6.jpg")); }});
  show();
  waitUntil([&] { return loaded(rescued) && failed(lost) && failed(broken) && loaded(local); });
  EXPECT_EQ(rescued->shownUrl(), url("/p5.jpg"));
  EXPECT_EQ(local->shownUrl(), url("/p6.jpg"));
  EXPECT_EQ(requestsFor("/dead2.jpg"), 1u);
}

TEST_F(ArtworkPage, SlowServerFreesItsSlotAndStillFadesIn) {
  // Must come before show(). Each slow reply takes 2500 ms, far beyond the 400 ms after which a
  // load gives up its slot while its download goes on.
  QueuedArtwork::setLimits(400ms, 300ms);
  for (int i = 0; i < 4; ++i) {
    server.route("GET", "/slow" + std::to_string(i) + ".jpg", HttpReply::of(200, posterJpeg()).withDelay(2500ms));
  }
  std::vector<QueuedArtwork *> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(inShelf(i, url("/slow" + std::to_string(i) + ".jpg")));
  // Seen as they happen, not by polling, which a loaded machine can delay past
  // the slow answers or past the fade.
  bool slowArrived = false;
  std::optional<qreal> slowOpacityOnArrival;
  for (auto *art : slow) {
    // `art` is captured by value because the loop variable is gone by the time the signal fires.
    QObject::connect(art, &QueuedArtwork::phaseChanged, art, [&, art](QueuedArtwork::Phase phase) {
      if (phase != QueuedArtwork::Phase::Loaded) return;
      slowArrived = true;
      if (art == slow[0]) slowOpacityOnArrival = art->opacity();
    });
  }
  show();
  // The late element is added only once four loads are running, so it has to wait for one of them
  // to give up its slot.
  waitUntil([&] { return artworkLoads().running() == 4; });
  auto *late = inShelf(4, url("/p4.jpg"));
  bool lateFirst = false;
  QObject::connect(late, &QueuedArtwork::phaseChanged, late, [&](QueuedArtwork::Phase phase) {
    // Decided at the moment the late image loads: true only if no slow image has arrived by then.
    if (phase == QueuedArtwork::Phase::Loaded) lateFirst = !slowArrived;
  });
  late->show();
  waitUntil([&] { return loaded(late); }, 8s);
  EXPECT_TRUE(loaded(late));
  EXPECT_TRUE(lateFirst) << "a slot was freed before the slow servers answered";
  waitUntil([&] { return std::all_of(slow.begin(), slow.end(), [&](auto *a) { return loaded(a); }); }, 8s);
  ASSERT_TRUE(slowOpacityOnArrival);
  EXPECT_LT(*slowOpacityOnArrival, 1.0) << "a late image still fades in from its first paint";
}

TEST_F(ArtworkPage, RebuildKeepsOrReplacesTheImage) {
  server.route("GET", "/old.jpg", HttpReply::of(200, posterJpeg(Qt::red)).withDelay(600ms));
  auto *art = inShelf(0, url("/p0.jpg"), {.memCacheWidth = 50});
  show();
  waitUntil([&] { return loaded(art); });
  const qint64 key = art->image().cacheKey();
  // Only the fit changes. The same cache key afterwards shows that the image was kept, not decoded
  // again.
  art->reconfigure(url("/p0.jpg"), ArtworkFit::Contain, {.memCacheWidth = 50});
  EXPECT_TRUE(loaded(art));
  EXPECT_EQ(art->image().cacheKey(), key);

  art->reconfigure(url("/old.jpg"), ArtworkFit::Cover, {.memCacheWidth = 50});
  EXPECT_EQ(art->phase(), QueuedArtwork::Phase::Placeholder);
  // Waits until the server has the request, so the next reconfigure replaces a load under way and
  // not one still queued.
  waitUntil([&] { return requestsFor("/old.jpg") == 1; });
  art->reconfigure(url("/p1.jpg"), ArtworkFit::Cover, {.memCacheWidth = 50});
  waitUntil([&] { return loaded(art); });
  // Longer than the 600 ms reply delay, so a stale result has time to arrive and wrongly replace
  // /p1.jpg.
  spin(900ms);  // the old generation's image arrives meanwhile
  EXPECT_EQ(art->shownUrl(), url("/p1.jpg"));
  EXPECT_EQ(requestsFor("/p0.jpg"), 1u);
}

TEST_F(ArtworkPage, DeletedDuringItsJobChangesNothing) {
  server.route("GET", "/wait.jpg", HttpReply::of(200, posterJpeg()).withDelay(400ms));
  auto *art = inShelf(0, url("/wait.jpg"), {.memCacheWidth = 40});
  show();
  waitUntil([&] { return requestsFor("/wait.jpg") == 1; });
  // The shared load goes on without its element: its image still reaches the memory cache under
  // the address and width 40, and its slot is released.
  delete art;
  waitUntil([&] { return MemoryImageCache::shared().find(url("/wait.jpg"), 40).has_value(); });
  waitUntil([&] { return artworkLoads().running() == 0; });
}

// A picture coming into reach from the memory cache is made on a worker before
// its first paint, with the pixels a paint would have made.
TEST_F(ArtworkPage, PictureInReachIsMadeBeforeItsFirstPaint) {
  // The same address and width let the later elements find the first one's image in the memory
  // cache, so they are Loaded right after show(), without a wait.
  const ArtworkOptions rounded{.memCacheWidth = 100, .cornerRadius = 10};
  auto *first = inShelf(0, url("/p0.jpg"), rounded);
  show();
  waitUntil([&] { return loaded(first); });
  // Past the shelf's right edge but within reach: attached, never painted.
  auto *ahead = inShelf(6, url("/p0.jpg"), rounded);
  ahead->show();
  // Slot 6 starts at x 660, 160 px past the shelf's edge and within the 250 px reach.
  ASSERT_TRUE(ahead->isAttached());
  ASSERT_FALSE(ahead->isOnScreen());
  EXPECT_TRUE(loaded(ahead));
  EXPECT_TRUE(waitUntil([&] { return ahead->isPictureReady(); }));
  // Painted at once, before its worker is back: made by the paint.
  auto *painted = inShelf(1, url("/p0.jpg"), rounded);
  painted->show();
  ASSERT_TRUE(loaded(painted));
  // grab() paints synchronously, and no events run between show() and here, so a worker's result
  // cannot have been delivered yet.
  const QImage drawnNow = painted->grab().toImage();
  EXPECT_EQ(ahead->grab().toImage(), drawnNow);
  // Gone while its picture is being made.
  auto *dropped = inShelf(2, url("/p0.jpg"), rounded);
  dropped->show();
  ASSERT_TRUE(loaded(dropped));
  delete dropped;
  // Lets the worker finish first, then runs the event loop so that a result meant for the deleted
  // element would be delivered before the last check.
  QThreadPool::globalInstance()->waitForDone();
  spin(50ms);
  EXPECT_EQ(painted->grab().toImage(), drawnNow);
}

TEST_F(ArtworkPage, HiddenSectionOrCoveredPageStartsNoLoad) {
  auto *hidden = inShelf(0, url("/p0.jpg"));
  auto *covered = new QWidget;
  auto *coveredLayout = new QVBoxLayout(covered);
  auto *onCovered = appImage(url("/p1.jpg"), ArtworkFit::Cover);
  onCovered->setFixedSize(100, 150);
  coveredLayout->addWidget(onCovered);
  covered->resize(300, 300);
  // The `false` scope keeps its element off screen even though the separate window holding it is
  // shown.
  auto *coveredRoute = new RouteScope(covered, RouteScope::Kind::Page, false);
  (void)coveredRoute;
  shelf->hide();
  show();
  covered->show();
  QApplication::processEvents();
  spin(400ms);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(hidden->isActive());
  EXPECT_FALSE(onCovered->isOnScreen());
  // Showing the shelf is enough to start its element's load, while the covered page still requests
  // nothing.
  shelf->show();
  waitUntil([&] { return loaded(hidden); });
  EXPECT_EQ(requestsFor("/p1.jpg"), 0u);
  // This is a top-level widget with no parent, so the fixture's window does not delete it.
  delete covered;
}

TEST_F(ArtworkPage, PlaceholderAndErrorPainting) {
  server.route("GET", "/dead.jpg", HttpReply::of(500));
  auto *art = inShelf(0, url("/dead.jpg"), {.error = [] { return static_cast<QWidget *>(nullptr); }});
  show();
  waitUntil([&] { return failed(art); });
  const QImage grab = art->grab().toImage();
  // The value is in ARGB order: opaque, with red 18, green 22 and blue 31.
  EXPECT_EQ(grab.pixel(3, 3), 0xFF12161F) << "an error builder returning nothing shows the placeholder";
}

}  // namespace
