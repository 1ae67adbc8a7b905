// Poster cards and their artwork: painting a settled and an active card, and
// the UI-thread cost of a 10 × 40 page of artwork elements on scroll.
#include <QBuffer>
#include <QHBoxLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "async/microtask.h"
#include "bench_main.h"
#include "services/settings_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/queued_artwork.h"

#include <chrono>

using namespace tavro::ui;
using tavro::SettingsService;

namespace {

// Draws a two-colour gradient and encodes it in memory, so the benchmarks need no image file on
// disk.
std::string posterJpeg() {
  QImage image(580, 859, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 580, 859);
  g.setColorAt(0, QColor(200, 80, 40));
  g.setColorAt(1, QColor(20, 40, 120));
  p.fillRect(image.rect(), g);
  // The painter must let go of the image before it is encoded below.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

// The constructor sets the cache folder and the route before any card can ask for a poster,
// because callers get the URL only through a built fixture.
struct Fixture {
  QTemporaryDir dir;
  tavro::testing::HttpFixtureServer server;
  Fixture() {
    setArtworkCacheFolder(dir.filePath("artwork"));
    server.route("GET", "/poster.jpg", tavro::testing::HttpReply::of(200, posterJpeg()));
  }
  QString url() const { return QString::fromStdString(server.url("/poster.jpg")); }
};

Fixture &fixture() {
  // Built on first use and never deleted, so the server and its temporary folder stay up for every
  // benchmark in the process.
  static auto *f = new Fixture;
  return *f;
}

// A shown card whose poster has settled.
PosterCard *settledCard(QWidget &window) {
  auto *card = new PosterCard(PosterCardConfig{.poster = fixture().url(), .title = "A Long Evening", .subtitle = "2021"},
                              &window);
  window.resize(card->size() + QSize(20, 20));
  window.show();
  // The fade starts only when a loaded poster is rendered, so the order is fixed: wait for Loaded,
  // render once, then wait for full opacity. Measuring earlier would time a card still in
  // transition.
  tavro::testing::waitUntil([card] { return card->artwork()->phase() == QueuedArtwork::Phase::Loaded; }, std::chrono::seconds(10));
  QImage target(card->size(), QImage::Format_ARGB32_Premultiplied);
  card->render(&target);  // prepares the pixmap and starts the fade
  tavro::testing::waitUntil([card] { return card->artwork()->opacity() >= 1; }, std::chrono::seconds(2));
  return card;
}

// Target: ≤ 40 µs.
void BM_PaintSettledCard(benchmark::State &state) {
  QWidget window;
  PosterCard *card = settledCard(window);
  QImage target(card->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    // DrawChildren is left out of the flags, so child widgets are not rendered and the figure
    // covers the card's own painting.
    card->render(&target, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  }
}
BENCHMARK(BM_PaintSettledCard)->Unit(benchmark::kMicrosecond);

// Target: ≤ 300 µs (scaled and glowing).
void BM_PaintActiveCard(benchmark::State &state) {
  SettingsService::reduceEffects = true;  // the grown state at once
  QWidget window;
  PosterCard *card = settledCard(window);
  // The card is activated by a made-up mouse move at the centre of its slot, given in both card
  // and screen coordinates; the real pointer plays no part.
  QMouseEvent move(QEvent::MouseMove, QPointF(card->slotRect().center()), card->mapToGlobal(QPointF(card->slotRect().center())),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(card, &move);
  QApplication::processEvents();
  // After SkipWithError the loop below runs no iteration, but control still reaches the line that
  // resets the flag.
  if (!card->isActive()) state.SkipWithError("card not active");
  QImage target(card->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    card->render(&target, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  }
  // The flag is static and shared by the whole process, so leaving it set would change the
  // benchmarks that run after this one.
  SettingsService::reduceEffects = false;
}
BENCHMARK(BM_PaintActiveCard)->Unit(benchmark::kMicrosecond);

// Target: the attachment walk ≤ 0.3 ms per scroll frame for 10 × 40 elements.
void BM_AttachmentWalk10x40(benchmark::State &state) {
  QWidget window;
  window.resize(1500, 920);
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *page = new ScrollView(Qt::Vertical);
  layout->addWidget(page);
  auto *content = new QWidget;
  auto *column = new QVBoxLayout(content);
  for (int r = 0; r < 10; ++r) {
    auto *shelf = new ScrollView(Qt::Horizontal);
    shelf->setFixedHeight(240);
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    for (int i = 0; i < 40; ++i) {
      // Each element gets its own URL, for example none3-7.jpg for row 3 and column 7, so no two
      // of the 400 ask for the same picture.
      auto *art = appImage(QStringLiteral("http://127.0.0.1:9/none%1-%2.jpg").arg(r).arg(i), ArtworkFit::Cover);
      art->setFixedSize(152, 228);
      row->addWidget(art);
    }
    shelf->setContent(strip);
    column->addWidget(shelf);
  }
  page->setContent(content);
  window.show();
  QApplication::processEvents();
  qreal offset = 0;
  for (auto _ : state) {
    // The offset goes 0, 37, 74 and so on up to 1221, the first value above 1200, and then back to
    // 0: a cycle of 34 positions. Each iteration therefore really moves the page.
    offset = offset > 1200 ? 0 : offset + 37;
    page->jumpTo(offset);  // every element re-checks its attachment
  }
  for (auto *ticketHolder : content->findChildren<QueuedArtwork *>()) ticketHolder->hide();
}
BENCHMARK(BM_AttachmentWalk10x40)->Unit(benchmark::kMicrosecond);

}  // namespace

TAVRO_UI_BENCH_MAIN()
