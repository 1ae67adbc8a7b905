// The hero banner, glass panels and a shimmering loading page: the repaint of a
// composed hero, the composition itself (a worker's job), a glass panel over a
// 1080p picture, and the UI-thread cost of one shimmer frame.
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "async/microtask.h"
#include "bench_main.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/widgets/glass_panel.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/skeleton.h"

#include <chrono>

using namespace tavro;
using namespace tavro::ui;

namespace {

QByteArray fixture(const char *name) {
  QFile file(QString(TAVRO_ARTWORK_FIXTURES) + "/" + name);
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing bench fixture %s", name);
  return file.readAll();
}

// The backdrop's server and the artwork folder, one for the whole program: the
// artwork cache keeps the folder it was first given, so a folder of each hero's
// own would be gone by the next hero's load, and its backdrop would never arrive.
struct BackdropServer {
  QTemporaryDir dir;
  tavro::testing::HttpFixtureServer server;
  BackdropServer() {
    setArtworkCacheFolder(dir.filePath("artwork"));
    server.route("GET", "/backdrop.jpg", tavro::testing::HttpReply::of(200, fixture("backdrop.jpg").toStdString()));
  }
};

BackdropServer &backdropServer() {
  static auto *shared = new BackdropServer;
  return *shared;
}

// A shown 1500 × 430 hero whose backdrop has been composed and faded in.
struct ComposedHero {
  LibraryService library{LibraryOps{}};
  QWidget window;
  HeroBanner *hero = nullptr;
  bool composed = false;
  ComposedHero() {
    MetaPreview preview;
    preview.id = "tt1";
    preview.name = "A Long Evening at the Harbour";
    preview.background = QString::fromStdString(backdropServer().server.url("/backdrop.jpg"));
    preview.description = "Two old friends meet again on the night the harbour closes for good.";
    preview.releaseInfo = "2022";
    preview.imdbRating = "7.4";
    preview.genres = {"Drama", "Comedy", "Romance"};
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    hero = new HeroBanner(preview, {}, &library);
    layout->addWidget(hero);
    layout->addStretch();
    window.resize(1500, 600);
    window.show();
    composed = tavro::testing::waitUntil([this] { return hero->hasImageComposite(); }, std::chrono::seconds(10));
    tavro::testing::detail::spinUntil([] { return false; }, std::chrono::milliseconds(HeroBanner::kFadeMs + 50));
  }
};

// Target: ≤ 1 ms.
void BM_HeroRepaintComposed(benchmark::State &state) {
  ComposedHero composed;
  if (!composed.composed) {
    state.SkipWithError("the backdrop never arrived");
    return;
  }
  QImage target(composed.hero->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    composed.hero->render(&target);
  }
  state.counters["height"] = composed.hero->height();
}
BENCHMARK(BM_HeroRepaintComposed)->Unit(benchmark::kMicrosecond);

// A worker's job when the backdrop arrives. Target: ≤ 15 ms.
void BM_HeroComposeBackdrop(benchmark::State &state) {
  QImage decoded = QImage::fromData(fixture("backdrop.jpg"))
                       .scaledToWidth(HeroBanner::kDecodeWidth, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
  for (auto _ : state) {
    QImage out = HeroBanner::composeBackdrop(decoded, QSize(1500, 430));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HeroComposeBackdrop)->Unit(benchmark::kMillisecond);

// A 1080p frame that changes on every repaint when `moving`.
class FrameSource : public QWidget, public BackdropSource {
 public:
  explicit FrameSource(bool moving) : moving_(moving) {
    frame_ = QImage::fromData(fixture("backdrop.jpg")).convertToFormat(QImage::Format_RGB32);
    setFixedSize(frame_.size());
  }
  bool paintBackdrop(QPainter &painter, const QRectF &target, const QRect &region) override {
    painter.drawImage(target, frame_, QRectF(region));
    return true;
  }
  quint64 backdropStamp() const override { return moving_ ? ++stamp_ : stamp_; }

 protected:
  void paintEvent(QPaintEvent *) override {}

 private:
  bool moving_;
  QImage frame_;
  mutable quint64 stamp_ = 1;
};

// Arg 0: a still frame (the cached blur), 1: a new frame every repaint, 2: reduce effects.
// Targets: ≤ 1.5 ms with blur, ≤ 0.1 ms with reduce effects.
void BM_GlassPanelRepaint(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  SettingsService::reduceEffects = mode == 2;
  FrameSource source(mode == 1);
  auto *panel = new GlassPanel(nullptr, {.borderRadius = 18}, &source);
  panel->setGeometry(660, 880, 600, 120);
  source.show();
  QApplication::processEvents();
  QImage target(panel->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    panel->render(&target);
  }
  SettingsService::reduceEffects = false;
}
BENCHMARK(BM_GlassPanelRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Active timers of `root` and everything under it.
int timersUnder(QObject *root) {
  auto *dispatcher = QAbstractEventDispatcher::instance();
  int n = static_cast<int>(dispatcher->registeredTimers(root).size());
  for (QObject *child : root->findChildren<QObject *>()) n += static_cast<int>(dispatcher->registeredTimers(child).size());
  return n;
}

// One frame of a loading home page: the hero skeleton and four shelf skeletons
// repainted at a new clock value. Target: ≤ 4 ms, exactly one timer.
void BM_LoadingPageFrame(benchmark::State &state) {
  QWidget page;
  auto *layout = new QVBoxLayout(&page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new HeroSkeleton);
  for (int i = 0; i < 4; ++i) layout->addWidget(new ShelfSkeleton);
  layout->addStretch();
  page.resize(1500, 1700);
  page.show();
  QApplication::processEvents();
  ShimmerClock &clock = ShimmerClock::instance();
  for (auto _ : state) {
    // Let the clock move on so every frame redraws its sprites.
    state.PauseTiming();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 2) {
    }
    state.ResumeTiming();
    // A frame: the clock's tick and the repaint it asks for.
    clock.tick();
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QApplication::sendPostedEvents(&page, QEvent::UpdateRequest);
  }
  state.counters["timers"] = timersUnder(&page) + timersUnder(&clock) +
                             static_cast<int>(QAbstractEventDispatcher::instance()->registeredTimers(
                                                  const_cast<QTimer *>(&clock.timer())).size());
}
BENCHMARK(BM_LoadingPageFrame)->Unit(benchmark::kMillisecond);

}  // namespace

TAVRO_UI_BENCH_MAIN()
