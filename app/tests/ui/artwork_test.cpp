#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "async/microtask.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "async/worker.h"
#include "ui/artwork/ambient.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/artwork/artwork_pipeline.h"
#include "ui/artwork/lazy_page_gate.h"
#include "ui/artwork/load_queue.h"
#include "ui/artwork/memory_image_cache.h"
#include "ui/scroll/scroll_view.h"

#include <atomic>
#include <memory>

using namespace tavro::ui;
using tavro::Completer;
using tavro::Future;
using tavro::testing::HttpFixtureServer;
using tavro::testing::HttpReply;
using tavro::testing::waitFor;
using tavro::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

std::string encoded(const QImage &image, const char *format, int quality = 85) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return bytes.toStdString();
}

QImage gradient(int w, int h, QColor a = QColor(200, 60, 40), QColor b = QColor(30, 70, 180)) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, a);
  g.setColorAt(1, b);
  p.fillRect(image.rect(), g);
  return image;
}

std::string jpeg(int w, int h) { return encoded(gradient(w, h), "JPEG"); }

QString q(const std::string &s) { return QString::fromStdString(s); }

// The process-wide cache in a folder of this test run, never the user's.
void useTestArtworkFolder() {
  static QTemporaryDir dir;
  static const bool set = [] {
    setArtworkCacheFolder(dir.filePath("artwork"));
    return true;
  }();
  (void)set;
}

template <class T>
std::string errorOf(const Future<T> &future) {
  auto error = future.error();
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return e.what();
  }
}

template <class T>
std::string waitError(const Future<T> &future, std::chrono::milliseconds limit = 10s) {
  waitUntil([&] { return future.isReady(); }, limit);
  return errorOf(future);
}

// ---------------------------------------------------------------- LoadQueue

struct QueueHarness {
  ManualScheduler clock;
  LoadQueue queue{4, &clock};
  std::vector<Completer<void>> jobs;
  std::vector<int> started;
  int changes = 0;
  QueueHarness() { QObject::connect(&queue, &LoadQueue::changed, [this] { ++changes; }); }

  std::shared_ptr<LoadTicket> add(int id, std::function<bool()> canStart = [] { return true; },
                                  std::function<bool()> visible = [] { return true; }) {
    return queue.schedule(
        [this, id] {
          started.push_back(id);
          jobs.emplace_back();
          return jobs.back().future();
        },
        std::move(canStart), std::move(visible));
  }
  void advance(std::chrono::milliseconds by) {
    tavro::drainMicrotasks();
    clock.advance(by);
    tavro::drainMicrotasks();
  }
};

TEST(LoadQueue, FiveStartableTicketsStartFourThenOneAfterAFinish) {
  QueueHarness h;
  for (int i = 0; i < 5; ++i) h.add(i);
  EXPECT_TRUE(h.started.empty()) << "jobs never run inside schedule";
  h.advance(15ms);
  EXPECT_TRUE(h.started.empty());
  h.advance(1ms);
  EXPECT_EQ(h.started, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(h.clock.pending(), 0u) << "no re-check while every slot is taken";
  h.jobs[0].complete();
  h.advance(15ms);
  EXPECT_EQ(h.started.size(), 4u);
  h.advance(1ms);
  EXPECT_EQ(h.started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(h.queue.running(), 4);
}

TEST(LoadQueue, BlockedOlderTicketStaysFirstInLine) {
  QueueHarness h;
  bool olderMay = false;
  h.add(1, [&] { return olderMay; });
  h.add(2);
  h.advance(16ms);
  EXPECT_EQ(h.started, (std::vector<int>{2}));
  EXPECT_EQ(h.queue.waiting(), 1u);
  olderMay = true;
  h.advance(99ms);
  EXPECT_EQ(h.started.size(), 1u);
  h.advance(1ms);  // the 100 ms re-check
  EXPECT_EQ(h.started, (std::vector<int>{2, 1}));
}

TEST(LoadQueue, RecheckCadenceIsNotBroughtForward) {
  QueueHarness h;
  bool may = false;
  h.add(1, [&] { return may; });
  h.advance(16ms);  // first pump: nothing can start, 100 ms re-check armed
  h.advance(50ms);
  h.add(2, [&] { return may; });  // does not bring the pump forward
  may = true;
  h.advance(49ms);
  EXPECT_TRUE(h.started.empty());
  h.advance(1ms);
  EXPECT_EQ(h.started, (std::vector<int>{1, 2}));
}

TEST(LoadQueue, CancelAndFailures) {
  struct Case {
    const char *name;
    std::function<void(QueueHarness &)> run;
  };
  const std::vector<Case> cases = {
      {"cancel waiting",
       [](QueueHarness &h) {
         auto t = h.add(1);
         t->cancel();
         t->cancel();  // twice: no further effect
         h.advance(200ms);
         EXPECT_TRUE(h.started.empty());
         EXPECT_EQ(h.queue.waiting(), 0u);
         EXPECT_TRUE(t->cancelled());
       }},
      {"cancel running keeps the slot",
       [](QueueHarness &h) {
         auto t = h.add(1);
         h.advance(16ms);
         t->cancel();
         h.advance(200ms);
         EXPECT_EQ(h.queue.running(), 1);
         h.jobs[0].complete();
         h.advance(16ms);
         EXPECT_EQ(h.queue.running(), 0);
       }},
      {"a throwing job frees its slot",
       [](QueueHarness &h) {
         h.queue.schedule([]() -> Future<void> { throw std::runtime_error("boom"); }, [] { return true; },
                          [] { return true; });
         h.add(2);
         h.advance(16ms);
         EXPECT_EQ(h.started, (std::vector<int>{2}));
         h.advance(16ms);
         EXPECT_EQ(h.queue.running(), 1);
       }},
      {"a failing job frees its slot",
       [](QueueHarness &h) {
         h.add(1);
         h.advance(16ms);
         h.jobs[0].completeError(std::make_exception_ptr(std::runtime_error("x")));
         h.advance(16ms);
         EXPECT_EQ(h.queue.running(), 0);
       }},
      {"busy cases",
       [](QueueHarness &h) {
         EXPECT_FALSE(h.queue.busy());
         bool scrolling = true;
         h.add(1, [&] { return !scrolling; }, [] { return true; });
         h.advance(16ms);
         EXPECT_TRUE(h.queue.busy()) << "a visible ticket waits while scrolling";
         h.add(2, [] { return false; }, [] { return false; });
         scrolling = false;
         h.advance(100ms);
         EXPECT_TRUE(h.queue.busy()) << "a job runs";
         h.jobs[0].complete();
         h.advance(16ms);
         EXPECT_EQ(h.queue.running(), 0);
         EXPECT_FALSE(h.queue.busy()) << "only an off-screen ticket waits";
       }},
      {"listeners told after a change only",
       [](QueueHarness &h) {
         h.add(1, [] { return false; }, [] { return false; });
         h.advance(16ms);
         const int after = h.changes;
         EXPECT_GE(after, 1);
         h.advance(300ms);  // re-checks that change nothing
         EXPECT_EQ(h.changes, after);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QueueHarness h;
    c.run(h);
  }
}

TEST(LoadQueue, ProcessWideQueues) {
  EXPECT_EQ(&artworkLoads(), &artworkLoads());
  EXPECT_EQ(artworkLoads().concurrency(), 4);
  EXPECT_EQ(artworkFallbackLoads().concurrency(), 3);
}

// ---------------------------------------------------------------- ArtworkCache

class ArtworkCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString folder() const { return dir.filePath("artwork"); }
  std::unique_ptr<ArtworkCache> make(ArtworkCacheLimits limits = {}, ArtworkCache::Clock clock = {}) {
    return std::make_unique<ArtworkCache>(folder(), limits, std::move(clock));
  }
  QTemporaryDir dir;
  HttpFixtureServer server;
};

TEST_F(ArtworkCacheTest, DefaultsAreThePlannedLimits) {
  const ArtworkCacheLimits d;
  EXPECT_EQ(d.connect, 5s);
  EXPECT_EQ(d.headers, 11s);
  EXPECT_EQ(d.idle, 6s);
  EXPECT_EQ(d.maxEntries, 200);
  EXPECT_EQ(d.maxAge, std::chrono::hours(24 * 30));
  EXPECT_EQ(d.maxDownloads, 10);
  useTestArtworkFolder();
  EXPECT_EQ(&artworkCacheManager(), &artworkCacheManager());
  EXPECT_TRUE(ArtworkCache::defaultFolder().endsWith("/artwork"));
  EXPECT_EQ(ArtworkCache::defaultFolder(QString("/p")), QString("/p/temp/artwork"));
}

TEST_F(ArtworkCacheTest, GuardsFailSlowServersOnTime) {
  ArtworkCacheLimits limits;
  limits.connect = 2s;
  limits.headers = 600ms;
  limits.idle = 400ms;
  auto cache = make(limits);
  server.route("GET", "/stall.jpg", HttpReply::of(200, jpeg(300, 300)).withStallAfter(100));
  server.route("GET", "/hang.jpg", HttpReply::hanging());
  EXPECT_EQ(waitError(cache->file(q(server.url("/stall.jpg")))), "artwork download stalled");
  EXPECT_EQ(waitError(cache->file(q(server.url("/hang.jpg")))), "artwork response timed out");
  EXPECT_EQ(cache->entryCount(), 0);
}

TEST_F(ArtworkCacheTest, BadInputFailsAndCachesNothing) {
  auto cache = make();
  server.route("GET", "/missing.jpg", HttpReply::of(404));
  server.route("GET", "/broken.jpg", HttpReply::of(500, "oops"));
  server.route("GET", "/page.jpg", HttpReply::of(200, "<html>login</html>"));
  for (const QString &url : {QString("file:///etc/passwd"), QString("data:image/png;base64,AAAA"), QString("qrc:/x.png"),
                            QString(""), QString("ftp://127.0.0.1/x.jpg")}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_EQ(waitError(cache->file(url)), "artwork address is not http(s)");
  }
  EXPECT_EQ(waitError(cache->file(q(server.url("/missing.jpg")))), "artwork download failed: HTTP 404");
  EXPECT_EQ(waitError(cache->file(q(server.url("/broken.jpg")))), "artwork download failed: HTTP 500");
  EXPECT_EQ(waitError(cache->file(q(server.url("/page.jpg")))), "artwork is not an image");
  EXPECT_EQ(cache->entryCount(), 0);
  waitFor(cache->flush());
  const auto files = QDir(folder()).entryList(QDir::Files);
  EXPECT_TRUE(files.isEmpty() || files == QStringList{"index.json"}) << files.join(",").toStdString();
}

TEST_F(ArtworkCacheTest, SharedDownloadsAndPersistenceAcrossObjects) {
  server.route("GET", "/p.jpg", HttpReply::of(200, jpeg(120, 180)).withDelay(100ms));
  const QString url = q(server.url("/p.jpg"));
  {
    auto cache = make();
    auto a = cache->file(url);
    auto b = cache->file(url);
    const QString pa = waitFor(a), pb = waitFor(b);
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(QFileInfo(pa).fileName(), ArtworkCache::keyOf(url));
    EXPECT_EQ(ArtworkCache::keyOf(url).size(), 64);
    EXPECT_EQ(server.requestCount(), 1u);
    waitFor(cache->flush());
  }
  const auto perms = QFile::permissions(folder());
  EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  EXPECT_EQ(int(perms & 0x77), 0) << "nothing for group or others";
  auto again = make();
  EXPECT_FALSE(waitFor(again->file(url)).isEmpty());
  EXPECT_EQ(server.requestCount(), 1u) << "a new cache object on the same folder makes no request";

  // An unreadable index and a foreign file: rebuilt from the files, never fatal.
  again.reset();
  QFile index(QDir(folder()).filePath("index.json"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("{not json");
  index.close();
  QFile foreign(QDir(folder()).filePath("notes.txt"));
  ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
  foreign.close();
  auto rebuilt = make();
  EXPECT_FALSE(waitFor(rebuilt->file(url)).isEmpty());
  EXPECT_TRUE(rebuilt->contains(url));
}

TEST_F(ArtworkCacheTest, StaleEntryIsServedAndRefreshedWithETag) {
  std::atomic<int> hits = 0;
  server.route("GET", "/e.jpg", [&](const tavro::testing::RecordedRequest &req) {
    ++hits;
    if (req.header("if-none-match") == "\"v1\"") return HttpReply::of(304).withHeader("ETag", "\"v1\"");
    return HttpReply::of(200, jpeg(50, 50)).withHeader("ETag", "\"v1\"").withHeader("Cache-Control", "max-age=0");
  });
  auto cache = make();
  const QString url = q(server.url("/e.jpg"));
  waitFor(cache->file(url));
  EXPECT_FALSE(waitFor(cache->file(url)).isEmpty()) << "served from disk while refreshing";
  waitUntil([&] { return server.requestCount() == 2; });
  EXPECT_EQ(server.requests().at(1).header("if-none-match"), "\"v1\"");
}

TEST_F(ArtworkCacheTest, EvictsLeastRecentlyUsedAndOldEntries) {
  qint64 t = QDateTime::currentMSecsSinceEpoch();
  auto clock = [&t] { return t; };
  for (const char *p : {"/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg"}) server.route("GET", p, HttpReply::of(200, jpeg(40, 60)));
  ArtworkCacheLimits limits;
  limits.maxEntries = 3;
  auto cache = make(limits, clock);
  auto url = [&](const char *p) { return q(server.url(p)); };
  for (const char *p : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
    waitFor(cache->file(url(p)));
    t += 1000;
  }
  waitFor(cache->file(url("/a.jpg")));  // a is used again: b is now the oldest
  t += 1000;
  waitFor(cache->file(url("/d.jpg")));
  EXPECT_EQ(cache->entryCount(), 3);
  EXPECT_FALSE(cache->contains(url("/b.jpg")));
  EXPECT_TRUE(cache->contains(url("/a.jpg")));
  waitFor(cache->flush());
  EXPECT_FALSE(QFile::exists(QDir(folder()).filePath(ArtworkCache::keyOf(url("/b.jpg")))));
  cache.reset();

  // 31 days later every entry is gone, files included.
  t += 31LL * 24 * 3600 * 1000;
  auto later = make(limits, clock);
  EXPECT_EQ(later->entryCount(), 0);
  const auto before = server.requestCount();
  waitFor(later->file(url("/a.jpg")));
  EXPECT_EQ(server.requestCount(), before + 1);
}

TEST_F(ArtworkCacheTest, AtMostTenDownloadsInFlight) {
  // Two servers: the network keeps 6 connections per host, so one host alone
  // would hide the cache's own limit.
  HttpFixtureServer other;
  auto serverOf = [&](int i) -> HttpFixtureServer & { return i < 6 ? server : other; };
  for (int i = 0; i < 11; ++i) {
    serverOf(i).route("GET", "/slow" + std::to_string(i) + ".jpg", HttpReply::of(200, jpeg(20, 20)).withDelay(1500ms));
  }
  auto cache = make();
  std::vector<Future<QString>> files;
  for (int i = 0; i < 11; ++i) files.push_back(cache->file(q(serverOf(i).url("/slow" + std::to_string(i) + ".jpg"))));
  EXPECT_EQ(cache->downloadsInFlight(), 10);
  auto seen = [&] { return server.requestCount() + other.requestCount(); };
  waitUntil([&] { return seen() >= 10; });
  tavro::testing::detail::spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(seen(), 10u) << "the eleventh waits for a free download";
  for (auto &f : files) waitFor(f, 15s);
  EXPECT_EQ(seen(), 11u);
}

TEST_F(ArtworkCacheTest, CachedFileThatFailsToDecodeIsFetchedAgain) {
  server.route("GET", "/x.jpg", HttpReply::of(200, jpeg(80, 120)));
  auto cache = make();
  MemoryImageCache memory;
  const QString url = q(server.url("/x.jpg"));
  const QString path = waitFor(cache->file(url));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("garbage");
  file.close();
  auto failed = loadArtworkImage(url, 40, cache.get(), &memory);
  EXPECT_FALSE(waitError(failed).empty());
  EXPECT_FALSE(cache->contains(url));
  const QImage image = waitFor(loadArtworkImage(url, 40, cache.get(), &memory));
  EXPECT_EQ(image.size(), QSize(40, 60));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_TRUE(memory.find(url, 40).has_value());
}

// ---------------------------------------------------------------- decoding

TEST(ArtworkDecoder, DecodesOffTheUiThreadAtTheWantedWidth) {
  QThread *worker = nullptr;
  auto future = tavro::runOnWorker(
      [&worker] {
        worker = QThread::currentThread();
        return 0;
      },
      ArtworkDecoder::pool());
  waitFor(future);
  EXPECT_NE(worker, QThread::currentThread());

  const QByteArray poster = QByteArray::fromStdString(jpeg(580, 859));
  const QImage scaled = waitFor(ArtworkDecoder::decodeBytes(poster, 167));
  EXPECT_EQ(scaled.size(), QSize(167, 247));
  EXPECT_EQ(scaled.format(), QImage::Format_RGB32);

  const QImage small = waitFor(ArtworkDecoder::decodeBytes(QByteArray::fromStdString(jpeg(100, 150)), 300));
  EXPECT_EQ(small.size(), QSize(100, 150)) << "never enlarged";

  QImage alpha(64, 32, QImage::Format_ARGB32);
  alpha.fill(QColor(10, 200, 10, 100));
  const QImage png = waitFor(ArtworkDecoder::decodeBytes(QByteArray::fromStdString(encoded(alpha, "PNG")), 32));
  EXPECT_EQ(png.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(png.size(), QSize(32, 16));

  const QImage webp = waitFor(ArtworkDecoder::decodeBytes(QByteArray::fromStdString(encoded(gradient(64, 64), "WEBP")), 32));
  EXPECT_EQ(webp.size(), QSize(32, 32));

  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="red"/></svg>)";
  EXPECT_EQ(waitFor(ArtworkDecoder::decodeBytes(svg, 100)).size(), QSize(100, 50));

  EXPECT_FALSE(waitError(ArtworkDecoder::decodeBytes("not an image", 100)).empty());
}

TEST(MemoryImageCache, LeastRecentlyUsedByCountAndBytes) {
  MemoryImageCache cache(3, 1 << 20);
  QImage img(10, 10, QImage::Format_RGB32);
  cache.insert("a", 10, img);
  cache.insert("b", 10, img);
  cache.insert("c", 10, img);
  EXPECT_TRUE(cache.find("a", 10));
  cache.insert("d", 10, img);
  EXPECT_FALSE(cache.find("b", 10));
  EXPECT_TRUE(cache.find("a", 10));
  EXPECT_FALSE(cache.find("a", 20)) << "the decode width is part of the key";
  cache.insert("big", 10, QImage(600, 600, QImage::Format_RGB32));  // 1.4 MB alone
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.bytes(), 0);
}

// ---------------------------------------------------------------- ambient

std::optional<QColor> dominantOf(const std::vector<QColor> &pixels) {
  std::vector<unsigned char> bytes;
  for (const auto &c : pixels) bytes.insert(bytes.end(), {uchar(c.red()), uchar(c.green()), uchar(c.blue()), uchar(c.alpha())});
  return Ambient::dominant(bytes.data(), bytes.size(), int(pixels.size()), 1);
}

TEST(Ambient, DominantColourRule) {
  EXPECT_FALSE(dominantOf({QColor(128, 128, 128), QColor(0, 0, 0), QColor(255, 255, 255)}));
  // Equal weight in the red (0°) and green (120°) buckets: the lower one wins.
  EXPECT_EQ(dominantOf({QColor(100, 200, 100), QColor(200, 100, 100)}), QColor(200, 100, 100));
  // Equal weights, hues 0° and 15°: green averages 112.5 and rounds away from zero.
  EXPECT_EQ(dominantOf({QColor(200, 100, 100), QColor(200, 125, 100)}), QColor(200, 113, 100));
  // Transparent samples are skipped.
  EXPECT_FALSE(dominantOf({QColor(200, 100, 100, 20)}));
}

TEST(Ambient, SharedExtractionAndNoColourForGrey) {
  QTemporaryDir dir;
  HttpFixtureServer server;
  ArtworkCache cache(dir.filePath("a"));
  Ambient::clearCacheForTests();
  QImage red = gradient(200, 300, QColor(180, 40, 40), QColor(150, 30, 30));
  server.route("GET", "/red.png", HttpReply::of(200, encoded(red, "PNG")).withDelay(100ms));
  QImage grey(50, 50, QImage::Format_RGB32);
  grey.fill(QColor(120, 120, 120));
  server.route("GET", "/grey.png", HttpReply::of(200, encoded(grey, "PNG")));
  const QString url = q(server.url("/red.png"));
  auto a = Ambient::of(url, &cache);
  auto b = Ambient::of(url, &cache);
  const auto ca = waitFor(a), cb = waitFor(b);
  ASSERT_TRUE(ca.has_value());
  EXPECT_EQ(ca, cb);
  EXPECT_GT(ca->red(), 140);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(waitFor(Ambient::of(url, &cache)), ca);
  EXPECT_EQ(server.requestCount(), 1u) << "colours are cached";

  const QString greyUrl = q(server.url("/grey.png"));
  EXPECT_FALSE(waitFor(Ambient::of(greyUrl, &cache)).has_value());
  EXPECT_FALSE(waitFor(Ambient::of(greyUrl, &cache)).has_value());
  EXPECT_EQ(server.requestCount(), 3u) << "no colour is not cached";
  EXPECT_FALSE(waitFor(Ambient::of("file:///etc/hosts", &cache)).has_value());
}

// ---------------------------------------------------------------- lazy page gate

class LazyPageGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = new ScrollView(Qt::Vertical);
    view->resize(400, 500);
    auto *content = new QWidget;
    content->setMinimumHeight(3000);
    view->setContent(content);
    view->show();
    QApplication::processEvents();
    queue = std::make_unique<LoadQueue>(4, &clock);
  }
  void TearDown() override { delete view; }
  void advance(std::chrono::milliseconds by) {
    for (auto step = 0ms; step < by; step += 10ms) {
      tavro::drainMicrotasks();
      clock.advance(10ms);
    }
  }
  ManualScheduler clock;
  ScrollView *view = nullptr;
  std::unique_ptr<LoadQueue> queue;
  int loads = 0;
  bool canLoad = true;
};

TEST_F(LazyPageGateTest, IdleQueueAsksAbout180msAfterTheLastScroll) {
  LazyPageGate gate([this] { return canLoad; }, [this] { ++loads; }, view, queue.get(), &clock);
  advance(500ms);
  EXPECT_EQ(loads, 0) << "far from the end";
  view->jumpTo(view->maxExtent() - 300);
  advance(170ms);
  view->jumpTo(view->maxExtent() - 200);  // another scroll change restarts the wait
  advance(170ms);
  EXPECT_EQ(loads, 0);
  advance(20ms);
  EXPECT_EQ(loads, 1);
}

TEST_F(LazyPageGateTest, BusyQueuePostponesFiveTimesThenAsks) {
  queue->schedule([] { return Future<void>(); }, [] { return false; }, [] { return true; });  // always busy
  view->jumpTo(view->maxExtent());
  LazyPageGate gate([this] { return canLoad; }, [this] { ++loads; }, view, queue.get(), &clock);
  advance(5 * 180ms + 100ms);
  EXPECT_EQ(loads, 0);
  advance(180ms);
  EXPECT_EQ(loads, 1) << "the sixth check asks";
}

TEST_F(LazyPageGateTest, CannotLoadResetsTheBusyCount) {
  queue->schedule([] { return Future<void>(); }, [] { return false; }, [] { return true; });
  view->jumpTo(view->maxExtent());
  LazyPageGate gate([this] { return canLoad; }, [this] { ++loads; }, view, queue.get(), &clock);
  advance(4 * 180ms + 50ms);  // four postponed checks
  canLoad = false;
  advance(180ms);  // this check resets the count
  canLoad = true;
  gate.schedule();
  advance(5 * 180ms + 50ms);
  EXPECT_EQ(loads, 0) << "five postponements again";
  advance(180ms);
  EXPECT_EQ(loads, 1);
  gate.dispose();
  view->jumpTo(0);
  view->jumpTo(view->maxExtent());
  advance(2s);
  EXPECT_EQ(loads, 1);
}

}  // namespace
