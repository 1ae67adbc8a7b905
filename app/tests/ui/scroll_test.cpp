#include <QApplication>
#include <QBackingStore>
#include <QCursor>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include "ui/scroll/scroll_bar.h"
#include "ui/scroll/scroll_view.h"
#include "testing/wait.h"
#include "ui/scroll/smooth_wheel.h"

#include <cmath>
#include <limits>

using namespace tavro::ui;

namespace {

// A card that counts clicks: press and release inside it.
class Card : public QWidget {
  Q_OBJECT

 public:
  explicit Card(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(152, 228); }
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent *event) override {
    pressed_ = true;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    if (pressed_ && rect().contains(event->position().toPoint())) {
      ++clicks;
    }
    pressed_ = false;
  }

 private:
  bool pressed_ = false;
};

// A 1500 × 920 window: a page of 10 shelves of 40 cards with a smooth wheel.
class ScrollPage : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1500, 920);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new ScrollView(Qt::Vertical);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (int row = 0; row < 10; ++row) {
      auto *shelf = new ScrollView(Qt::Horizontal);
      auto *strip = new QWidget;
      auto *cards = new QHBoxLayout(strip);
      cards->setContentsMargins(0, 0, 0, 0);
      cards->setSpacing(10);
      for (int i = 0; i < 40; ++i) {
        auto *card = new Card;
        cards->addWidget(card);
        if (row == 0 && i == 0) {
          firstCard = card;
        }
        if (row == 6 && i == 20) {
          farCard = card;
        }
      }
      shelf->setContent(strip);
      shelf->setFixedHeight(228);
      column->addWidget(shelf);
      shelves.push_back(shelf);
    }
    page->setContent(content);
    wheel = new SmoothWheel(page);
    layout->addWidget(page);
    window.show();
    QApplication::processEvents();
  }

  // Runs the page's animation to its end.
  void settle(ScrollView *view) {
    if (view->isAnimating()) {
      view->animation()->setCurrentTime(view->animation()->duration());
    }
  }

  // Marked spontaneous, as from a real wheel: only those propagate to parents.
  void wheelAt(QWidget *target, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF pos(10, 10);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);  // sendEvent would clear the flag
  }

  // `pos` is in `target`'s coordinates at the time of the press: the pointer
  // stays put on screen while the content moves under it.
  void mouse(QWidget *target, QEvent::Type type, QPoint pos, ulong ms) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    if (type == QEvent::MouseButtonPress) {
      pressOrigin = target->mapTo(&window, QPoint(0, 0));
    }
    const QPointF global = window.mapToGlobal(QPointF(pressOrigin + pos));
    QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(ms);
    QApplication::sendEvent(target, &event);
  }

  QWidget window;
  ScrollView *page = nullptr;
  SmoothWheel *wheel = nullptr;
  std::vector<ScrollView *> shelves;
  Card *firstCard = nullptr;
  Card *farCard = nullptr;
  QPoint pressOrigin;
};

const QPoint notchDown(0, -120);
const QPoint notchUp(0, 120);

TEST_F(ScrollPage, WheelStepsAddUpAndReverseFromTheCurrentOffset) {
  ASSERT_GT(page->maxExtent(), 1000);
  for (int i = 0; i < 3; ++i) {
    wheelAt(page->viewport(), notchDown);
    if (i == 0) {
      page->animation()->setCurrentTime(40);
    }
  }
  EXPECT_EQ(wheel->target(), 300);
  EXPECT_EQ(page->animation()->duration(), SmoothWheel::stepMs);
  EXPECT_EQ(page->animation()->easingCurve().type(), QEasingCurve::OutCubic);
  settle(page);
  EXPECT_EQ(page->offset(), 300);
  EXPECT_FALSE(wheel->isAnimating());

  // Down, then up while it runs: the up step starts where the page is now.
  wheelAt(page->viewport(), notchDown);
  page->animation()->setCurrentTime(80);
  const qreal now = page->offset();
  ASSERT_GT(now, 300);
  ASSERT_LT(now, 400);
  wheelAt(page->viewport(), notchUp);
  EXPECT_DOUBLE_EQ(wheel->target(), now - 100);
  settle(page);
  EXPECT_DOUBLE_EQ(page->offset(), now - 100);
}

TEST_F(ScrollPage, WheelAtTheEndAndZeroDeltaDoNothing) {
  page->jumpTo(page->maxExtent());
  wheelAt(page->viewport(), notchDown);
  settle(page);
  EXPECT_EQ(page->offset(), page->maxExtent());
  wheelAt(page->viewport(), QPoint(0, 0));
  EXPECT_FALSE(page->isAnimating());
  // Targets outside the extents are clamped; a NaN target or velocity changes nothing.
  page->jumpTo(-50);
  EXPECT_EQ(page->offset(), 0);
  page->jumpTo(1e9);
  EXPECT_EQ(page->offset(), page->maxExtent());
  page->jumpTo(std::numeric_limits<qreal>::quiet_NaN());
  EXPECT_EQ(page->offset(), page->maxExtent());
  page->fling(std::numeric_limits<qreal>::infinity());
  EXPECT_FALSE(page->isScrolling());
}

TEST_F(ScrollPage, WheelOverAShelfMovesThePageUnlessHorizontal) {
  ScrollView *shelf = shelves[0];
  wheelAt(firstCard, notchDown);
  settle(page);
  EXPECT_EQ(page->offset(), 100);
  EXPECT_EQ(shelf->offset(), 0);

  wheelAt(firstCard, notchDown, Qt::ShiftModifier);
  settle(shelf);
  EXPECT_EQ(shelf->offset(), 100);
  wheelAt(firstCard, QPoint(-120, 0));
  settle(shelf);
  EXPECT_EQ(shelf->offset(), 200);
  EXPECT_EQ(page->offset(), 100);
}

// A control that takes wheel events for itself, as buttons and banners do.
class WheelEater : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

TEST_F(ScrollPage, WheelOverAChildThatTakesTheWheelStillScrollsThePage) {
  auto *eater = new WheelEater(firstCard);
  eater->setGeometry(0, 0, 40, 40);
  eater->show();
  wheelAt(eater, notchDown);
  settle(page);
  EXPECT_EQ(page->offset(), 100);
  // Shift+wheel over it is still the shelf's, not the page's.
  wheelAt(eater, notchDown, Qt::ShiftModifier);
  settle(page);
  EXPECT_EQ(page->offset(), 100);
}

// Records the Enter and Leave a card is told.
class HoverCard : public QWidget {
 public:
  using QWidget::QWidget;
  bool hovered = false;

 protected:
  void enterEvent(QEnterEvent *) override { hovered = true; }
  void leaveEvent(QEvent *) override { hovered = false; }
};

TEST_F(ScrollPage, ContentScrolledUnderAStillPointerMovesTheHover) {
  // Two cards over the first two shelves, one above the other.
  auto *upper = new HoverCard(firstCard);
  upper->setGeometry(0, 0, 40, 40);
  auto *lower = new HoverCard(shelves[1]->content()->findChild<Card *>());
  lower->setGeometry(0, 0, 40, 40);
  upper->show();
  lower->show();
  const QPoint pointer = upper->mapToGlobal(QPoint(20, 20));
  QCursor::setPos(pointer);
  if (QCursor::pos() != pointer) {
    GTEST_SKIP() << "the platform keeps no pointer position";
  }
  QApplication::processEvents();
  ASSERT_EQ(QApplication::widgetAt(pointer), upper);
  upper->setAttribute(Qt::WA_UnderMouse, true);
  upper->hovered = true;

  // One shelf further down: the lower card is under the pointer now.
  page->jumpTo(228 + 10);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_FALSE(upper->hovered);
  EXPECT_TRUE(lower->hovered);
}

// Two steps before the window paints: both are blits, so only the strips that
// came in repaint, and the bar is back in its place when the window paints.
TEST_F(ScrollPage, TwoStepsInOneFrameRepaintOnlyTheIncomingStrips) {
  ScrollBarOverlay *bar = nullptr;
  for (QObject *child : page->viewport()->children()) {
    if (auto *overlay = dynamic_cast<ScrollBarOverlay *>(child)) bar = overlay;
  }
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  const QRect home = bar->geometry();
  struct CardPaints : QObject {
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
      if (event->type() == QEvent::Paint && qobject_cast<Card *>(watched) != nullptr) ++count;
      return false;
    }
  } paints;
  QApplication::processEvents();
  qApp->installEventFilter(&paints);
  for (int frame = 0; frame < 3; ++frame) {
    page->jumpTo(page->offset() + 12);
    page->jumpTo(page->offset() + 12);
    QApplication::processEvents();
  }
  qApp->removeEventFilter(&paints);
  // A repaint of the viewport paints four or five rows of ten cards each frame;
  // a strip crosses one row, or two at a row's edge.
  EXPECT_LE(paints.count, 3 * 20);
  EXPECT_GT(paints.count, 0);
  EXPECT_EQ(bar->geometry(), home);
}

TEST_F(ScrollPage, PageScrollbarPagesAndDragsTheThumb) {
  ScrollBarOverlay *bar = wheel->pageScrollbar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  const qreal viewport = page->viewportExtent();
  const int x = bar->width() / 2;
  // Below the thumb: one page down over 100 ms.
  mouse(bar, QEvent::MouseButtonPress, QPoint(x, bar->height() - 20), 1000);
  mouse(bar, QEvent::MouseButtonRelease, QPoint(x, bar->height() - 20), 1010);
  EXPECT_EQ(page->animation()->duration(), 100);
  settle(page);
  EXPECT_DOUBLE_EQ(page->offset(), 0.8 * viewport);
  // Above it: back up.
  mouse(bar, QEvent::MouseButtonPress, QPoint(x, 2), 1100);
  mouse(bar, QEvent::MouseButtonRelease, QPoint(x, 2), 1110);
  settle(page);
  EXPECT_DOUBLE_EQ(page->offset(), 0);

  // Thumb dragged 10 px: offset moves 10 × ratio.
  const qreal ratio = bar->ratio();
  ASSERT_GT(ratio, 1);
  const int thumbY = qRound(bar->thumbStart() + bar->thumbLength() / 2);
  mouse(bar, QEvent::MouseButtonPress, QPoint(x, thumbY), 1200);
  mouse(bar, QEvent::MouseMove, QPoint(x, thumbY + 10), 1210);
  mouse(bar, QEvent::MouseButtonRelease, QPoint(x, thumbY + 10), 1220);
  EXPECT_NEAR(page->offset(), 10 * ratio, 1e-6);
  EXPECT_NEAR(ratio, (page->contentExtent() - viewport) / (bar->trackLength() - bar->thumbLength()), 1e-9);
}

TEST_F(ScrollPage, MouseDragFollowsThePointerThenFlings) {
  page->jumpTo(400);
  QWidget *card = shelves[2]->content()->findChildren<Card *>().at(3);
  const QPoint start(70, 150);
  mouse(card, QEvent::MouseButtonPress, start, 5000);
  for (int i = 1; i <= 5; ++i) {
    mouse(card, QEvent::MouseMove, start - QPoint(0, 10 * i), 5000 + 10 * i);
  }
  EXPECT_TRUE(page->isDragging());
  EXPECT_TRUE(page->isScrolling());
  // The drag began once the pointer passed the drag distance; from then on the
  // content follows the pointer exactly.
  const qreal followed = page->offset() - 400;
  EXPECT_GT(followed, 50 - QApplication::startDragDistance() - 1);
  EXPECT_LE(followed, 50);
  EXPECT_EQ(shelves[2]->offset(), 0);
  mouse(card, QEvent::MouseButtonRelease, start - QPoint(0, 50), 5060);
  EXPECT_FALSE(page->isDragging());
  EXPECT_TRUE(page->isScrolling());  // flinging on
  const qreal released = page->offset();
  settle(page);
  EXPECT_GT(page->offset(), released + 50);
  EXPECT_FALSE(page->isScrolling());
  EXPECT_EQ(static_cast<Card *>(card)->clicks, 0);
}

TEST_F(ScrollPage, DragStopsAWheelAnimationAndSmallMovesClick) {
  wheelAt(page->viewport(), notchDown);
  page->animation()->setCurrentTime(40);
  ASSERT_TRUE(page->isAnimating());
  const QPoint start(70, 150);
  mouse(firstCard, QEvent::MouseButtonPress, start, 8000);
  mouse(firstCard, QEvent::MouseMove, start - QPoint(0, 30), 8010);
  EXPECT_FALSE(page->isAnimating());
  EXPECT_FALSE(wheel->isAnimating());
  mouse(firstCard, QEvent::MouseButtonRelease, start - QPoint(0, 30), 8500);  // slow: no fling
  EXPECT_FALSE(page->isScrolling());
  EXPECT_EQ(firstCard->clicks, 0);

  const qreal before = page->offset();
  mouse(firstCard, QEvent::MouseButtonPress, start, 9000);
  mouse(firstCard, QEvent::MouseMove, start + QPoint(2, 2), 9010);
  mouse(firstCard, QEvent::MouseButtonRelease, start + QPoint(3, 0), 9020);
  EXPECT_EQ(firstCard->clicks, 1);
  EXPECT_EQ(page->offset(), before);
}

TEST_F(ScrollPage, HorizontalDragMovesOnlyTheShelf) {
  const QPoint start(70, 150);
  mouse(firstCard, QEvent::MouseButtonPress, start, 1000);
  mouse(firstCard, QEvent::MouseMove, start - QPoint(40, 0), 1200);
  mouse(firstCard, QEvent::MouseButtonRelease, start - QPoint(40, 0), 1600);
  EXPECT_GT(shelves[0]->offset(), 20);
  EXPECT_EQ(page->offset(), 0);
}

TEST_F(ScrollPage, ScrollIntoViewCentresInEveryEnclosingView) {
  scrollIntoView(farCard, 0.5);
  const QRect inPage(farCard->mapTo(page->viewport(), QPoint(0, 0)), farCard->size());
  const QRect inShelf(farCard->mapTo(shelves[6]->viewport(), QPoint(0, 0)), farCard->size());
  EXPECT_NEAR(inPage.center().y(), page->viewport()->height() / 2.0, 1.0);
  EXPECT_NEAR(inShelf.center().x(), shelves[6]->viewport()->width() / 2.0, 1.0);

  // Animated: both views move over the given time and end in the same place.
  page->jumpTo(0);
  shelves[6]->jumpTo(0);
  scrollIntoView(farCard, 0.5, 140, QEasingCurve(QEasingCurve::OutCubic));
  EXPECT_TRUE(page->isAnimating());
  EXPECT_TRUE(shelves[6]->isAnimating());
  settle(page);
  settle(shelves[6]);
  EXPECT_EQ(QRect(farCard->mapTo(page->viewport(), QPoint(0, 0)), farCard->size()), inPage);
}

TEST(ScrollView, ShortContentDoesNotScroll) {
  QWidget window;
  window.resize(400, 400);
  auto *layout = new QVBoxLayout(&window);
  auto *view = new ScrollView(Qt::Vertical);
  auto *content = new QWidget;
  content->setFixedHeight(100);
  view->setContent(content);
  auto *wheel = new SmoothWheel(view);
  layout->addWidget(view);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(view->maxExtent(), 0);
  wheel->scroll(100);
  EXPECT_EQ(view->offset(), 0);
  EXPECT_FALSE(wheel->pageScrollbar()->isVisible());
}

// Content whose every pixel depends on where it is (cells of solid colours: the
// same pixels whatever part is painted), recording what it paints.
class Striped : public QWidget {
 public:
  QRegion painted;

 protected:
  void paintEvent(QPaintEvent *event) override {
    painted += event->region();
    QPainter p(this);
    const QRect area = event->rect();
    for (int y = area.top() / 5 * 5; y <= area.bottom(); y += 5) {
      for (int x = area.left() / 7 * 7; x <= area.right(); x += 7) {
        p.fillRect(QRect(x, y, 7, 5), QColor((x * 3 + y) % 256, (y * 5) % 256, (x + y * 7) % 256));
      }
    }
  }
};

qint64 areaOf(const QRegion &region) {
  qint64 area = 0;
  for (const QRect &r : region) area += qint64(r.width()) * r.height();
  return area;
}

// A step moves what stays in view and paints only what comes in (and what
// lies under the scroll bar), and the window then shows what a full repaint shows.
TEST(ScrollView, AStepRepaintsOnlyWhatComesIntoView) {
  for (const Qt::Orientation axis : {Qt::Vertical, Qt::Horizontal}) {
    SCOPED_TRACE(axis == Qt::Vertical ? "vertical" : "horizontal");
    QWidget window;
    window.resize(400, 300);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new ScrollView(axis);
    auto *content = new Striped;
    if (axis == Qt::Vertical) {
      content->setFixedHeight(2000);
    } else {
      content->setFixedWidth(2000);
    }
    view->setContent(content);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(tavro::testing::waitUntil([&] { return !content->painted.isEmpty(); }, std::chrono::seconds(5)));

    const qint64 viewArea = qint64(view->viewport()->width()) * view->viewport()->height();
    for (const qreal offset : {20.0, 57.0, 30.0}) {
      content->painted = QRegion();
      view->jumpTo(offset);
      ASSERT_TRUE(tavro::testing::waitUntil([&] { return !content->painted.isEmpty(); }, std::chrono::seconds(5)));
      QApplication::processEvents();
      EXPECT_LT(areaOf(content->painted), viewArea / 4) << "offset " << offset;
      auto *store = window.backingStore();
      ASSERT_NE(store, nullptr);
      ASSERT_EQ(store->paintDevice()->devType(), QInternal::Image);
      const QImage shown = static_cast<QImage *>(store->paintDevice())->convertToFormat(QImage::Format_RGB32);
      const QImage full = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(shown.size(), full.size());
      EXPECT_TRUE(shown == full) << "offset " << offset;

    }
  }
}

}  // namespace

#include "scroll_test.moc"
