/*
 * Checks arrow-key focus movement, and the helpers around it, against real Qt widgets. The
 * FocusPage fixture builds a rail and a page of card shelves; its tests send key presses to the
 * focused widget or call the content group's policy directly, then look at focus, scroll offsets,
 * recorded edge calls and trace lines. A hand-set clock and hand-wound animations keep timing out
 * of the results. The plain tests at the end cover back closers, the keyboard or pointer mode, and
 * text fields. Much of the state under test is static, so it has to be reset between tests.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "services/settings_service.h"
#include "trace/trace.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/scroll/scroll_view.h"

#include <chrono>
#include <stdexcept>

using namespace tavro;
using namespace tavro::ui;
using Dir = TraversalDirection;

namespace {

// A focus target with a fixed size and nothing to paint, so the positions in the tests can be
// worked out by hand: cards in a shelf start 152 + 12 = 164 px apart, rows 228 + 20 = 248 px
// apart.
class FocusCard : public TvControl {
 public:
  explicit FocusCard(QWidget *parent = nullptr) : TvControl(parent) { setFixedSize(152, 228); }

 protected:
  void paintEvent(QPaintEvent *) override {}
};

// Sends a press without a release, synchronously, to whichever widget has focus at that moment.
// The ASSERT leaves only this helper when nothing has focus; the calling test carries on.
void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
  QWidget *target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, k, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &press);
}

// Time moves only when a test changes it, so what counts as a quick repeat does not depend on how
// fast the machine runs.
struct TestClock {
  static inline std::chrono::steady_clock::time_point now{};
};

// The shell in small: a rail group (minX 0) and a content group (minX 76) whose
// page holds a vertical list of shelves of cards.
class FocusPage : public ::testing::Test {
 protected:
  static constexpr int rows = 6;
  static constexpr int perRow = 12;

  void SetUp() override {
    // These are process-wide statics. Without the resets, trace lines, anchors, closers or the
    // time of the last nudge from an earlier test would leak into this one.
    Trace::resetForTesting();
    TvAnchors::resetForTesting();
    TvBackModes::resetForTesting();
    EdgeCallbackTraversalPolicy::resetNudgeForTesting();
    // A start well above zero leaves room for the test that turns the clock back an hour.
    TestClock::now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    EdgeCallbackTraversalPolicy::setClock([] { return TestClock::now; });
    // Some tests count navigation trace lines, which are written only while this is on.
    SettingsService::traceNav = true;

    window.resize(1500, 920);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail = new FocusGroup([this](Dir d) { return railEdge(d); }, 0);
    rail->setFixedWidth(76);
    auto *railColumn = new QVBoxLayout(rail);
    for (int i = 0; i < 3; ++i) {
      auto *button = new TvButton(TvButton::Kind::Icon, QStringLiteral("r%1").arg(i), Icon::Explore);
      button->setFixedSize(46, 46);
      railColumn->addWidget(button);
      railButtons.push_back(button);
    }
    railColumn->addStretch();
    content = new FocusGroup([this](Dir d) { return contentEdge(d); }, 76);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    page = new QWidget;
    route = new RouteScope(page, RouteScope::Kind::Page);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    list = new ScrollView(Qt::Vertical);
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(20);
    // Both directions have to overflow for the scroll tests to mean anything: a strip needs 12 *
    // 152 + 11 * 12 = 1956 px in a 1500 px window, and the column 6 * 228 + 5 * 20 = 1468 px in a
    // height of 920.
    for (int r = 0; r < rows; ++r) {
      auto *shelf = new ScrollView(Qt::Horizontal);
      auto *strip = new QWidget;
      auto *cardsLayout = new QHBoxLayout(strip);
      cardsLayout->setContentsMargins(0, 0, 0, 0);
      cardsLayout->setSpacing(12);
      std::vector<FocusCard *> rowCards;
      for (int i = 0; i < perRow; ++i) {
        auto *card = new FocusCard;
        cardsLayout->addWidget(card);
        rowCards.push_back(card);
      }
      shelf->setContent(strip);
      shelf->setFixedHeight(228);
      columnLayout->addWidget(shelf);
      shelves.push_back(shelf);
      cards.push_back(rowCards);
    }
    list->setContent(column);
    pageLayout->addWidget(list);
    contentLayout->addWidget(page);
    row->addWidget(rail);
    row->addWidget(content, 1);
    // Order matters: hasFocus() is true only in the active window, and the arrow search works on
    // real geometry, so the window is shown, activated and laid out before a test starts.
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }

  void TearDown() override {
    EdgeCallbackTraversalPolicy::setClock({});
    // Both flags are static, and single tests change them, so they go back to off here whatever
    // the test did.
    SettingsService::traceNav = false;
    SettingsService::reduceEffects = false;
  }

  bool railEdge(Dir d) {
    railEdges.push_back(d);
    return false;
  }
  // The direction is recorded before the throw, so a test can see that the edge was reached
  // whichever way the callback ends.
  bool contentEdge(Dir d) {
    contentEdges.push_back(d);
    if (contentEdgeThrows) {
      throw std::runtime_error("edge broke");
    }
    return contentEdgeResult;
  }

  // Winds a running scroll animation to its end at once, so the final offset can be checked
  // without waiting. An idle view is left alone.
  void settle(ScrollView *view) {
    if (view->isAnimating()) {
      view->animation()->setCurrentTime(view->animation()->duration());
    }
  }

  // Counts lines, not occurrences: a line that holds the needle twice adds one.
  int countLines(const QString &needle) {
    int n = 0;
    for (const QString &line : Trace::local()) {
      n += line.contains(needle) ? 1 : 0;
    }
    return n;
  }

  // Owns the widgets below through Qt parenting. The raw pointers are only handles, so a test that
  // deletes a widget must clear its slot itself.
  QWidget window;
  FocusGroup *rail = nullptr;
  FocusGroup *content = nullptr;
  QWidget *page = nullptr;
  RouteScope *route = nullptr;
  ScrollView *list = nullptr;
  std::vector<ScrollView *> shelves;
  std::vector<std::vector<FocusCard *>> cards;
  std::vector<TvButton *> railButtons;
  std::vector<Dir> railEdges;
  std::vector<Dir> contentEdges;
  bool contentEdgeResult = false;
  bool contentEdgeThrows = false;
};

TEST_F(FocusPage, ArrowsMoveWithinRowsAndReturnAlongHistory) {
  cards[0][0]->setFocus();
  key(Qt::Key_Right);
  EXPECT_TRUE(cards[0][1]->hasFocus());
  // Both shelves are unscrolled, so card 1 starts at x = 164 in each row and the nearest card
  // below is the one with the same index.
  key(Qt::Key_Down);
  EXPECT_TRUE(cards[1][1]->hasFocus());
  key(Qt::Key_Up);
  EXPECT_TRUE(cards[0][1]->hasFocus());
  key(Qt::Key_Tab);
  EXPECT_TRUE(cards[0][2]->hasFocus());
  key(Qt::Key_Backtab);
  EXPECT_TRUE(cards[0][1]->hasFocus());
}

// A row's own trailing buttons lie inside it, never beside it: Right enters
// them from the left, Left from the first comes back to the row.
TEST_F(FocusPage, ActionsInsideAControlAreReachedByArrows) {
  FocusCard *holder = cards[0][0];
  auto *first = new TvButton(TvButton::Kind::Icon, QStringLiteral("a"), Icon::Explore, holder);
  auto *second = new TvButton(TvButton::Kind::Icon, QStringLiteral("b"), Icon::Explore, holder);
  // Inside the 152 px wide card, the first button covers x 80 to 110 and the second 116 to 146.
  first->setGeometry(80, 100, 30, 30);
  second->setGeometry(116, 100, 30, 30);
  // Children added to a parent that is already visible stay hidden until shown, and a hidden
  // button cannot take focus.
  first->show();
  second->show();
  QApplication::processEvents();
  holder->setFocus();
  key(Qt::Key_Right);
  EXPECT_TRUE(first->hasFocus());
  key(Qt::Key_Right);
  EXPECT_TRUE(second->hasFocus());
  key(Qt::Key_Left);
  EXPECT_TRUE(first->hasFocus());
  key(Qt::Key_Left);
  EXPECT_TRUE(holder->hasFocus());
  key(Qt::Key_Down);
  EXPECT_TRUE(cards[1][0]->hasFocus());
}

TEST_F(FocusPage, DownInTheLastRowNudgesUnlessAtTheEnd) {
  cards[rows - 1][0]->setFocus();
  // The jump comes after setFocus(), because taking focus may itself scroll the card into view and
  // change the offset.
  list->jumpTo(list->maxExtent() - 100);
  const qreal before = list->offset();
  ASSERT_GT(list->maxExtent() - before, 4);
  key(Qt::Key_Down);
  EXPECT_TRUE(list->isAnimating());
  EXPECT_EQ(list->animation()->duration(), EdgeCallbackTraversalPolicy::nudgeMs);
  settle(list);
  // A nudge moves half a viewport but stops at the end. With 100 px left and a half viewport of
  // about 460, the list lands exactly on maxExtent().
  EXPECT_EQ(list->offset(), qMin(list->maxExtent(), before + list->viewportExtent() / 2));
  EXPECT_TRUE(cards[rows - 1][0]->hasFocus());
  EXPECT_TRUE(contentEdges.empty());

  // Within 4 px of the end: the edge callback decides.
  list->jumpTo(list->maxExtent() - 3);
  TestClock::now += std::chrono::seconds(1);
  // Only 3 px remain, so there is no nudge and the callback is asked. The clock was moved on a
  // second so that this press is not taken for a quick repeat of the first.
  key(Qt::Key_Down);
  EXPECT_FALSE(list->isAnimating());
  ASSERT_EQ(contentEdges.size(), 1u);
  EXPECT_EQ(contentEdges[0], Dir::Down);
}

TEST_F(FocusPage, RightAtAShelfsEndIsConsumed) {
  shelves[0]->jumpTo(shelves[0]->maxExtent());
  cards[0][perRow - 1]->setFocus();
  // Calling the policy directly shows its return value, which key() hides. It must be true even
  // though the edge callback returns false, or the key would travel on to other handlers.
  EdgeCallbackTraversalPolicy &policy = content->policy();
  EXPECT_TRUE(policy.inDirection(cards[0][perRow - 1], Dir::Right));
  EXPECT_TRUE(cards[0][perRow - 1]->hasFocus());
  ASSERT_EQ(contentEdges.size(), 1u);
  EXPECT_EQ(contentEdges[0], Dir::Right);
  EXPECT_FALSE(shelves[0]->isAnimating());
}

TEST_F(FocusPage, TwoRightsInQuickSuccessionNudgeOnceAndTheClockMayGoBack) {
  for (int i = 3; i < perRow; ++i) {
    cards[0][static_cast<std::size_t>(i)]->hide();  // nothing live further right
  }
  // Three visible cards need only 3 * 152 + 2 * 12 = 480 px, which would fit the shelf and leave
  // nothing to scroll. The forced width keeps room for a nudge with no card to move to.
  shelves[0]->content()->setMinimumWidth(4000);
  QApplication::processEvents();
  ASSERT_GT(shelves[0]->maxExtent(), 100);
  cards[0][2]->setFocus();
  key(Qt::Key_Right);
  ASSERT_TRUE(shelves[0]->isAnimating());
  EXPECT_EQ(shelves[0]->animation()->endValue().toReal(), shelves[0]->viewportExtent() / 2);
  // The event loop does not run between these steps, so the animation stays at 100 ms unless the
  // second press restarts it. A restart would show as a time of 0 or a new offset.
  shelves[0]->animation()->setCurrentTime(100);
  const qreal mid = shelves[0]->offset();
  TestClock::now += std::chrono::milliseconds(100);
  key(Qt::Key_Right);  // swallowed
  EXPECT_EQ(shelves[0]->animation()->currentTime(), 100);
  EXPECT_EQ(shelves[0]->offset(), mid);
  EXPECT_TRUE(cards[0][2]->hasFocus());
  settle(shelves[0]);

  // The clock jumps back an hour: the next nudge still scrolls.
  TestClock::now -= std::chrono::hours(1);
  const qreal before = shelves[0]->offset();
  // Measured from the first nudge, the elapsed time is now 100 ms minus an hour. A plain "less
  // than the limit" check would take that for a quick repeat and swallow the press.
  key(Qt::Key_Right);
  ASSERT_TRUE(shelves[0]->isAnimating());
  settle(shelves[0]);
  EXPECT_GT(shelves[0]->offset(), before);
}

TEST_F(FocusPage, VetoedTargetsKeepFocusAndReportTheEdge) {
  EdgeCallbackTraversalPolicy &policy = content->policy();
  // Row 0 covers y 0 to 228 and row 1 starts at 248, so the first pair shares no height. The
  // second pair has the same centre, 248 + 114 = 362, so the target is 0 px higher.
  struct Case {
    const char *name;
    Dir direction;
    FocusCard *from;
    FocusCard *target;
  };
  // Right to a card of another row (no vertical overlap); up to a card of the
  // same row (centre not higher by more than 1 px).
  for (const Case &c : {Case{"right to another row", Dir::Right, cards[0][1], cards[1][2]},
                        Case{"up within 1 px", Dir::Up, cards[1][1], cards[1][2]}}) {
    SCOPED_TRACE(c.name);
    // Emptied on each pass, so the size check below counts the edge calls of one case.
    contentEdges.clear();
    contentEdgeResult = true;  // ignored after a veto
    c.from->setFocus();
    // The injected search claims success even though the gate refuses its target, so the policy
    // has to go by the gate and not by this result. The lambda holds c by reference and must not
    // be run after its pass; the next setSearch() replaces it.
    policy.setSearch([&](QWidget *, Dir, TraversalRequestGate &gate) {
      gate.request(c.target);
      return true;
    });
    EXPECT_TRUE(policy.inDirection(c.from, c.direction));
    EXPECT_TRUE(c.from->hasFocus());
    // The gate remembers a refused target as well, which tells a veto apart from a search that
    // found nothing.
    EXPECT_EQ(policy.gate().lastRequested, c.target);
    EXPECT_FALSE(policy.gate().allowed);
    ASSERT_EQ(contentEdges.size(), 1u);
    EXPECT_EQ(contentEdges[0], c.direction);
    EXPECT_FALSE(policy.gate().veto);  // restored
  }
  // A target above but entirely to the side is allowed for up.
  policy.setSearch([&](QWidget *, Dir, TraversalRequestGate &gate) {
    // Card 6 starts at 6 * 164 = 984, far to the right of card 1, which covers 164 to 316. Its
    // centre is 248 px higher, and for up that is enough.
    gate.request(cards[0][6]);
    return true;
  });
  cards[1][1]->setFocus();
  EXPECT_TRUE(policy.inDirection(cards[1][1], Dir::Up));
  EXPECT_TRUE(cards[0][6]->hasFocus());
}

TEST_F(FocusPage, ASearchThatThrowsLandsAndRestoresTheVeto) {
  EdgeCallbackTraversalPolicy &policy = content->policy();
  cards[1][3]->setFocus();
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not convert to a callback returning bool.
  policy.setSearch([](QWidget *, Dir, TraversalRequestGate &) -> bool { throw std::runtime_error("search broke"); });
  EXPECT_TRUE(policy.inDirection(cards[1][3], Dir::Up));
  // A working search would have gone up to card 3 of the first row. Landing on the top-left card
  // shows that the fallback ran.
  EXPECT_TRUE(cards[0][0]->hasFocus());
  EXPECT_FALSE(policy.gate().veto);
  EXPECT_EQ(countLines("traversal threw (search broke); unmeasurable nodes: ["), 1);
}

TEST_F(FocusPage, AnEdgeCallbackThatThrowsConsumesTheKey) {
  contentEdgeThrows = true;
  shelves[0]->jumpTo(shelves[0]->maxExtent());
  cards[0][perRow - 1]->setFocus();
  // Qt does not support exceptions passing through its event handlers, so the policy catches this
  // one, logs a single warning and reports the key as handled.
  EXPECT_TRUE(content->policy().inDirection(cards[0][perRow - 1], Dir::Right));
  EXPECT_TRUE(cards[0][perRow - 1]->hasFocus());
  EXPECT_EQ(countLines("WARN  ui/tvnav: right: edge callback threw (edge broke)"), 1);
}

TEST_F(FocusPage, BareScopeLandsTopLeftCentred) {
  // At the end of the list the first row is out of view, so landing there has to scroll the list
  // back to 0.
  list->jumpTo(list->maxExtent());
  // At offset 300, card 0 (0 to 152) is hidden and card 1 (164 to 316) nearly so; card 2, from
  // 328, is the first one fully in view. That is why the check below accepts card 0 or card 2.
  shelves[0]->jumpTo(300);
  page->setFocus();
  ASSERT_TRUE(page->hasFocus());
  key(Qt::Key_Down);
  // The first card is scrolled into view (clamped at the start).
  EXPECT_TRUE(cards[0][0]->hasFocus() || cards[0][2]->hasFocus());
  EXPECT_EQ(list->offset(), 0);
  const QRectF r = windowRect(QApplication::focusWidget());
  // The content starts to the right of the 76 px rail, so a smaller value would mean that the
  // focused card is still partly scrolled out under it.
  EXPECT_GE(r.left(), 76);
  EXPECT_EQ(countLines("down from bare scope QWidget → land on FocusCard"), 1)
      << Trace::local().join("\n").toStdString();
}

TEST_F(FocusPage, MembershipAndLandingEdges) {
  EdgeCallbackTraversalPolicy policy([](Dir) { return false; }, 76);
  auto *scope = new FocusGroup(&window);
  scope->setGeometry(0, 0, 600, 400);
  auto *onLine = new FocusCard(scope);
  onLine->setFixedSize(40, 40);
  onLine->move(56, 300);  // centre exactly at 76
  auto *right = new FocusCard(scope);
  right->setFixedSize(40, 40);
  right->move(300, 101);
  auto *left = new FocusCard(scope);
  left->setFixedSize(40, 40);
  left->move(200, 100);  // 1 px higher and further left: within the tie
  scope->show();
  scope->raise();
  // The centre has to lie beyond minX, not on it: 56 + 20 = 76 is out, 300 + 20 = 320 is in.
  EXPECT_FALSE(policy.isMember(onLine));
  EXPECT_TRUE(policy.isMember(right));
  // Tops of 100 and 101 count as level, so the smaller x decides: 200 beats 300.
  EXPECT_EQ(policy.landingOf(scope), left);
  left->move(200, 99);
  right->move(100, 101);
  EXPECT_EQ(policy.landingOf(scope), left);  // 2 px higher wins over further left
  // Both tops are now 99, so x decides again, and 100 beats 200.
  right->move(100, 99);
  EXPECT_EQ(policy.landingOf(scope), right);
}

TEST_F(FocusPage, RoutesAndTheCurrentPage) {
  EXPECT_TRUE(TvAnchors::isCurrentPage(cards[0][0]));
  route->setCurrent(false);
  EXPECT_FALSE(TvAnchors::isCurrentPage(cards[0][0]));
  route->setCurrent(true);
  QWidget dialog(&window);
  RouteScope dialogRoute(&dialog, RouteScope::Kind::Dialog, true);
  auto *inside = new QWidget(&dialog);
  // The widget belongs to the dialog's own route, as the next line confirms, and a Dialog route
  // does not count as a page.
  EXPECT_FALSE(TvAnchors::isCurrentPage(inside));
  EXPECT_EQ(RouteScope::of(inside), &dialogRoute);
  EXPECT_FALSE(TvAnchors::isCurrentPage(&window));  // no route at all
}

TEST_F(FocusPage, NoNavigationDebugLinesWhenTracingIsOff) {
  SettingsService::traceNav = false;
  cards[0][0]->setFocus();
  key(Qt::Key_Right);
  key(Qt::Key_Down);
  EXPECT_EQ(countLines("ui/tvnav"), 0) << Trace::local().join("\n").toStdString();
  // A dead focused element is still reported.
  FocusCard *dead = cards[1][1];
  dead->hide();
  // Hiding the card takes its focus away, so key() would reach another widget. Passing the card to
  // the policy directly is how a dead starting point is tested, and its warning does not depend on
  // traceNav.
  EXPECT_TRUE(content->policy().inDirection(dead, Dir::Down));
  EXPECT_EQ(countLines("WARN  ui/tvnav: down from a dead node (FocusCard)"), 1);
}

TEST_F(FocusPage, QtArrowHandlingDoesNotLeak) {
  auto *group = new FocusGroup(page);
  auto *buttons = new QHBoxLayout(group);
  // Plain push buttons are used because QAbstractButton acts on arrow keys itself; the group has
  // to take the key before the button does.
  auto *a = new QPushButton(QStringLiteral("a"));
  auto *b = new QPushButton(QStringLiteral("b"));
  buttons->addWidget(a);
  buttons->addWidget(b);
  group->setGeometry(400, 400, 300, 60);
  group->show();
  group->raise();
  QApplication::processEvents();
  a->setFocus();
  key(Qt::Key_Down);  // Qt would move along the Tab chain to b
  EXPECT_TRUE(a->hasFocus());
  key(Qt::Key_Up);
  EXPECT_TRUE(a->hasFocus());
  // Right still moves, so the arrows above were judged by position and not simply dropped.
  key(Qt::Key_Right);
  EXPECT_TRUE(b->hasFocus());
  // A scroll area never scrolls on arrows.
  EXPECT_EQ(list->offset(), 0);
}

TEST_F(FocusPage, LostFocusEndsOnTheScopeAndTheNextArrowLandsTopLeft) {
  cards[1][4]->setFocus();
  // Qt would normally hand the focus of a hidden widget to the next one in the Tab chain. Here it
  // must go to the page, from where the next arrow lands afresh instead of moving on from some
  // unrelated card.
  cards[1][4]->hide();
  EXPECT_TRUE(page->hasFocus());
  key(Qt::Key_Down);
  EXPECT_TRUE(cards[0][0]->hasFocus());

  cards[2][5]->setFocus();
  delete cards[2][5];
  // The layout forgets a deleted widget by itself, but this vector does not.
  cards[2][5] = nullptr;
  EXPECT_TRUE(page->hasFocus());
  key(Qt::Key_Right);
  EXPECT_TRUE(cards[0][0]->hasFocus());
}

TEST_F(FocusPage, AnchorsAreClearedOnlyByTheirOwner) {
  QObject rail1;
  QObject rail2;
  int calls = 0;
  TvAnchors::railFocus.set(&rail1, [&] { ++calls; });
  // A new rail may register before the old one is torn down. The late clear from the old one must
  // not remove the new callback.
  TvAnchors::railFocus.clearIfOwned(&rail2);
  EXPECT_TRUE(TvAnchors::railFocus.call());
  EXPECT_EQ(calls, 1);
  TvAnchors::railFocus.clearIfOwned(&rail1);
  EXPECT_FALSE(TvAnchors::railFocus.call());
  {
    QObject shortLived;
    TvAnchors::setPageEntry(&shortLived, QStringLiteral("/search"), [&] { ++calls; });
    EXPECT_EQ(TvAnchors::pageEntryRoute, QStringLiteral("/search"));
  }
  EXPECT_FALSE(TvAnchors::pageEntry.isSet());  // the owner died
}

TEST_F(FocusPage, FocusRingShowsOnlyInKeyboardMode) {
  SettingsService::reduceEffects = true;  // still forms
  auto *button = new TvButton(TvButton::Kind::Outlined, QStringLiteral("Play"));
  // setParent() hides a widget, so show() has to come after it.
  button->setParent(page);
  button->setGeometry(300, 300, 160, 40);
  button->show();
  button->raise();
  auto *chip = new TvChip(QStringLiteral("Movies"));
  chip->setParent(page);
  chip->setGeometry(300, 400, 120, 36);
  chip->show();
  chip->raise();
  button->setFocus();
  auto ringPixel = [&](QWidget *w, QPoint p) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    // The fill is nearly black, with red at 0x06, so what the widget paints stands out. Rendering
    // with DrawChildren alone leaves out the window background, which would cover the fill.
    image.fill(QColor::fromRgba(0xFF06070B));
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixel(p);
  };
  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  // The point is halfway along the 160 px top edge, one pixel down, where the ring runs clear of
  // the corners.
  const QRgb ring = ringPixel(button, QPoint(80, 1));
  EXPECT_GT(qRed(ring), 0xC0);
  EXPECT_GT(qGreen(ring), 0x90);
  EXPECT_LT(qBlue(ring), 0x80);
  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Pointer);
  // The button still has focus; only the input mode has changed, so the mode alone must remove the
  // ring.
  const QRgb none = ringPixel(button, QPoint(80, 1));
  EXPECT_LT(qRed(none), 0x60);
  // An unfocused chip keeps its hairline.
  const QRgb hairline = ringPixel(chip, QPoint(60, 0));
  // Above the 0x06 of the fill, so something was drawn, yet far too dark to be a ring.
  EXPECT_GT(qRed(hairline), 0x08);
  EXPECT_LT(qRed(hairline), 0x40);
}

TEST(TvBackModes, ClosersRunOldestFirstOverACopy) {
  TvBackModes::resetForTesting();
  EXPECT_FALSE(TvBackModes::closeActive());
  QObject older;
  QObject newer;
  std::vector<QString> called;
  // Returning false passes back on to the next closer; returning true ends the walk.
  TvBackModes::registerCloser(&older, [&] {
    called.push_back("older");
    TvBackModes::unregisterCloser(&older);  // unregisters itself mid-walk
    return false;
  });
  TvBackModes::registerCloser(&newer, [&] {
    called.push_back("newer");
    return true;
  });
  EXPECT_TRUE(TvBackModes::closeActive());
  // Walking the live list by index would skip "newer" once "older" had erased itself and the rest
  // had moved up.
  EXPECT_EQ(called, (std::vector<QString>{"older", "newer"}));
  EXPECT_EQ(TvBackModes::count(), 1);
  TvBackModes::unregisterCloser(&older);  // twice: nothing happens
  QObject stranger;
  TvBackModes::unregisterCloser(&stranger);  // never registered
  EXPECT_EQ(TvBackModes::count(), 1);

  TvBackModes::resetForTesting();
  QObject first;
  QObject second;
  called.clear();
  TvBackModes::registerCloser(&first, [&] {
    called.push_back("first");
    return true;
  });
  TvBackModes::registerCloser(&second, [&] {
    called.push_back("second");
    return true;
  });
  EXPECT_TRUE(TvBackModes::closeActive());
  EXPECT_EQ(called, (std::vector<QString>{"first"}));
  // Both closers are still registered. Without this reset the count below would be 3 instead of 1,
  // and closeActive() would stop at "first" and return true.
  TvBackModes::resetForTesting();

  // A focused slider inside TvAdjustable lets back pass through.
  QWidget window;
  auto *adjustable = new TvAdjustable(new QSlider(Qt::Horizontal), &window);
  EXPECT_EQ(TvBackModes::count(), 1);
  EXPECT_FALSE(TvBackModes::closeActive());
  // Deleting the control must take its closer with it, or the next back would call into a dead
  // object.
  delete adjustable;
  EXPECT_EQ(TvBackModes::count(), 0);
}

TEST(DesktopInputMode, KeysAndPointerSwitchTheMode) {
  QWidget window;
  window.resize(200, 200);
  window.show();
  QApplication::setActiveWindow(&window);
  window.setFocus();
  DesktopInputMode &mode = DesktopInputMode::instance();
  struct KeyCase {
    int key;
    bool keyboard;
  };
  for (const KeyCase &c : {KeyCase{Qt::Key_Tab, true}, KeyCase{Qt::Key_Up, true}, KeyCase{Qt::Key_PageDown, true},
                           KeyCase{Qt::Key_Return, false}, KeyCase{Qt::Key_A, false}}) {
    // Each key starts from Pointer mode, so Keyboard afterwards can only come from that key.
    // Return and A must leave the mode alone.
    mode.setMode(DesktopInputMode::Mode::Pointer);
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    EXPECT_EQ(mode.mode() == DesktopInputMode::Mode::Keyboard, c.keyboard) << c.key;
  }
  // The local position is fixed at (10, 10) and only the global one varies, because real movement
  // is judged by the global position.
  auto move = [&](QPointF global) {
    QMouseEvent event(QEvent::MouseMove, QPointF(10, 10), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
  };
  // Sets the last known cursor position, so that the next event at the same point counts as no
  // movement.
  move(QPointF(50, 50));
  mode.setMode(DesktopInputMode::Mode::Keyboard);
  move(QPointF(50, 50));  // content slid under a still cursor
  EXPECT_EQ(mode.mode(), DesktopInputMode::Mode::Keyboard);
  // One pixel is enough to count as movement.
  move(QPointF(51, 50));
  EXPECT_EQ(mode.mode(), DesktopInputMode::Mode::Pointer);
  mode.setMode(DesktopInputMode::Mode::Keyboard);
  // The global position matches the last move, so it is the button press itself that switches the
  // mode.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(51, 50), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&window, &press);
  EXPECT_EQ(mode.mode(), DesktopInputMode::Mode::Pointer);
}

TEST(TvText, LengthCountsGraphemes) {
  struct Case {
    QString text;
    int length;
  };
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  for (const Case &c : {Case{family, 1}, Case{QStringLiteral("abc"), 3}, Case{QString(), 0},
                        Case{QString::fromUtf8("e\xCC\x81"), 1}}) {
    // QString::size() counts UTF-16 units and would give more than 1 for the first and last cases,
    // which a user sees as single characters.
    EXPECT_EQ(TvTextEditor::length(c.text), c.length) << c.text.toStdString();
  }
  auto *field = new QLineEdit;
  TvKeyboardHost host(field, field);
  field->setText(family + QStringLiteral("ab"));
  // One grapheme plus two letters makes 3, while text() must still return the string unchanged.
  EXPECT_EQ(host.length(), 3);
  EXPECT_EQ(host.text(), family + QStringLiteral("ab"));
}

TEST(TvText, FieldsKeepLeftAndRightButPassUpAndDown) {
  QWidget window;
  window.resize(400, 300);
  auto *group = new FocusGroup(&window);
  group->setGeometry(0, 0, 400, 300);
  auto *field = new QLineEdit(group);
  field->setGeometry(10, 10, 200, 30);
  field->setText(QStringLiteral("hello"));
  auto *below = new TvButton(TvButton::Kind::Text, QStringLiteral("Go"), std::nullopt, group);
  // Field, button and slider all start at x = 10, at y = 10, 100 and 200, so each Down has one
  // clear next target.
  below->setGeometry(10, 100, 100, 40);
  auto *slider = new QSlider(Qt::Horizontal);
  auto *adjustable = new TvAdjustable(slider, group);
  adjustable->setGeometry(10, 200, 200, 30);
  slider->setRange(0, 10);
  window.show();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();
  field->setFocus();
  field->setCursorPosition(5);
  key(Qt::Key_Left);
  // Nothing lies to the left, so keeping focus alone would prove little. The cursor going from 5
  // to 4 shows that the field received the key.
  EXPECT_EQ(field->cursorPosition(), 4);
  EXPECT_TRUE(field->hasFocus());
  key(Qt::Key_Down);
  EXPECT_TRUE(below->hasFocus());
  key(Qt::Key_Down);
  // Focus goes to the slider itself and not to the TvAdjustable around it, so Right reaches the
  // slider and moves it one step from 0 to 1.
  EXPECT_TRUE(slider->hasFocus());
  key(Qt::Key_Right);
  EXPECT_EQ(slider->value(), 1);
  EXPECT_TRUE(slider->hasFocus());
  // The adjustable is still alive and has a closer in the static list, which must not reach the
  // next test. Its own later unregistering then finds nothing, and that is allowed.
  TvBackModes::resetForTesting();
}

}  // namespace
