// `details_preview --locale=<tag> [--series]` shows a film's (or a series') title page in a 1600 × 1000
// window over the scriptable fake core, its artwork served on 127.0.0.1, and
// prints "details-preview: ready" once the content and its artwork are painted.
#include "bridge/core_lib.h"
#include "fake_core_control.h"
#include "features/details/details_screen.h"
#include "l10n/l10n.h"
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

// Puts one title page on screen with scripted data, for a person or a script to look at. The main
// function starts the artwork server first, because its address goes into the JSON, then scripts
// the fake core's replies, sets up window and router, and only then navigates. From there a timer
// polls the page until its content and visible artwork are in place, and the result is reported on
// stderr. The pictures are generated here as striped gradients, so no image files are needed.
std::string artwork(QSize size, QColor from, QColor to) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.fillRect(image.rect(), gradient);
  p.setPen(QPen(QColor(255, 255, 255, 60), 6));
  // Each stripe rises to the right by the full image height, so the loop starts at minus the
  // height to cover the left side too. For a 450 by 675 poster the first line runs from (-675,
  // 675) to (0, 0).
  for (int x = -size.height(); x < size.width(); x += 90) p.drawLine(x, size.height(), x + size.height(), 0);
  // Painting is ended before the image is encoded, so the PNG holds the finished drawing.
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
  parser.addOption(QCommandLineOption(QStringLiteral("series"), QStringLiteral("Show a series with its seasons and episodes.")));
  parser.process(app);

  // The folder is new for each run and is removed when main ends, so the artwork cache starts
  // empty and the pictures come from the server.
  QTemporaryDir folder;
  ui::setArtworkCacheFolder(folder.filePath("artwork"));
  // Names the fake core's folder ahead of CoreLib's init() further down; the control object uses
  // the same folder.
  qputenv("TAVRO_CORE_LIB_DIR", QByteArray::fromStdString(FakeCoreControl::defaultDir()));
  testing::HttpFixtureServer server;
  server.route("GET", "/poster.png", testing::HttpReply::of(200, artwork({450, 675}, QColor(30, 60, 120), QColor(200, 120, 40))));
  server.route("GET", "/backdrop.png", testing::HttpReply::of(200, artwork({1600, 900}, QColor(90, 40, 30), QColor(20, 30, 60))));
  const std::string base = server.url("");
  // Adjacent raw strings are merged by the compiler before any + applies, so only the pieces
  // around the server address are joined at run time.
  const std::string meta = R"({"id":"tt0133093","type":"movie","name":"The Long Night Harbour",)"
                           R"("poster":")" + base + R"(/poster.png","background":")" + base + R"(/backdrop.png",)"
                           R"("releaseInfo":"2019","runtime":"128 min","imdbRating":"7.8",)"
                           R"("genres":["Drama","Thriller","Mystery"],)"
                           R"("description":"A harbour pilot finds a ship that should not exist and follows it through one long winter night, while the town he left behind slowly learns what he saw. Quiet, patient and full of weather.",)"
                           R"("cast":["Mara Lind","Theo Vance","Ines Ortega","Paul Achterberg"],)"
                           R"("links":[{"name":"Hanna Roos","category":"Directors","url":"x"},)"
                           R"({"name":"Drama","category":"Genres","url":"stremio:///discover/http%3A%2F%2F127.0.0.1%3A1%2Fmanifest.json/movie/top?genre=Drama"},)"
                           R"({"name":"tt0133093","category":"imdb","url":"https://www.imdb.com/title/tt0133093/"}],)"
                           R"("trailers":[{"source":"abc123"}],"videos":[]})";
  const bool series = parser.isSet("series");
  server.route("GET", "/thumb.png", testing::HttpReply::of(200, artwork({480, 270}, QColor(40, 90, 80), QColor(150, 60, 90))));
  std::string videos;
  const char *names[] = {"Arrival", "The Lighthouse Keeper's Very Long Night Before the Storm", "Undertow"};
  // Dates run from 2021-01-12 to 2021-03-12; the month is written as "0" plus e, which holds for
  // one digit only. Episode 3 gets no thumbnail, so a row without its own picture is on show too.
  // Each entry ends in a comma and relies on another one following it.
  for (int e = 1; e <= 3; ++e) {
    videos += R"({"id":"tt7:1:)" + std::to_string(e) + R"(","season":1,"episode":)" + std::to_string(e) +
              R"(,"name":")" + names[e - 1] + R"(","released":"2021-0)" + std::to_string(e) + R"(-12T00:00:00.000Z",)" +
              R"("overview":"The crew finds the harbour lights dark and the radio silent; someone has to row out.",)" +
              (e == 3 ? std::string() : R"("thumbnail":")" + base + R"(/thumb.png",)") + R"("runtime":"48 min"},)";
  }
  // With 120 episodes the season exceeds one block of a hundred. Episodes 119 and 120 are dated
  // 2999 and so are not yet released.
  for (int e = 1; e <= 120; ++e) {
    const std::string released = e <= 118 ? "2022-05-01T00:00:00.000Z" : "2999-05-01T00:00:00.000Z";
    videos += R"({"id":"tt7:2:)" + std::to_string(e) + R"(","season":2,"episode":)" + std::to_string(e) +
              R"(,"name":"Chapter )" + std::to_string(e) + R"(","released":")" + released + R"("},)";
  }
  // The special in season 0 comes last and has no trailing comma, which closes the list as valid
  // JSON.
  videos += R"({"id":"tt7:0:1","season":0,"episode":1,"name":"Behind the harbour","released":"2021-12-24T00:00:00.000Z"})";
  const std::string seriesMeta = R"({"id":"tt7","type":"series","name":"Harbour Lights",)"
                                 R"("poster":")" + base + R"(/poster.png","background":")" + base + R"(/backdrop.png",)"
                                 R"("releaseInfo":"2021–","imdbRating":"8.1","genres":["Drama"],)"
                                 R"("description":"A small harbour town, its pilots and its long winters.","videos":[)" +
                                 videos + "]}";
  FakeCoreControl fake(FakeCoreControl::defaultDir());
  // Both handlers are empty: the outcome of init() is dropped and the code goes on without waiting
  // for it.
  CoreLib::instance().init().then([] {}, [](std::exception_ptr) {});
  fake.reset();
  using testing::okString;
  const std::string &shown = series ? seriesMeta : meta;
  // The same body is scripted twice, so that a second getMeta call has an answer as well.
  fake.script(wire::Op::getMeta, {FakeCoreControl::reply(okString(shown))});
  fake.script(wire::Op::getMeta, {FakeCoreControl::reply(okString(shown))});
  // For the film, 2400 of 7680 s leaves 5280 s, so the page offers to resume. For the series,
  // episode 1 is watched and episode 2 stands at 1200 s with the later updatedAt, which makes
  // season 1, episode 2 the next one.
  fake.script(wire::Op::metaProgress,
              {FakeCoreControl::reply(okString(
                  series ? R"([{"videoId":"tt7:1:1","metaId":"tt7","season":1,"episode":1,"positionSecs":2880,"durationSecs":2880,"watched":true,"updatedAt":4},)"
                           R"({"videoId":"tt7:1:2","metaId":"tt7","season":1,"episode":2,"positionSecs":1200,"durationSecs":2880,"watched":false,"updatedAt":5}])"
                         : R"([{"videoId":"tt0133093","metaId":"tt0133093","positionSecs":2400,"durationSecs":7680,"watched":false,"updatedAt":5}])"))});
  for (int i = 0; i < 8; ++i) fake.script(wire::Op::cachedEpisodeArtwork, {FakeCoreControl::reply(okString("null"))});
  fake.script(wire::Op::continueWatching, {FakeCoreControl::reply(okString("[]"))});
  fake.script(wire::Op::libraryList, {FakeCoreControl::reply(okString("[]"))});
  fake.script(wire::Op::libraryContains, {FakeCoreControl::reply({0, 1})});

  QWidget window;
  // Set up before the navigation below, which builds the page inside this window, so the page's
  // texts can come out in the chosen language.
  new LocalizationScope(&window, AppLocale::parse(parser.value("locale")));
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  // fromRgba() takes the alpha from the top byte; 0xFF makes the background opaque.
  palette.setColor(QPalette::Window, QColor::fromRgba(0xFF06070B));
  window.setPalette(palette);
  window.resize(1600, 1000);
  window.move(0, 0);
  ui::Router router;
  router.addRoute({"/details/:type/:id", ui::Router::Level::Shell, DetailsScreen::fromRoute});
  // The router is a local of main and outlives the event loop, because exec() returns in the same
  // scope.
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
  // The walk's log: where focus went.
  QObject::connect(&app, &QApplication::focusChanged, &window, [](QWidget *, QWidget *now) {
    // The new widget is null when focus leaves the application, and the line then reads "none"
    // with no object name.
    std::fprintf(stderr, "details-preview: focus %s %s\n", now ? now->metaObject()->className() : "none",
                 now ? qPrintable(now->objectName()) : "");
  });
  // Navigation comes last because the page starts asking the core for data: replies, route and
  // router instance have to be in place by then.
  router.go(series ? ui::detailsPath("series", "tt7") : ui::detailsPath("movie", "tt0133093"));

  auto *poll = new QTimer(&window);
  // The lambda holds references to main's locals, which stay alive while exec() runs. Each early
  // return simply leaves the decision to the next tick, 50 ms later.
  QObject::connect(poll, &QTimer::timeout, &window, [&] {
    auto *page = qobject_cast<DetailsScreen *>(router.currentPage());
    if (!page || !page->showsContent() || !page->ambient()) return;
    for (auto *art : page->findChildren<ui::QueuedArtwork *>()) {
      // Only visible artwork can hold up the report. Any phase other than Placeholder counts as
      // settled.
      if (art->isVisible() && art->phase() == ui::QueuedArtwork::Phase::Placeholder) return;
    }
    // Stopped before the delayed report is scheduled, so that later ticks do not schedule it
    // again.
    poll->stop();
    // The fades settle first.
    QTimer::singleShot(900, &window, [page] {
      // Every row of the header column at the height it asks for.
      auto *title = page->findChild<QWidget *>("title");
      auto *play = page->findChild<QWidget *>("play");
      // A wrapping title needs more height the narrower it is, so it is measured against its
      // actual width and may be taller. The play button has to match its size hint exactly.
      const bool fits = title->height() >= title->heightForWidth(title->width()) &&
                        play->height() == play->sizeHint().height();
      std::fprintf(stderr, "details-preview: %s\n", fits ? "rows fit" : "rows squeezed");
      std::fprintf(stderr, "details-preview: ready\n");
      std::fflush(stderr);
    });
  });
  poll->start(50);
  // The window stays open after "ready" has been printed; the loop ends when it is closed.
  return app.exec();
}
