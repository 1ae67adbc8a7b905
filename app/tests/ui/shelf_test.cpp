/*
 * Tests the poster shelf, the chip rail, the sort chips and the flow layout as real widgets,
 * mostly inside a shown window. The fixture supplies a window holding a focus group and a page. A
 * typical test adds its widget to the page's column, calls show() so that the layouts get their
 * sizes, sends events straight to a widget, and lets the scroll animation settle before it reads
 * positions. The reduced-effects flag and the input mode are shared by the whole process, so the
 * fixture sets both before each test.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/space.h"
#include "ui/widgets/chip_rail.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/sort_chips.h"

using namespace tavro;
using namespace tavro::ui;
using tavro::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Sends the Enter or Leave to this one widget, so the result does not depend on where the real
// pointer is. Hovering lasts until a matching Leave is sent, even across resizes and scrolls.
void hover(QWidget *target, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), target->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(target, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
  }
}

// A negative x stands for the widget's centre. The events go directly to the target without a hit
// test, so they also reach a widget that is transparent for the mouse.
void clickShelf(QWidget *target, QPoint pos = QPoint(-1, -1)) {
  if (pos.x() < 0) pos = target->rect().center();
  const QPointF global = target->mapToGlobal(QPointF(pos));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Tells whether the press was accepted by the target or by a parent it was passed on to. The
// release goes to the same target even if the press moved the focus elsewhere.
bool sendKey(QWidget *target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  return press.isAccepted();
}

// Waits in real time, for at most 3 seconds, until the view stops animating, then handles pending
// events so that layout and chevrons catch up with the final offset.
void settle(ScrollView *view) {
  waitUntil([view] { return !view->isAnimating(); }, 3s);
  QApplication::processEvents();
}

// A plain item of the shelf's size.
ShelfItemBuilder plainItems(int *calls = nullptr) {
  // The counter goes up once per builder call, so a test can tell a rebuild from an update in
  // place. It is held by pointer and has to outlive the shelf that keeps the builder.
  return [calls](QWidget *, int) -> QWidget * {
    if (calls) ++*calls;
    return new QWidget;
  };
}

class ShelfTest : public ::testing::Test {
 public:
  void SetUp() override {
    SettingsService::reduceEffects = true;
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Pointer);
    // The checks on texts such as "Hide from Home" and "Sort" need the English locale.
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    // Wide enough for the normal layout with its page margin of 32. Tests of the compact layout
    // resize the window themselves.
    window.resize(1500, 700);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *group = new FocusGroup;
    page = new QWidget;
    new RouteScope(page, RouteScope::Kind::Page);
    column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->addWidget(page);
    layout->addWidget(group);
  }
  // The flag is static, so without this it would stay on for later tests in the same process.
  void TearDown() override { SettingsService::reduceEffects = false; }

  // Takes the config by value, so a caller can change its own copy and build a second shelf from
  // it. The stretch keeps the shelf at the top at its natural height instead of letting it fill
  // the page.
  RowShelf *shelf(RowShelfConfig config) {
    auto *s = new RowShelf(std::move(config));
    column->addWidget(s);
    column->addStretch(1);
    return s;
  }
  // The 152 × 228 item size is the base of the slot arithmetic in the tests below.
  RowShelfConfig posters(int count, int *calls = nullptr) {
    RowShelfConfig config;
    config.title = "Popular";
    config.trailing = "Cinemeta";
    config.itemCount = count;
    config.itemWidth = 152;
    config.height = 228;
    config.itemBuilder = plainItems(calls);
    return config;
  }
  // To be called after the widgets are added: sizes, scroll extents and focus can only be relied
  // on once the window is shown and its events are handled.
  void show() {
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
  // Null when the window has no modal layer yet, or when nothing is open on it.
  ModalEntry *top() {
    ModalLayer *layer = ModalLayer::find(&window);
    return layer ? layer->top() : nullptr;
  }

  QWidget window;
  QWidget *page = nullptr;
  QVBoxLayout *column = nullptr;
};

TEST_F(ShelfTest, ChevronsFollowHoverAndTheFourPixelEdges) {
  struct Case {
    const char *name;
    qreal offset;  // negative: from the far end
    bool hovered;
    bool left, right;
  };
  const Case cases[] = {
      {"start, hovered", 0, true, false, true},
      {"3 px in: no left chevron", 3, true, false, true},
      {"5 px in: left chevron", 5, true, true, true},
      {"3 px from the end: no right chevron", -3, true, true, false},
      {"5 px from the end: right chevron", -5, true, true, true},
      {"scrolled but not hovered", 300, false, false, false},
  };
  RowShelf *s = shelf(posters(40));
  show();
  const qreal max = s->list()->maxExtent();
  // Forty items need 32 × 2 + 40 × 152 + 39 × 16 = 6768 px, far more than the window, so the cases
  // near the start and near the end cannot overlap.
  ASSERT_GT(max, 1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hover(s->row(), c.hovered);
    // A negative offset counts back from the far end: -3 becomes max - 3, which is within the 4 px
    // where the right chevron stays away.
    s->list()->jumpTo(c.offset < 0 ? max + c.offset : c.offset);
    EXPECT_EQ(s->leftChevron()->isShown(), c.left);
    EXPECT_EQ(s->rightChevron()->isShown(), c.right);
    // A hidden strip lets the pointer through to the cards beneath.
    EXPECT_EQ(s->leftChevron()->testAttribute(Qt::WA_TransparentForMouseEvents), !c.left);
    EXPECT_EQ(s->rightChevron()->testAttribute(Qt::WA_TransparentForMouseEvents), !c.right);
  }
  hover(s->row(), false);
  EXPECT_FALSE(s->leftChevron()->isShown());
  EXPECT_FALSE(s->rightChevron()->isShown());
}

TEST_F(ShelfTest, EntriesEndWithTheSeeAllCard) {
  struct Case {
    const char *name;
    int items;
    bool seeAll;
    int entries;
  };
  const Case cases[] = {
      {"10 items with see-all", 10, true, 11},
      {"10 items without", 10, false, 10},
      {"no items with see-all", 0, true, 1},
      {"no items", 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the shelf because the callback refers to it, so it is destroyed after the
    // shelf.
    int seeAll = 0;
    RowShelfConfig config = posters(c.items);
    // Setting the callback is what adds the card; there is no separate switch for it.
    if (c.seeAll) config.onSeeAll = [&seeAll] { ++seeAll; };
    // Never shown or put in a window: the entries have to exist as soon as the constructor
    // returns.
    RowShelf shelf(config);
    ASSERT_EQ(shelf.entryCount(), c.entries);
    EXPECT_EQ(shelf.seeAllCard() != nullptr, c.seeAll);
    if (c.seeAll) {
      // With 10 items the card is entry 10, after the last item; with none it is entry 0.
      EXPECT_EQ(shelf.entry(c.entries - 1), shelf.seeAllCard());
      EXPECT_EQ(shelf.seeAllCard()->width(), 152);
      EXPECT_EQ(shelf.seeAllCard()->height(), 228);
      shelf.seeAllCard()->activate();
      EXPECT_EQ(seeAll, 1);
    }
  }
}

TEST_F(ShelfTest, EmptyRowShowsHeaderAndNoChevrons) {
  RowShelf *s = shelf(posters(0));
  show();
  hover(s->row(), true);
  EXPECT_EQ(s->entryCount(), 0);
  EXPECT_GT(s->header()->height(), 0);
  // Without items the row keeps the full item height plus the 12 px above it, so an empty shelf
  // does not collapse.
  EXPECT_EQ(s->row()->height(), 228 + 12);
  EXPECT_EQ(s->list()->maxExtent(), 0);
  EXPECT_FALSE(s->leftChevron()->isShown());
  EXPECT_FALSE(s->rightChevron()->isShown());
}

TEST_F(ShelfTest, ItemsSitInSlotsAndANullItemLeavesAnEmptySlot) {
  RowShelfConfig config = posters(4);
  // A null item still counts as an entry, and its neighbours must not close the gap.
  config.itemBuilder = [](QWidget *, int index) -> QWidget * { return index == 1 ? nullptr : new QWidget; };
  RowShelf *s = shelf(config);
  show();
  ASSERT_EQ(s->entryCount(), 4);
  EXPECT_EQ(s->entry(1), nullptr);
  // Page margin 32 on a wide window, 16 between items, 12 above.
  for (int i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    // One slot is 152 + 16 = 168 px wide, so item 2 starts at 32 + 2 × 168 = 368, just as it would
    // if item 1 existed.
    EXPECT_EQ(s->entry(i)->geometry(), QRect(32 + i * (152 + 16), 12, 152, 228));
  }
  // The empty slot counts in full: 64 + 608 + 48 = 720.
  EXPECT_EQ(s->list()->contentExtent(), 32 * 2 + 4 * 152 + 3 * 16);
}

TEST_F(ShelfTest, PosterCardsKeepTheirSlotsWithTheGlowAround) {
  RowShelfConfig config = posters(3);
  config.itemBuilder = [](QWidget *, int index) -> QWidget * {
    return new PosterCard(PosterCardConfig{.title = QStringLiteral("Film %1").arg(index)});
  };
  RowShelf *s = shelf(config);
  show();
  auto *card = qobject_cast<PosterCard *>(s->entry(2));
  ASSERT_NE(card, nullptr);
  // The card's widget is larger than its slot, because the glow is painted in a margin around the
  // poster. Adding the margin to the widget's corner gives the poster's own corner, which has to
  // be at (368, 12).
  EXPECT_EQ(card->geometry().topLeft() + QPoint(card->paintMargin(), card->paintMargin()),
            QPoint(32 + 2 * 168, 12));

  // A card that follows the library's watch state sits in its slot the same way.
  LibraryOps ops;
  // Answers at once with no summaries, so the holder's card can be checked without waiting for
  // real library data.
  ops.watchSummary = [](const QStringList &) { return tavro::Future<QList<WatchSummary>>::ready({}); };
  LibraryService library(ops);
  RowShelfConfig watched = posters(3);
  watched.itemBuilder = [&library](QWidget *, int index) -> QWidget * {
    return new WatchStatePoster(
        QStringLiteral("tt%1").arg(index),
        [index](const std::optional<WatchSummary> &) {
          return new PosterCard(PosterCardConfig{.title = QStringLiteral("Film %1").arg(index)});
        },
        &library);
  };
  RowShelf *w = shelf(watched);
  show();
  auto *holder = qobject_cast<WatchStatePoster *>(w->entry(2));
  ASSERT_NE(holder, nullptr);
  auto *inner = qobject_cast<PosterCard *>(holder->current());
  ASSERT_NE(inner, nullptr);
  // Each poster is measured against its own row, since the two shelves lie at different heights on
  // the page.
  EXPECT_EQ(inner->mapTo(w->row(), QPoint(inner->paintMargin(), inner->paintMargin())),
            card->mapTo(s->row(), QPoint(card->paintMargin(), card->paintMargin())));
}

TEST_F(ShelfTest, ChevronPagesFourItemsAndStopsAtTheEnds) {
  RowShelf *s = shelf(posters(40));
  show();
  hover(s->row(), true);
  ScrollView *list = s->list();
  const qreal max = list->maxExtent();
  ASSERT_TRUE(s->rightChevron()->isShown());
  clickShelf(s->rightChevron());
  EXPECT_EQ(list->animation()->duration(), 420);
  settle(list);
  EXPECT_DOUBLE_EQ(list->offset(), 608);  // 4 × 152, gaps not counted
  clickShelf(s->leftChevron());
  settle(list);
  EXPECT_DOUBLE_EQ(list->offset(), 0);

  // Less than one page of 608 px is left here, so the step has to be cut to land exactly on max.
  // The jump to 100 further down tests the same at the start.
  list->jumpTo(max - 100);
  clickShelf(s->rightChevron());
  settle(list);
  EXPECT_DOUBLE_EQ(list->offset(), max);
  EXPECT_FALSE(s->rightChevron()->isShown());

  list->jumpTo(100);
  clickShelf(s->leftChevron());
  settle(list);
  EXPECT_DOUBLE_EQ(list->offset(), 0);
  EXPECT_FALSE(s->leftChevron()->isShown());
  // A strip that has faded out ignores a click that reaches it anyway.
  clickShelf(s->leftChevron());
  // The click does arrive, as it is sent straight to the strip, so the strip itself has to refuse
  // it.
  EXPECT_FALSE(list->isAnimating());
}

TEST_F(ShelfTest, CompactWindowDropsChevronsTrailingAndMenu) {
  RowShelfConfig config = posters(40);
  config.onHide = [] {};
  RowShelf *compact = shelf(config);
  // The first shelf already has its own copy of the config, so only the second one is built
  // without the trailing note.
  config.trailing.reset();
  RowShelf *noTrailing = shelf(config);
  window.resize(700, 800);
  show();
  ASSERT_TRUE(compact->isCompactLayout());
  hover(compact->row(), true);
  compact->list()->jumpTo(300);
  // The list could scroll both ways from here, which shows that the compact layout hides the
  // chevrons, and not the offset.
  EXPECT_TRUE(compact->canLeft());
  EXPECT_TRUE(compact->canRight());
  EXPECT_FALSE(compact->leftChevron()->isShown());
  EXPECT_FALSE(compact->rightChevron()->isShown());
  EXPECT_TRUE(compact->moreButton()->isHidden());
  // The header looks the same with or without a trailing note.
  EXPECT_EQ(compact->header()->grab().toImage(), noTrailing->header()->grab().toImage());
  // Page margin 16.
  EXPECT_EQ(compact->slotLeft(0), 16);

  // Widening the shown window has to switch the layout in place. The hover and the offset of 300
  // from before still hold, so the left chevron appears without a new Enter.
  window.resize(1200, 800);
  QApplication::processEvents();
  ASSERT_FALSE(compact->isCompactLayout());
  EXPECT_FALSE(compact->moreButton()->isHidden());
  EXPECT_NE(compact->header()->grab().toImage(), noTrailing->header()->grab().toImage());
  EXPECT_TRUE(compact->leftChevron()->isShown());
  EXPECT_EQ(compact->slotLeft(0), 32);
}

TEST_F(ShelfTest, RebuildsOnlyForANewCountOrBuilder) {
  int calls = 0;
  RowShelfConfig config = posters(10, &calls);
  RowShelf *s = shelf(config);
  show();
  EXPECT_EQ(calls, 10);  // once per item
  // Becomes null when the widget is deleted, which tells a kept item from a rebuilt one.
  QPointer<QWidget> first = s->entry(0);

  s->setTitle("Trending");
  s->setTrailing(std::nullopt);
  s->setOnHide([] {});
  s->setOnSeeAll([] {});
  // Setting the count it already has must not call the builder. The eleventh entry below is the
  // see-all card added by setOnSeeAll, which the builder does not make.
  s->setItemCount(10);
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(s->entry(0), first.data());
  EXPECT_EQ(s->entryCount(), 11);

  s->setItemCount(12);
  // A new count builds the whole row again and not just the two extra items: 10 + 12 = 22 calls.
  EXPECT_EQ(calls, 22);
  EXPECT_EQ(s->entryCount(), 13);
  EXPECT_EQ(s->entry(12), s->seeAllCard());
  // Objects given to deleteLater are only destroyed when their deferred delete event is delivered,
  // so it is delivered here before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  s->setItemBuilder(plainItems(&calls));
  // The count is still 12, but a new builder alone also rebuilds every item: 22 + 12 = 34.
  EXPECT_EQ(calls, 34);
}

TEST_F(ShelfTest, HeaderMenuHidesTheShelf) {
  int hidden = 0;
  RowShelfConfig config = posters(5);
  config.onHide = [&hidden] { ++hidden; };
  RowShelf *s = shelf(config);
  show();
  ShelfMoreButton *more = s->moreButton();
  ASSERT_FALSE(more->isHidden());
  hover(s->header(), false);  // the window may open under the pointer
  // The button is invisible by opacity only; it is not hidden, as the assertion above shows.
  EXPECT_EQ(more->opacity(), 0);
  hover(s->header(), true);
  EXPECT_DOUBLE_EQ(more->opacity(), 0.7);
  hover(s->header(), false);
  EXPECT_EQ(more->opacity(), 0);
  EXPECT_TRUE(more->toolTip().isEmpty());

  // Dismissed by the barrier: nothing happens.
  more->activate();
  ASSERT_NE(top(), nullptr);
  // A point in the corner of the modal entry, away from the panel, so the click hits the barrier.
  clickShelf(top(), QPoint(5, 5));
  // Clears away what the first menu left for deletion before the second one opens, so top() then
  // refers to the new entry.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(hidden, 0);

  more->activate();
  ModalEntry *entry = top();
  ASSERT_NE(entry, nullptr);
  const auto rows = entry->findChildren<OptionRow *>();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->height(), 48);
  EXPECT_EQ(rows[0]->spec().label, QStringLiteral("Hide from Home"));
  EXPECT_EQ(rows[0]->spec().icon, Icon::VisibilityOff);
  // The panel opens by the button, not in the middle of the window.
  const QPoint panel = rows[0]->mapTo(&window, QPoint(0, 0));
  // Compares the top of the row with the bottom edge of the button, both in window coordinates,
  // and leaves 40 px for the panel's gap and padding.
  EXPECT_LT(std::abs(panel.y() - more->mapTo(&window, QPoint(0, more->height())).y()), 40);
  rows[0]->activate();
  waitUntil([&] { return hidden == 1; });
}

TEST_F(ShelfTest, RightMovesCardByCardToTheSeeAllCardThenStops) {
  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  // Eight posters and the see-all card take 9 × 152 + 8 × 16 = 1496 px even without margins, so
  // the shelf has to scroll at this width.
  window.resize(900, 520);
  RowShelfConfig config = posters(8);
  // The card itself gives the height, so the row fits whatever size a titled poster needs.
  config.height = PosterCard(PosterCardConfig{.title = "x"}).slotSize().height();
  config.itemBuilder = [](QWidget *, int index) -> QWidget * {
    return new PosterCard(PosterCardConfig{.title = QStringLiteral("Film %1").arg(index)});
  };
  config.onSeeAll = [] {};
  RowShelf *s = shelf(config);
  show();
  s->entry(0)->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  int at = 0;
  // A press may scroll without moving the focus, so the number of presses is not fixed. The limit
  // of 40 ends the loop if the focus gets stuck.
  for (int press = 0; press < 40 && at < s->entryCount() - 1; ++press) {
    EXPECT_TRUE(sendKey(QApplication::focusWidget(), Qt::Key_Right));
    settle(s->list());
    const int now = [&] {
      for (int i = 0; i < s->entryCount(); ++i)
        if (s->entry(i) == QApplication::focusWidget()) return i;
      // Focus outside the shelf gives -1, which fails the assertion below because it is neither
      // the old index nor the next one.
      return -1;
    }();
    ASSERT_TRUE(now == at || now == at + 1) << "from " << at << " to " << now;
    at = now;
    // The shelf follows: the focused entry is inside the list's viewport.
    const QRect slot = s->entry(at)->geometry().translated(-qRound(s->list()->offset()), 0);
    // Entry geometry is in content coordinates, so the scroll offset was taken off before this
    // comparison with the viewport's edges.
    EXPECT_GE(slot.right(), 0);
    EXPECT_LE(slot.left(), s->list()->viewport()->width());
  }
  ASSERT_EQ(QApplication::focusWidget(), s->seeAllCard());
  EXPECT_GT(s->list()->offset(), 0);
  const qreal offset = s->list()->offset();
  // The last card accepts the key although nothing moves; left unaccepted, it would be passed on
  // to the parent widgets.
  EXPECT_TRUE(sendKey(s->seeAllCard(), Qt::Key_Right));  // consumed
  settle(s->list());
  EXPECT_EQ(QApplication::focusWidget(), s->seeAllCard());
  EXPECT_EQ(s->list()->offset(), offset);
  // The mode belongs to a process-wide instance, so it is put back for tests that do not use this
  // fixture.
  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Pointer);
}

// ---------------------------------------------------------------- chip rail

std::vector<ChipRailChip> genreChips(int count) {
  // Makes new chip widgets on each call, with the keys g0, g1 and so on. Passing the same count
  // twice therefore gives the rail equal keys but different widgets.
  std::vector<ChipRailChip> chips;
  for (int i = 0; i < count; ++i) {
    chips.push_back({QStringLiteral("g%1").arg(i), new TvChip(QStringLiteral("Genre number %1").arg(i))});
  }
  return chips;
}

// Mapping into the viewport takes the scroll offset into account, so a centred chip gives half the
// viewport's width. The key has to belong to a chip of the rail.
qreal chipCentreInView(ChipRail *rail, const QString &key) {
  QWidget *chip = rail->chip(key);
  return chip->mapTo(rail->list()->viewport(), QPointF(chip->width() / 2.0, 0)).x();
}

TEST_F(ShelfTest, ChipRailRevealsTheSelectedChip) {
  // Chip 20 of 30 has enough chips on both sides for the rail to centre it without hitting an end.
  auto *rail = new ChipRail(ChipRailConfig{.height = 40, .selectedKey = "g20"}, genreChips(30));
  column->addWidget(rail);
  column->addStretch(1);
  show();
  QApplication::processEvents();
  ScrollView *list = rail->list();
  const qreal half = list->viewportExtent() / 2;
  // The first frame places it at once.
  EXPECT_FALSE(list->isAnimating());
  EXPECT_NEAR(chipCentreInView(rail, "g20"), half, 1);

  // The same key and count: no scroll, even after the user moved the rail.
  list->jumpTo(0);
  // The chips are replaced but neither key nor count changes, so the rail must stay where the user
  // left it.
  rail->setChips(genreChips(30), "g20");
  QApplication::processEvents();
  EXPECT_FALSE(list->isAnimating());
  EXPECT_EQ(list->offset(), 0);

  // A new key: centred over 220 ms.
  rail->setChips(genreChips(30), "g12");
  QApplication::processEvents();
  ASSERT_TRUE(list->isAnimating());
  EXPECT_EQ(list->animation()->duration(), 220);
  settle(list);
  EXPECT_NEAR(chipCentreInView(rail, "g12"), half, 1);

  // A key with no chip: nothing moves.
  const qreal before = list->offset();
  rail->setSelectedKey("nothing");
  QApplication::processEvents();
  EXPECT_FALSE(list->isAnimating());
  EXPECT_EQ(list->offset(), before);

  // Another count with the same key reveals again.
  rail->setSelectedKey("g3");
  settle(list);
  // Chip g3 is near the start, so from the far end a reveal has to bring the offset down. If the
  // changed count were ignored, the offset would stay at the maximum.
  list->jumpTo(list->maxExtent());
  rail->setChips(genreChips(31), "g3");
  QApplication::processEvents();
  settle(list);
  EXPECT_LT(list->offset(), list->maxExtent());
}

TEST_F(ShelfTest, ChipRailShowsChevronsOnCompactWindows) {
  auto *rail = new ChipRail(ChipRailConfig{.height = 36}, genreChips(20));
  column->addWidget(rail);
  column->addStretch(1);
  window.resize(600, 400);
  show();
  // The shelf drops its chevrons at compact widths; the rail keeps them, so this check makes sure
  // that the narrow layout is really in use.
  ASSERT_TRUE(isCompact(rail));
  hover(rail, true);
  EXPECT_FALSE(rail->leftChevron()->isShown());
  EXPECT_TRUE(rail->rightChevron()->isShown());
  clickShelf(rail->rightChevron());
  settle(rail->list());
  EXPECT_DOUBLE_EQ(rail->list()->offset(), 360);
  EXPECT_TRUE(rail->leftChevron()->isShown());
  hover(rail, false);
  EXPECT_FALSE(rail->leftChevron()->isShown());
  EXPECT_EQ(rail->chipAt(0)->height(), 36);
}

// ---------------------------------------------------------------- sort chips

TEST_F(ShelfTest, SortChipsReportEveryTapInTheirOrder) {
  std::vector<DiscoverSort> reported;
  auto *sort = new SortChips(DiscoverSort::Rating, [&](DiscoverSort s) { reported.push_back(s); });
  column->addWidget(sort);
  column->addStretch(1);
  show();
  EXPECT_EQ(sort->label()->text(), QStringLiteral("Sort"));
  QStringList labels;
  int lastX = -1;
  for (DiscoverSort value : discoverSorts) {
    TvChip *chip = sort->chip(value);
    labels << chip->text();
    // Strictly growing positions show that the chips stand from left to right in the order of
    // discoverSorts.
    EXPECT_GT(chip->x(), lastX);
    lastX = chip->x();
    EXPECT_EQ(chip->isSelected(), value == DiscoverSort::Rating);
  }
  EXPECT_EQ(labels.size(), 5);
  // removeDuplicates returns how many strings it removed, so 0 means that the labels all differ.
  EXPECT_EQ(labels.removeDuplicates(), 0);

  clickShelf(sort->chip(DiscoverSort::Rating));  // the selected one reports again
  // Activating a chip from code has to report just as a click does.
  sort->chip(DiscoverSort::Az)->activate();
  EXPECT_EQ(reported, (std::vector<DiscoverSort>{DiscoverSort::Rating, DiscoverSort::Az}));
  // The page decides; the chips only mark what it sets.
  EXPECT_TRUE(sort->chip(DiscoverSort::Rating)->isSelected());
  sort->setCurrent(DiscoverSort::Az);
  EXPECT_TRUE(sort->chip(DiscoverSort::Az)->isSelected());
  EXPECT_FALSE(sort->chip(DiscoverSort::Rating)->isSelected());
}

TEST(FlowLayoutTest, WrapsIntoRunsCentredVertically) {
  QWidget host;
  // The arguments are the gap between items, 8, and the gap between runs, 6.
  auto *flow = new FlowLayout(8, 6, &host);
  const QList<QSize> sizes = {{100, 20}, {100, 36}, {100, 36}, {50, 10}};
  QList<QWidget *> items;
  for (const QSize &size : sizes) {
    auto *w = new QWidget;
    w->setFixedSize(size);
    flow->addWidget(w);
    items << w;
  }
  // The four widths and three gaps add up to 350 + 3 × 8 = 374, which fits into 400.
  EXPECT_EQ(flow->heightForWidth(400), 36);                // one run
  // 100 + 8 + 100 is exactly 208, so an item that just fits stays on its run.
  EXPECT_EQ(flow->heightForWidth(208), 36 + 6 + 36);       // two per run
  EXPECT_EQ(flow->heightForWidth(100), 20 + 36 + 36 + 10 + 3 * 6);
  flow->setGeometry(QRect(0, 0, 208, 78));
  // The run is as tall as its tallest item, which leaves (36 - 20) / 2 = 8 px above this one.
  EXPECT_EQ(items[0]->geometry(), QRect(0, 8, 100, 20));   // centred in a 36 px run
  EXPECT_EQ(items[1]->geometry(), QRect(108, 0, 100, 36));
  EXPECT_EQ(items[2]->geometry(), QRect(0, 42, 100, 36));
  // The second run starts at 36 + 6 = 42, and centring adds (36 - 10) / 2 = 13, which gives 55.
  EXPECT_EQ(items[3]->geometry(), QRect(108, 55, 50, 10));
}

}  // namespace
