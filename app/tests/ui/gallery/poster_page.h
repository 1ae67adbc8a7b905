/*
 * Builds a browse page that needs no server or image files, since its pictures are painted in
 * code. makePosterPage stacks titles and makeShelf strips in a vertical scroll view, and the
 * PaintedCard widgets in the strips draw from the small shared set in posterArt. A TranslucentBar
 * lies over the page as a sibling, so content scrolls beneath it. The caller gets plain pointers
 * to the parts, which belong to the root widget's tree.
 */
#pragma once
// A synthetic browse page for the gallery and the scroll benchmark: rows of
// painted poster cards in shelves inside a page with a smooth wheel, and a
// translucent 40 px bar over the top like the window chrome.
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/shadow_cache.h"
#include "ui/theme/styled_text.h"

#include <vector>

namespace tavro::gallery {

// The twelve pictures are painted on the first call, which needs a running QApplication because
// they are QPixmaps. The vector never changes afterwards, so the returned reference stays valid.
// Larger indexes wrap around: 13 gives picture 1.
inline const QPixmap &posterArt(int index) {
  static std::vector<QPixmap> art = [] {
    std::vector<QPixmap> all;
    for (int i = 0; i < 12; ++i) {
      QPixmap pixmap(152, 228);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      QLinearGradient gradient(0, 0, 152, 228);
      // Hues are 29 degrees apart, and the lower end of the gradient lies 40 further on: picture
      // 11 runs from 319 to 359.
      gradient.setColorAt(0, QColor::fromHsv((i * 29) % 360, 140, 170));
      gradient.setColorAt(1, QColor::fromHsv((i * 29 + 40) % 360, 200, 60));
      painter.setPen(Qt::NoPen);
      painter.setBrush(gradient);
      painter.drawRoundedRect(QRectF(0, 0, 152, 228), 12, 12);
      all.push_back(pixmap);
    }
    return all;
  }();
  return art[static_cast<std::size_t>(index) % art.size()];
}

class PaintedCard : public QWidget {
 public:
  static constexpr int pad = 12;
  explicit PaintedCard(int index, QWidget *parent = nullptr) : QWidget(parent), index_(index) {
    // A widget can't paint outside its own rectangle, so the padding makes room for the shadow.
    // The card becomes 176 by 252, and neighbours in a strip without spacing show 24 px between
    // their pictures.
    setFixedSize(152 + 2 * pad, 228 + 2 * pad);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    const QRectF box(pad, pad, 152, 228);
    ui::ShadowCache::paint(painter, box, ui::ShadowSpec{12, 14, 0x66000000, QPointF(0, 6)});
    painter.drawPixmap(pad, pad, posterArt(index_));
  }

 private:
  int index_;
};

class TranslucentBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor::fromRgba(0x1206070B));
    gradient.setColorAt(1, QColor::fromRgba(0x7706070B));
    painter.fillRect(rect(), gradient);
  }
};

inline QWidget *makeShelf(int row, int cards) {
  auto *shelf = new ui::ScrollView(Qt::Horizontal);
  shelf->setScrollbarShown(false);
  auto *strip = new QWidget;
  strip->setAutoFillBackground(true);
  auto *layout = new QHBoxLayout(strip);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(0);
  for (int i = 0; i < cards; ++i) {
    // Each row starts seven pictures after the one above: row 1 begins with picture 7, row 2 with
    // 14 % 12 = 2.
    layout->addWidget(new PaintedCard(row * 7 + i));
  }
  shelf->setContent(strip);
  shelf->setFixedHeight(228 + 2 * PaintedCard::pad);
  return shelf;
}

// The page: a vertical ScrollView with SmoothWheel; `bar` gets the top bar.
struct PosterPage {
  QWidget *root = nullptr;
  ui::ScrollView *page = nullptr;
  ui::SmoothWheel *wheel = nullptr;
  QWidget *bar = nullptr;
};

// With a null parent the caller owns root and has to delete it.
inline PosterPage makePosterPage(int rows = 10, int cards = 40, QWidget *parent = nullptr) {
  PosterPage result;
  result.root = new QWidget(parent);
  auto *layout = new QVBoxLayout(result.root);
  layout->setContentsMargins(0, 0, 0, 0);
  result.page = new ui::ScrollView(Qt::Vertical);
  auto *content = new QWidget;
  content->setAutoFillBackground(true);
  auto *column = new QVBoxLayout(content);
  // The top margin of 56 clears the 40 px bar and leaves 16 px above the first title while the
  // page is unscrolled.
  column->setContentsMargins(12, 56, 12, 40);
  column->setSpacing(8);
  for (int row = 0; row < rows; ++row) {
    auto *title = new ui::StyledLabel(QStringLiteral("Shelf %1").arg(row + 1), ui::TextRole::TitleLarge, 1);
    title->setContentsMargins(20, 0, 0, 0);
    column->addWidget(title);
    column->addWidget(makeShelf(row, cards));
  }
  result.page->setContent(content);
  result.wheel = new ui::SmoothWheel(result.page, true, 8);
  layout->addWidget(result.page);
  result.bar = new TranslucentBar(result.root);
  // The bar is in no layout and nothing resizes it; at 4000 px it spans any narrower root, which
  // clips the rest. The gradient runs over the full 4000 px, so a 1500 px view shows its first
  // 37.5%.
  result.bar->setGeometry(0, 0, 4000, 40);
  result.bar->raise();
  return result;
}

}  // namespace tavro::gallery
