// `episode_preview --locale=<tag>` shows an episode's page in a 1600 × 1000
// window over the scriptable fake core, its artwork served on 127.0.0.1 and
// two streams from a stand-in add-on, and prints "episode-preview: ready" once
// the content and its artwork are painted. Focus moves are logged for walks.
#include "bridge/core_lib.h"
#include "fake_core_control.h"
#include "features/episode/episode_hero.h"
#include "features/episode/episode_screen.h"
#include "l10n/l10n.h"
#include "sources_test_support.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/focus_group.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/theme/theme.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace tavro;
using testing::FakeCoreControl;

namespace {

std::string artwork(QSize size, QColor from, QColor to) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.fillRect(image.rect(), gradient);
  p.setPen(QPen(QColor(255, 255, 255, 60), 6));
  for (int x = -size.height(); x < size.width(); x += 90) p.drawLine(x, size.height(), x + size.height(), 0);
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  ui::buildTavroTheme();
  QCommandLineParser parser;
  parser.addOption({"locale", "Interface language.", "tag", "en"});
  parser.process(app);
  QTemporaryDir folder;
  ui::setArtworkCacheFolder(folder.filePath("artwork"));
  qputenv("TAVRO_CORE_LIB_DIR", QByteArray::fromStdString(FakeCoreControl::defaultDir()));
  testing::HttpFixtureServer server;
  server.route("GET", "/backdrop.png",
               testing::HttpReply::of(200, artwork({1600, 900}, QColor(90, 40, 30), QColor(20, 30, 60))));
  server.route("GET", "/thumb.png",
               testing::HttpReply::of(200, artwork({480, 270}, QColor(40, 90, 80), QColor(150, 60, 90))));
  const std::string base = server.url("");
  const std::string meta =
      R"({"id":"tt7","type":"series","name":"Harbour Lights","runtime":"48 min","background":")" + base +
      R"(/backdrop.png","videos":[)"
      R"({"id":"tt7:1:1","season":1,"episode":1,"name":"Arrival","released":"2021-01-12T00:00:00.000Z"},)"
      R"({"id":"tt7:1:2","season":1,"episode":2,"name":"The Lighthouse Keeper's Very Long Night Before the Storm",)"
      R"("released":"2021-02-12T00:00:00.000Z","thumbnail":")" + base + R"(/thumb.png",)"
      R"("overview":"The crew finds the harbour lights dark and the radio silent; someone has to row out before the weather turns, and the only boat left belongs to a man nobody has seen in years."},)"
      R"({"id":"tt7:1:3","season":1,"episode":3,"name":"Undertow","released":"2021-03-12T00:00:00.000Z"}]})";
  FakeCoreControl fake(FakeCoreControl::defaultDir());
  CoreLib::instance().init().then([] {}, [](std::exception_ptr) {});
  fake.reset();
  using testing::okString;
  fake.script(wire::Op::continueWatching,
              {FakeCoreControl::reply(okString(R"([{"videoId":"tt7:1:2","metaId":"tt7","mediaType":"series",)"
                                               R"("positionSecs":1200,"durationSecs":2880,"watched":false,"updatedAt":5}])"))});
  fake.script(wire::Op::libraryList, {FakeCoreControl::reply(okString("[]"))});
  const MetaDetail detail = MetaDetail::fromJson(json::parse(meta));
  testing::StandInCore sources;
  WatchProgress row;
  row.videoId = QStringLiteral("tt7:1:2");
  row.metaId = QStringLiteral("tt7");
  row.positionSecs = 1200;
  row.durationSecs = 2880;

  QWidget window;
  new LocalizationScope(&window, AppLocale::parse(parser.value("locale")));
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(0xFF06070B));
  window.setPalette(palette);
  window.resize(1600, 1000);
  window.move(0, 0);
  ui::Router router;
  router.addRoute({"/details/:type/:id/episode/:vid", ui::Router::Level::Shell, [&](const ui::RouteArgs &args) -> QWidget * {
                     EpisodeOps ops;
                     ops.getMeta = [&detail](const QString &, const QString &, bool) {
                       return Future<MetaDetail>::ready(detail);
                     };
                     ops.metaProgress = [row](const QString &) {
                       return Future<QList<WatchProgress>>::ready(QList<WatchProgress>{row});
                     };
                     ops.artwork.cachedEpisodeArtwork = [](const QString &, const QString &, const QString &) {
                       return Future<std::optional<QString>>::ready(std::nullopt);
                     };
                     ops.artwork.episodeArtwork = ops.artwork.cachedEpisodeArtwork;
                     ops.sources = sources.ops();
                     return new EpisodeScreen(args.param("type"), args.param("id"), args.param("vid"), false, ops);
                   }});
  ui::Router::setInstance(&router);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  // Arrows move focus inside a group, as inside the shell's content area.
  auto *group = new ui::FocusGroup(&window);
  auto *groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupLayout->addWidget(router.view());
  layout->addWidget(group);
  window.show();
  window.activateWindow();
  QObject::connect(&app, &QApplication::focusChanged, &window, [](QWidget *, QWidget *now) {
    std::fprintf(stderr, "episode-preview: focus %s %s\n", now ? now->metaObject()->className() : "none",
                 now ? qPrintable(now->objectName()) : "");
  });
  router.go(ui::episodePath("series", "tt7", "tt7:1:2"));
  bool sent = false;
  auto *poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, &window, [&] {
    auto *page = qobject_cast<EpisodeScreen *>(router.currentPage());
    if (!page || !page->showsContent()) return;
    if (!sent) {
      sent = true;
      sources.resolution.send(testing::groupEvent(testing::streamGroup(
          "http://127.0.0.1:9/harbour", {testing::httpStream("http://127.0.0.1:9/a.mkv", "Harbour.Lights.S01E02.1080p.WEB-DL.x264"),
                                         testing::httpStream("http://127.0.0.1:9/b.mkv", "Harbour.Lights.S01E02.720p.HDTV")})));
      sources.probes.answerAll(true);
    }
    for (auto *art : page->findChildren<ui::QueuedArtwork *>()) {
      if (art->isVisible() && art->phase() == ui::QueuedArtwork::Phase::Placeholder) return;
    }
    poll->stop();
    QTimer::singleShot(900, &window, [] {
      std::fprintf(stderr, "episode-preview: ready\n");
      std::fflush(stderr);
    });
  });
  poll->start(50);
  return app.exec();
}
