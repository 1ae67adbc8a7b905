// A text repainted from memory must give exactly the pixels of drawing it.
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QWidget>
#include <gtest/gtest.h>

#include "testing/wait.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/styled_text_memo.h"
#include "ui/theme/theme.h"

#include <functional>
#include <memory>
#include <vector>

using namespace tavro::ui;
namespace memo = tavro::ui::styled_text_memo;

namespace {

// Mixes umlauts, an en dash and Japanese, so more than one script is compared, and is long enough
// to wrap at 320 pixels.
const QString kSentence = QStringLiteral(
    "Ein langer Abend in einer Stadt, die nie schläft – fünf Fremde, ein Schlüssel und eine Nacht, 夜の街で");

// A new QImage holds uninitialised pixels, so the fill runs in Source mode: it replaces colour and
// alpha, where default blending would mix a translucent fill with leftovers. `size` is in logical
// pixels: 340 x 90 at ratio 1.5 gives an image of 510 x 135, while the callback still gets 340 x
// 90.
QImage filled(QSize size, QImage::Format format, qreal dpr, const std::function<void(QPainter &, QRect)> &background) {
  QImage image(size * dpr, format);
  image.setDevicePixelRatio(dpr);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  background(painter, QRect(QPoint(), size));
  return image;
}

void paintOnto(QImage &image, const StyledText &text, QPointF at, qreal width) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  text.paint(painter, at, width);
}

// The pixels a text that never painted before gives on `image`.
QImage drawnFresh(QImage image, const StyledText &like, QPointF at, qreal width) {
  // `image` is a copy, so the caller's background stays unpainted. The line limit of 3 is fixed
  // here and must match that of every text compared with the result.
  StyledText fresh(like.text(), like.style(), 3);
  fresh.setColor(like.color());
  paintOnto(image, fresh, at, width);
  return image;
}

struct Background {
  const char *name;
  QImage::Format format;
  std::function<void(QPainter &, QRect)> fill;
};

// Antialiased glyph edges blend with what lies below, so alpha matters: RGB32 ignores it, the
// other entries keep it, down to a fully transparent ground.
const Background kBackgrounds[] = {
    {"opaque", QImage::Format_RGB32, [](QPainter &p, QRect r) { p.fillRect(r, QColor(12, 16, 24)); }},
    {"opaque gradient", QImage::Format_ARGB32_Premultiplied,
     [](QPainter &p, QRect r) {
       QLinearGradient g(r.topLeft(), r.bottomRight());
       g.setColorAt(0, QColor(200, 80, 40));
       g.setColorAt(1, QColor(20, 40, 120));
       p.fillRect(r, g);
     }},
    {"translucent", QImage::Format_ARGB32_Premultiplied,
     [](QPainter &p, QRect r) { p.fillRect(r, QColor(30, 60, 90, 100)); }},
    {"transparent", QImage::Format_ARGB32_Premultiplied, [](QPainter &p, QRect r) { p.fillRect(r, Qt::transparent); }},
};

struct Placement {
  QPointF at;
  qreal dpr;
};

// Whole and fractional device positions: (5, 2) at ratio 2 lands on (10, 4), while (3.5, 1.25) at
// 1.5 lands on (5.25, 1.875), between pixels.
const Placement kPlacements[] = {{{4, 3}, 1}, {{4.25, 3.5}, 1}, {{5, 2}, 2}, {{3.5, 1.25}, 1.5}};

}  // namespace

TEST(StyledTextMemory, RepaintsGiveTheDrawnPixels) {
  const TextStyle &style = TavroTheme::current().text(TextRole::BodyLarge);
  const QSize size(340, 90);
  const qreal width = 320;
  for (const Background &background : kBackgrounds) {
    for (const Placement &place : kPlacements) {
      SCOPED_TRACE(std::string(background.name) + " at " + std::to_string(place.at.x()) + "," +
                   std::to_string(place.at.y()) + " dpr " + std::to_string(place.dpr));
      StyledText text(kSentence, style, 3);
      text.setColor(QColor(0xEE, 0xF1, 0xF7));
      const QImage base = filled(size, background.format, place.dpr, background.fill);
      const QImage expected = drawnFresh(base, text, place.at, width);
      const quint64 hitsBefore = memo::hits();
      for (int round = 0; round < 4; ++round) {
        // Each round starts on the bare background; painting over the last result would blend the
        // glyph edges twice.
        QImage image = base;
        paintOnto(image, text, place.at, width);
        ASSERT_EQ(image, expected) << "round " << round;
      }
      // Of the four paints at least two must be hits; the first ones may still draw.
      EXPECT_GE(memo::hits(), hitsBefore + 2) << "the later rounds come from memory";

      // Another background under the text, then another colour.
      const QImage other = filled(size, background.format, place.dpr, [](QPainter &p, QRect r) {
        p.fillRect(r, QColor(240, 240, 230));
        // The edge at a third of the width, 340 / 3 = 113, runs through the text, so the ground
        // under it is not uniform.
        p.fillRect(QRect(r.left(), r.top(), r.width() / 3, r.height()), QColor(0, 90, 0, 200));
      });
      const quint64 hitsBeforeOther = memo::hits();
      QImage image = other;
      paintOnto(image, text, place.at, width);
      EXPECT_EQ(image, drawnFresh(other, text, place.at, width));
      // No hit is allowed: glyph edges mixed with the old background would be wrong on this one.
      EXPECT_EQ(memo::hits(), hitsBeforeOther);
      text.setColor(QColor(0xF2, 0xC1, 0x4E));
      for (int round = 0; round < 3; ++round) {
        image = other;
        paintOnto(image, text, place.at, width);
        ASSERT_EQ(image, drawnFresh(other, text, place.at, width)) << "coloured round " << round;
      }
      // One pixel changed under a glyph.
      image = other;
      paintOnto(image, text, place.at, width);
      QImage touched = other;
      // Rounded in logical pixels first, then scaled: (3.5, 1.25) gives (9.5, 13.25), then (10,
      // 13), then (15, 20) at ratio 1.5.
      const QPoint inside = (place.at + QPointF(6, 12)).toPoint() * place.dpr;
      touched.setPixel(inside, qRgb(1, 2, 3));
      image = touched;
      paintOnto(image, text, place.at, width);
      EXPECT_EQ(image, drawnFresh(touched, text, place.at, width));
    }
  }
}

// A window's text repainted in part (the paint event's region) and over a
// changed parent, read back from the window's own pixels.
TEST(StyledTextMemory, WidgetRepaintsMatchAFreshLabel) {
  // `top` is declared before `label` because members initialise in that order and the label needs
  // its parent, which then owns and deletes it.
  struct Window {
    QWidget top;
    StyledLabel *label;
    Window() : label(new StyledLabel(kSentence, TextRole::BodyLarge, 3, &top)) {
      top.setAutoFillBackground(true);
      top.resize(360, 120);
      label->setGeometry(10, 10, 320, 90);
      label->setColor(QColor(0xEE, 0xF1, 0xF7));
      top.show();
    }
    // Reads the screen instead of calling QWidget::grab(), which would render the widgets again
    // and so add a paint of its own.
    QImage pixels() { return top.screen()->grabWindow(top.winId()).toImage(); }
    // Forgets what the label kept: its next paint draws.
    void forget() {
      label->setText(QString());
      label->setText(kSentence);
    }
    void setBackground(QColor colour) {
      QPalette palette = top.palette();
      palette.setColor(QPalette::Window, colour);
      top.setPalette(palette);
    }
  };
  Window cached;
  Window reference;
  ASSERT_TRUE(tavro::testing::waitUntil([&] {
    return cached.top.windowHandle()->isExposed() && reference.top.windowHandle()->isExposed();
  }));
  for (Window *w : {&cached, &reference}) w->setBackground(QColor(20, 24, 32));
  for (int i = 0; i < 3; ++i) cached.top.repaint();
  reference.top.repaint();
  const quint64 hitsBefore = memo::hits();
  cached.top.repaint();
  EXPECT_GT(memo::hits(), hitsBefore);
  EXPECT_EQ(cached.pixels(), reference.pixels());

  // Part of the label: only that part is written back.
  const QRect part(40, 20, 90, 30);
  const quint64 hitsBeforePart = memo::hits();
  cached.label->repaint(part);
  EXPECT_GT(memo::hits(), hitsBeforePart);
  EXPECT_EQ(cached.pixels(), reference.pixels());

  // A new parent background under part of the label, then under all of it.
  for (Window *w : {&cached, &reference}) w->setBackground(QColor(90, 30, 40));
  // In window coordinates this covers the label's top left 60 x 60 pixels. The reference forgets
  // before each of its repaints, so it draws the pixels to match.
  cached.top.repaint(QRect(10, 10, 60, 60));
  reference.forget();
  reference.top.repaint(QRect(10, 10, 60, 60));
  EXPECT_EQ(cached.pixels(), reference.pixels());
  cached.top.repaint();
  reference.forget();
  reference.top.repaint();
  EXPECT_EQ(cached.pixels(), reference.pixels());
}

TEST(StyledTextMemory, KeepsItsPixelsWithinABudget) {
  const TextStyle &style = TavroTheme::current().text(TextRole::BodyLarge);
  // Other live texts may already hold memory, so the final check compares with this figure, not
  // with zero.
  const qsizetype heldAtStart = memo::bytesHeld();
  const QImage base = filled(QSize(600, 100), QImage::Format_RGB32, 1, [](QPainter &p, QRect r) {
    p.fillRect(r, Qt::black);
  });
  std::vector<std::unique_ptr<StyledText>> texts;
  for (int i = 0; i < 80; ++i) {
    // The number makes every text different, and the vector keeps all 80 alive, so their
    // destruction cannot be what keeps the total low.
    texts.push_back(std::make_unique<StyledText>(kSentence + QString::number(i), style, 3));
    for (int round = 0; round < 2; ++round) {
      QImage image = base;
      paintOnto(image, *texts.back(), QPointF(2, 2), 580);
    }
  }
  const qsizetype held = memo::bytesHeld();
  EXPECT_GT(held, 0);
  // 2 << 20 is 2,097,152 bytes, for all texts together.
  EXPECT_LE(held, qsizetype(2) << 20);
  // The newest is still kept: it repaints from memory.
  const quint64 hitsBefore = memo::hits();
  QImage image = base;
  paintOnto(image, *texts.back(), QPointF(2, 2), 580);
  // Exactly one: the two earlier paints filled the memory, so a third has to come from it.
  EXPECT_EQ(memo::hits(), hitsBefore + 1);
  // A new text drops what its old one kept, and so does the text's end.
  texts.back()->setText(QStringLiteral("Short"));
  EXPECT_LT(memo::bytesHeld(), held);
  texts.clear();
  EXPECT_EQ(memo::bytesHeld(), heldAtStart);
}
