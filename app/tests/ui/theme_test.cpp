/*
 * Holds the theme's look to fixed numbers and pixels: fonts, line pitch, page margins, the mark,
 * page fades and shadows. Font roles are resolved and compared with a table, while the drawing
 * tests paint off screen and sample chosen pixels. The fade test pauses the animation and sets its
 * time by hand, so its pixels do not depend on the clock. The shadow test counts entries in a
 * shared cache and therefore has to clear it first.
 */
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>
#include <gtest/gtest.h>

#include "ui/theme/fast_fade.h"
#include "ui/theme/icons.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/tavro_mark.h"
#include "ui/theme/theme.h"

#include <cmath>

using namespace tavro::ui;

namespace {

// `size` and `spacing` are in pixels and `color` is 0xAARRGGBB; the two names are those the
// matched font must report.
struct RoleCase {
  TextRole role;
  const char *family;
  const char *styleName;
  qreal size;
  qreal spacing;
  QRgb color;
};

// Names are compared exactly, and the two families spell the same weight differently: "SemiBold"
// for Sora, "Semi Bold" for Inter.
const RoleCase roleCases[] = {
    {TextRole::DisplayLarge, "Sora", "Bold", 46, -0.8, 0xFFEEF1F7},
    {TextRole::DisplayMedium, "Sora", "Bold", 32, -0.5, 0xFFEEF1F7},
    {TextRole::HeadlineMedium, "Sora", "SemiBold", 24, 0, 0xFFEEF1F7},
    {TextRole::TitleLarge, "Sora", "SemiBold", 18, 0, 0xFFEEF1F7},
    {TextRole::TitleMedium, "Inter", "Semi Bold", 15, 0, 0xFFEEF1F7},
    {TextRole::TitleSmall, "Inter", "Semi Bold", 13, 0, 0xFF98A2B3},
    {TextRole::BodyLarge, "Inter", "Regular", 15.5, 0, 0xFFEEF1F7},
    {TextRole::BodyMedium, "Inter", "Regular", 14, 0, 0xFF98A2B3},
    {TextRole::BodySmall, "Inter", "Regular", 12.5, 0, 0xFF7A8494},
    {TextRole::LabelLarge, "Inter", "Semi Bold", 14, 0.2, 0xFFEEF1F7},
    {TextRole::LabelMedium, "Inter", "Semi Bold", 12, 0.5, 0xFF98A2B3},
    {TextRole::LabelSmall, "Inter", "Semi Bold", 11, 0.8, 0xFF7A8494},
};

QRgb pixel(const QImage &image, int x, int y) { return image.pixel(x, y); }

// The largest difference in any one channel: 0xFF102030 against 0xFF142010 differs by 4 in red and
// 32 in blue, so the result is 32.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

TEST(Theme, EmbeddedFontsRegister) { EXPECT_TRUE(registerEmbeddedFonts()); }

TEST(Theme, RolesResolveToTheEmbeddedFaces) {
  const TavroTheme &theme = TavroTheme::current();
  for (const RoleCase &c : roleCases) {
    SCOPED_TRACE(TavroTheme::roleName(c.role).toStdString());
    const TextStyle &style = theme.text(c.role);
    // QFontInfo describes the font really matched, not the one asked for, so a fallback face shows
    // up here.
    const QFontInfo info(style.font);
    EXPECT_EQ(info.family(), QString::fromLatin1(c.family));
    EXPECT_EQ(info.styleName(), QString::fromLatin1(c.styleName));
    // Undoes the pixel to point conversion at 96 dpi: 46 pixels are 34.5 points, and 34.5 / 0.75
    // is 46.
    EXPECT_NEAR(style.font.pointSizeF() / 0.75, c.size, 1e-6);
    // pixelSize() is a whole number, so 15.5 comes back as 15 or 16, half a pixel off.
    EXPECT_NEAR(info.pixelSize(), c.size, 0.51);
    EXPECT_NEAR(style.font.letterSpacing(), c.spacing, 1.0 / 64);  // kept in 26.6 fixed point
    if (c.spacing != 0) {
      EXPECT_EQ(style.font.letterSpacingType(), QFont::AbsoluteSpacing);
    }
    EXPECT_EQ(style.color.rgba(), c.color);
  }
}

TEST(Theme, IconGlyphsAreInTheIconFont) {
  const QFontMetricsF metrics(iconFont(24));
  for (Icon icon : {Icon::Explore, Icon::TravelExplore, Icon::BookmarkBorder, Icon::CropSquare, Icon::BookmarkAdd,
                    Icon::BookmarkRemove, Icon::VisibilityOff, Icon::FullscreenExit, Icon::Tune, Icon::MoreHoriz,
                    Icon::FormatListNumbered, Icon::SkipNext, Icon::SkipPrevious, Icon::AutoAwesome, Icon::SearchOff}) {
    EXPECT_TRUE(metrics.inFontUcs4(static_cast<uint>(icon))) << std::hex << static_cast<uint>(icon);
  }
  EXPECT_EQ(QFontInfo(iconFont(24)).family(), TavroTheme::iconFamily());
}

TEST(StyledText, ThreeLinesThenEllipsisAtTheRolePitch) {
  const TextStyle &style = TavroTheme::current().text(TextRole::BodyLarge);
  const QString sentence = QStringLiteral("A long description of a film that keeps going for many words. ");
  StyledText text(sentence.repeated(8), style, 3);
  const qreal width = 300;
  EXPECT_EQ(text.lineCount(width), 3);
  EXPECT_TRUE(text.isElided(width));
  // 15.5 x 1.55 is 24.025; the margin also admits a pitch rounded to 24, and three of those give
  // 72 against 72.075.
  EXPECT_NEAR(text.linePitch(), 15.5 * 1.55, 0.5);
  EXPECT_NEAR(text.heightForWidth(width), 3 * 15.5 * 1.55, 1.0);

  StyledText shortText(QStringLiteral("Short"), style, 3);
  EXPECT_EQ(shortText.lineCount(width), 1);
  EXPECT_FALSE(shortText.isElided(width));

  // The painted lines sit one pitch apart: ink rows of line 2 start pitch below line 1.
  QImage image(320, 100, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    // Capital H has a flat top at one height, so the first ink row of a line depends on the line's
    // position alone.
    StyledText two(QStringLiteral("HHHH HHHH HHHH HHHH HHHH HHHH HHHH HHHH HHHH"), style, 2);
    two.setColor(Qt::white);
    ASSERT_EQ(two.lineCount(200), 2);
    two.paint(painter, QPointF(0, 0), 200);
  }
  auto firstInkRow = [&](int from) {
    for (int y = from; y < image.height(); ++y) {
      for (int x = 0; x < 200; ++x) {
        if (qRed(image.pixel(x, y)) > 128) {
          return y;
        }
      }
    }
    return -1;
  };
  const int first = firstInkRow(0);
  ASSERT_GE(first, 0);
  // Fifteen rows down is still above the next line's tops, about 24 rows below the first.
  const int second = firstInkRow(first + 15);  // past the first line's capitals
  ASSERT_GT(second, first);
  EXPECT_NEAR(second - first, 15.5 * 1.55, 1.0);
}

TEST(PvSpace, MarginsByWindowWidth) {
  struct Case {
    qreal width;
    qreal margin;
    bool compact;
  };
  // 720 is the first width that is not compact; zero and negative widths count as compact too.
  for (const Case &c : {Case{720, 32, false}, Case{719.9, 16, true}, Case{1500, 32, false}, Case{0, 16, true},
                        Case{-5, 16, true}}) {
    EXPECT_EQ(PvSpace::pageFor(c.width), c.margin) << c.width;
    EXPECT_EQ(isCompactWidth(c.width), c.compact) << c.width;
  }
  QWidget window;
  window.resize(720, 400);
  auto *child = new QWidget(&window);
  EXPECT_EQ(PvSpace::pageOf(child), 16);  // not shown yet
  EXPECT_TRUE(isCompact(child));
  EXPECT_EQ(PvSpace::pageOf(nullptr), 16);
  window.show();
  // The child was never resized, so the 32 comes from the window's 720 pixels.
  EXPECT_EQ(PvSpace::pageOf(child), 32);
  EXPECT_FALSE(isCompact(child));
}

TEST(TavroMark, SameDrawingAtEverySize) {
  auto draw = [](int w) {
    QImage image(w, w, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    TavroMark::paint(painter, w);
    return image;
  };
  const QImage big = draw(80);
  const QImage small = draw(40);
  // The large drawing shrunk to 40 pixels must match the one drawn at 40; a stroke or offset that
  // did not scale would shift edges. The limit below, 16 of 1600 pixels, is one percent.
  const QImage scaled = big.scaled(40, 40, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  int far = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (channelDistance(scaled.pixel(x, y), small.pixel(x, y)) > 48) {
        ++far;
      }
    }
  }
  EXPECT_LE(far, 16);  // a few edge pixels may round differently
  EXPECT_EQ(qAlpha(pixel(big, 0, 0)), 0);  // outside the rounded corner
  // Centre of the middle ray (i = 2, angle 44.8 degrees, radius 0.235).
  const qreal a = (4.0 + 17.4 * 2 + 6.2) * M_PI / 180.0;
  const QRgb ray = pixel(big, qRound(80 * (0.40 + 0.235 * std::cos(a))), qRound(80 * (0.64 - 0.235 * std::sin(a))));
  EXPECT_EQ(qAlpha(ray), 255);
  EXPECT_GT(qRed(ray), 200);
  EXPECT_GT(qGreen(ray), 140);
  EXPECT_LT(qBlue(ray), 160);
  // The dark square between the stroke and the rays.
  const QRgb dark = pixel(big, qRound(80 * 0.8), qRound(80 * 0.85));
  EXPECT_EQ(dark, 0xFF0E0E12);
}

TEST(FastFade, EnterClearsTheCoverAndLeaveHoldsIt) {
  QWidget host;
  host.resize(200, 120);
  auto makePage = [&](QRgb color) {
    auto *page = new QWidget(&host);
    page->setGeometry(host.rect());
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(color));
    page->setPalette(pal);
    return page;
  };
  QWidget *below = makePage(0xFF0000FF);
  QWidget *page = makePage(0xFF00FF00);
  page->hide();
  host.show();
  FastFadeTransition fade(&host);

  auto centre = [&] { return host.grab().toImage().pixel(100, 60); };
  fade.enter(page);
  // Pausing works only on a running animation, so it follows enter(); from then on just
  // setCurrentTime() moves the fade.
  fade.animation()->pause();
  fade.animation()->setCurrentTime(0);
  EXPECT_EQ(centre(), 0xFF06070B);
  fade.animation()->setCurrentTime(60);
  const QRgb mid = centre();
  EXPECT_GT(qGreen(mid), 0x10);
  EXPECT_LT(qGreen(mid), 0xFF);
  fade.animation()->setCurrentTime(120);
  EXPECT_EQ(centre(), 0xFF00FF00);
  fade.animation()->setCurrentTime(300);
  EXPECT_EQ(centre(), 0xFF00FF00);

  const QPoint belowPos = below->pos();
  fade.leave(page, below);
  fade.animation()->pause();
  fade.animation()->setCurrentTime(0);
  // Leaving hides the page at once, behind the full cover. The cover then stays solid to 299 and
  // is gone at 300, whereas entering had cleared it by 120.
  EXPECT_FALSE(page->isVisible());
  EXPECT_EQ(centre(), 0xFF06070B);
  fade.animation()->setCurrentTime(299);
  EXPECT_EQ(centre(), 0xFF06070B);
  fade.animation()->setCurrentTime(300);
  EXPECT_EQ(centre(), 0xFF0000FF);
  EXPECT_EQ(below->pos(), belowPos);
}

TEST(ShadowCache, SameKeySamePixmap) {
  ShadowCache::clear();
  const ShadowSpec spec{12, 24, 0x66000000, QPointF(0, 8)};
  // cacheKey() identifies the pixmap's content, so an equal key means the stored pixmap came back
  // and was not built again.
  const qint64 first = ShadowCache::get(spec, 1.0).pixmap.cacheKey();
  EXPECT_EQ(ShadowCache::get(spec, 1.0).pixmap.cacheKey(), first);
  EXPECT_EQ(ShadowCache::size(), 1);
  EXPECT_NE(ShadowCache::get(spec, 2.0).pixmap.cacheKey(), first);
  ShadowSpec other = spec;
  other.color = 0x33F2C14E;
  EXPECT_NE(ShadowCache::get(other, 1.0).pixmap.cacheKey(), first);
  // Three entries: two ratios of the first spec and one of the other colour; the repeated request
  // added none.
  EXPECT_EQ(ShadowCache::size(), 3);

  // The shadow is darkest under the box and fades out beyond it.
  QImage image(240, 320, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    ShadowCache::paint(painter, QRectF(40, 40, 152, 228), spec);
  }
  EXPECT_GT(qAlpha(image.pixel(116, 160)), 0x50);
  // The box ends at 268 and the shadow is shifted 8 down, to 276, so this row, 280, is 4 beyond
  // it.
  EXPECT_GT(qAlpha(image.pixel(116, 40 + 228 + 8 + 4)), 0);
  EXPECT_LT(qAlpha(image.pixel(116, 40 + 228 + 8 + 4)), qAlpha(image.pixel(116, 160)));
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}
