// The title page's first content paint: from the moment the fast metadata
// reaches the client to the first paint of the header (with an empty sources
// section and the artwork still loading), offscreen over the fake core.
#include "bridge/core_lib.h"
#include "fake_core_control.h"
#include "features/details/details_header.h"
#include "features/details/details_screen.h"
#include "l10n/l10n.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace tavro {
namespace {

using testing::FakeCoreControl;
using testing::okString;
using wire::Op;

// Notes the first paint of the watched widget.
class PaintSpy : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

void spinUntil(const std::function<bool()> &done) {
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_FirstContentPaintAfterFastMetadata(benchmark::State &state) {
  // Artwork that never arrives: the page must not wait for it.
  testing::HttpFixtureServer artwork;
  artwork.route("GET", "/slow.png", testing::HttpReply::hanging());
  const std::string art = artwork.url("/slow.png");
  const std::string meta = R"({"id":"tt1","type":"movie","name":"Benchmark Film","poster":")" + art +
                           R"(","background":")" + art +
                           R"(","releaseInfo":"2020","runtime":"101 min","imdbRating":"7.1",)"
                           R"("genres":["Drama","Comedy"],"cast":["A","B","C"],"description":"Text.",)"
                           R"("trailers":[{"source":"abc"}],"videos":[]})";
  FakeCoreControl fake(FakeCoreControl::defaultDir());
  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(u"en"));
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  window.resize(1400, 900);
  window.show();
  for (auto _ : state) {
    fake.reset();
    fake.hold(Op::getMeta);  // the fast form, answered below
    fake.hold(Op::getMeta);  // the full form never comes
    fake.script(Op::metaProgress, {FakeCoreControl::reply(okString("[]"))});
    fake.script(Op::continueWatching, {FakeCoreControl::reply(okString("[]"))});
    fake.script(Op::libraryList, {FakeCoreControl::reply(okString("[]"))});
    fake.script(Op::libraryContains, {FakeCoreControl::reply({0, 0})});
    auto *page = new DetailsScreen("movie", "tt1", std::nullopt, &window);
    layout->addWidget(page);
    spinUntil([&] { return fake.callCount() >= 4; });
    QCoreApplication::processEvents();
    auto *header = page->findChild<details::DetailsHeader *>();
    PaintSpy spy;
    header->installEventFilter(&spy);
    int fastCall = -1;
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::getMeta)) {
        fastCall = i;
        break;
      }
    }
    QElapsedTimer clock;
    clock.start();
    fake.post(fake.callPort(fastCall), okString(meta));
    spinUntil([&] { return spy.painted; });
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!spy.painted || !page->showsContent()) state.SkipWithError("the content did not paint");
    header->removeEventFilter(&spy);
    delete page;
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_FirstContentPaintAfterFastMetadata)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace tavro

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tavro::ui::buildTavroTheme();
  QTemporaryDir folder;
  tavro::ui::setArtworkCacheFolder(folder.filePath("artwork"));
  qputenv("TAVRO_CORE_LIB_DIR", QByteArray::fromStdString(tavro::testing::FakeCoreControl::defaultDir()));
  tavro::CoreLib::instance().init().then([] {}, [](std::exception_ptr) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
