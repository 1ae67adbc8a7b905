// Theme hot paths: role fonts, multi-line text, shadows and the brand mark.
#include <QImage>
#include <QPainter>

#include "bench_main.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/tavro_mark.h"

using namespace tavro::ui;

namespace {

const QString description = QStringLiteral(
    "A long evening drive through a city that never sleeps turns into a chase when two strangers find the same "
    "lost key, and every door it opens leads further from home and closer to the truth about the night they met, "
    "long before either of them knew the other's name.");

// Target: 0.2 µs.
void BM_RoleFont(benchmark::State &state) {
  int i = 0;
  for (auto _ : state) {
    const QFont &font = TavroTheme::current().text(static_cast<TextRole>(i++ % textRoleCount)).font;
    benchmark::DoNotOptimize(&font);
  }
}
BENCHMARK(BM_RoleFont);

// Target: 150 µs for three lines at 560 px.
void BM_StyledTextLayout(benchmark::State &state) {
  const TextStyle &style = TavroTheme::current().text(TextRole::BodyLarge);
  StyledText text(description, style, 3);
  int i = 0;
  for (auto _ : state) {
    text.setText(description + QString::number(i++));  // a fresh layout each time
    benchmark::DoNotOptimize(text.heightForWidth(560));
  }
}
BENCHMARK(BM_StyledTextLayout)->Unit(benchmark::kMicrosecond);

// Target: 20 µs to repaint from the cached layout.
void BM_StyledTextRepaint(benchmark::State &state) {
  const TextStyle &style = TavroTheme::current().text(TextRole::BodyLarge);
  StyledText text(description, style, 3);
  QImage image(560, 80, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  text.paint(painter, QPointF(0, 0), 560);
  for (auto _ : state) {
    text.paint(painter, QPointF(0, 0), 560);
  }
}
BENCHMARK(BM_StyledTextRepaint)->Unit(benchmark::kMicrosecond);

// Target: 0.5 µs.
void BM_ShadowHit(benchmark::State &state) {
  const ShadowSpec spec{12, 24, 0x99000000, QPointF(0, 8)};
  ShadowCache::get(spec, 1.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&ShadowCache::get(spec, 1.0));
  }
}
BENCHMARK(BM_ShadowHit);

// Target: 3 ms to build and paint the shadow of a 152 × 228 card.
void BM_ShadowMiss(benchmark::State &state) {
  const ShadowSpec spec{12, 24, 0x99000000, QPointF(0, 8)};
  QImage image(240, 320, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  for (auto _ : state) {
    ShadowCache::clear();
    ShadowCache::paint(painter, QRectF(40, 40, 152, 228), spec);
  }
}
BENCHMARK(BM_ShadowMiss)->Unit(benchmark::kMicrosecond);

// Target: 60 µs at 40 px.
void BM_MarkPaint(benchmark::State &state) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  for (auto _ : state) {
    TavroMark::paint(painter, 40);
  }
}
BENCHMARK(BM_MarkPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

TAVRO_UI_BENCH_MAIN()
