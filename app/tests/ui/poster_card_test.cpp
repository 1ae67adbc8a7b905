/*
 * Tests the poster card's press and hold handling, its painting, the menu opened from it and the
 * watch state wrapper around it. The fixture replaces the outside world: a manual clock times the
 * holds, a recorder takes navigation requests, and a library service runs on fake operations that
 * complete at once. Tests add cards to a page, give one focus, send events and then compare tap
 * and menu counters, recorded actions or pixels. Time for holds moves when a test advances the
 * clock, so press, advance and release must come in the order a user would cause them.
 */
#include <QPainter>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "trace/trace.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/widgets/poster_card.h"

using namespace tavro;
using namespace tavro::ui;
using tavro::testing::waitFor;
using tavro::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The repeat flag marks events of a key that is held down. Qt can report such a key as pairs of
// release and press with this flag set, so a release does not always mean the key went up.
void sendKey(QWidget *target, QEvent::Type type, int k, bool repeat = false) {
  QKeyEvent event(type, k, Qt::NoModifier, QString(), repeat);
  QApplication::sendEvent(target, &event);
}

// On release the set of held buttons is empty, as Qt reports the state after the event. A move
// sent with NoButton is a plain hover.
void mouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
  const QPointF global = target->mapToGlobal(QPointF(pos));
  QMouseEvent event(type, QPointF(pos), global, button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Keeps the requested locations in order and goes nowhere, so a test can compare the whole list.
struct Recorder : Navigation {
  QStringList pushes;
  void push(const QString &location) override { pushes << location; }
};

// Takes references to the fixture's fields, so those fields must outlive the service that holds
// these operations. The futures are ready on return, which leaves no pending work behind.
LibraryOps fakeOps(bool &corePresent, QStringList &actions, int &summaryCalls) {
  LibraryOps ops;
  ops.continueWatching = [](qint64) { return Future<QList<WatchProgress>>::ready({}); };
  ops.libraryList = [] { return Future<QList<LibraryItem>>::ready({}); };
  ops.libraryCalendar = [] { return Future<LibraryCalendar>::ready({}); };
  ops.watchSummary = [&summaryCalls](const QStringList &ids) {
    // Counts calls, not ids, which is what shows whether several posters were served by a single
    // batch.
    ++summaryCalls;
    QList<WatchSummary> out;
    for (const auto &id : ids) out.append(WatchSummary{id, false, 0.4});
    return Future<QList<WatchSummary>>::ready(out);
  };
  ops.libraryAdd = [&actions](const QString &id, const QString &, std::optional<QString>, std::optional<QString>) {
    actions << "add " + id;
    return Future<void>::ready();
  };
  ops.libraryRemove = [&actions](const QString &id, const QString &) {
    actions << "remove " + id;
    return Future<void>::ready();
  };
  // Reads the flag at the time of the call, so a test can change the answer between two menus
  // without building a new service.
  ops.libraryContains = [&corePresent](const QString &, const QString &) { return Future<bool>::ready(corePresent); };
  ops.setDismissed = [](const QString &, bool) { return Future<void>::ready(); };
  ops.setWatched = [](const QString &, bool) { return Future<void>::ready(); };
  return ops;
}

// The members are public because the lambdas in PressMachine reach them through a reference to
// this class, which protected access from the derived test class would not permit.
class PosterCardTest : public ::testing::Test {
 public:
  void SetUp() override {
    Trace::resetForTesting();
    SettingsService::reduceEffects = true;
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    // Cards get the scheduler through a static setter, so it has to be in place before a hold
    // starts.
    PosterCard::setHoldScheduler(&clock);
    Navigation::setCurrent(&navigation);
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    window.resize(900, 500);
    auto *layout = new QVBoxLayout(&window);
    auto *group = new FocusGroup;
    page = new QWidget;
    new RouteScope(page, RouteScope::Kind::Page);
    pageLayout = new QHBoxLayout(page);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(page);
    layout->addWidget(group);
    library = std::make_unique<LibraryService>(fakeOps(corePresent, actions, summaryCalls));
  }
  void TearDown() override {
    SettingsService::reduceEffects = false;
    // The clock and the recorder are fixture members about to be destroyed, so the static pointers
    // to them are cleared first.
    PosterCard::setHoldScheduler(nullptr);
    Navigation::setCurrent(nullptr);
  }
  // Replaces any onTap in the config with the shared counter, so a tap on whichever card a test
  // made through here is counted. The page's layout gives the card its parent; a test may still
  // delete it earlier.
  PosterCard *card(PosterCardConfig config) {
    config.onTap = [this] { ++taps; };
    auto *c = new PosterCard(std::move(config));
    pageLayout->addWidget(c);
    return c;
  }
  PosterCardConfig withMenu() {
    PosterCardConfig config;
    config.title = "Film";
    config.onMenu = [this](QPoint) { ++menus; };
    return config;
  }
  // The window is shown and activated first, because setFocus takes real effect just in an active
  // window.
  void showAndFocus(QWidget *target) {
    window.show();
    QApplication::setActiveWindow(&window);
    target->setFocus();
    QApplication::processEvents();
  }
  ModalEntry *top() {
    ModalLayer *layer = ModalLayer::find(&window);
    return layer ? layer->top() : nullptr;
  }
  // Several rounds, because opening or closing a sheet posts further events, among them the focus
  // change the next step relies on.
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    waitUntil([] { return true; }, 40ms);
    QApplication::processEvents();
  }

  QWidget window;
  QWidget *page = nullptr;
  QHBoxLayout *pageLayout = nullptr;
  ManualScheduler clock;
  Recorder navigation;
  bool corePresent = false;
  QStringList actions;
  int summaryCalls = 0;
  // Declared after the fields its operations refer to. Members are destroyed in reverse order, so
  // the service goes before them.
  std::unique_ptr<LibraryService> library;
  int taps = 0;
  int menus = 0;
};

// A table of key and mouse sequences with the taps and menus expected from each. Every case gets
// two new cards; the second one is a place for focus to go.
TEST_F(PosterCardTest, PressMachine) {
  struct Case {
    const char *name;
    bool withMenu;
    std::function<void(PosterCardTest &, PosterCard *, PosterCard *other)> run;
    int taps, menus;
  };
  const std::vector<Case> cases = {
      {"short select activates on release", true,
       [](PosterCardTest &t, PosterCard *c, PosterCard *) {
         sendKey(c, QEvent::KeyPress, Qt::Key_Select);
         // A press may be the start of a hold, so a card with a menu can decide for a tap on
         // release at the earliest.
         EXPECT_EQ(t.taps, 0) << "not on press";
         t.clock.advance(300ms);
         sendKey(c, QEvent::KeyRelease, Qt::Key_Select);
       },
       1, 0},
      {"held 600 ms opens the menu once", true,
       [](PosterCardTest &t, PosterCard *c, PosterCard *) {
         sendKey(c, QEvent::KeyPress, Qt::Key_Return);
         t.clock.advance(600ms);
         // The key stays down for two more seconds after the menu opened. That must not open it
         // again, and the release that follows must not count as a tap.
         t.clock.advance(2s);
         sendKey(c, QEvent::KeyRelease, Qt::Key_Return);
       },
       0, 1},
      {"auto-repeats neither restart the timer nor activate", true,
       [](PosterCardTest &t, PosterCard *c, PosterCard *) {
         sendKey(c, QEvent::KeyPress, Qt::Key_Enter);
         // Five repeats take the clock to 500 ms. Had the last one restarted the timer, the menu
         // would come at 500 + 600 = 1100 ms and not at 600.
         for (int i = 0; i < 5; ++i) {
           t.clock.advance(100ms);
           sendKey(c, QEvent::KeyRelease, Qt::Key_Enter, true);
           sendKey(c, QEvent::KeyPress, Qt::Key_Enter, true);
         }
         EXPECT_EQ(t.menus, 0);
         t.clock.advance(100ms);  // 600 ms from the first press
         EXPECT_EQ(t.menus, 1);
         sendKey(c, QEvent::KeyRelease, Qt::Key_Enter);
       },
       0, 1},
      {"focus moves away while held", true,
       [](PosterCardTest &t, PosterCard *c, PosterCard *other) {
         sendKey(c, QEvent::KeyPress, Qt::Key_Select);
         other->setFocus();
         QApplication::processEvents();
         t.clock.advance(1s);
         // The release arrives at a card that never saw the press. Both cards share the tap
         // counter, so an activation of either one would show.
         sendKey(other, QEvent::KeyRelease, Qt::Key_Select);
       },
       0, 0},
      {"without onMenu Enter activates and menu gestures do nothing", false,
       [](PosterCardTest &, PosterCard *c, PosterCard *) {
         // Return gives the single tap expected; the M and Menu keys and the right button must
         // then leave both counters alone.
         sendKey(c, QEvent::KeyPress, Qt::Key_Return);
         sendKey(c, QEvent::KeyRelease, Qt::Key_Return);
         sendKey(c, QEvent::KeyPress, Qt::Key_M);
         sendKey(c, QEvent::KeyPress, Qt::Key_Menu);
         const QPoint centre = c->slotRect().center();
         mouse(c, QEvent::MouseButtonPress, centre, Qt::RightButton);
         mouse(c, QEvent::MouseButtonRelease, centre, Qt::RightButton);
       },
       1, 0},
      {"M, Menu and right click open the menu", true,
       [](PosterCardTest &, PosterCard *c, PosterCard *) {
         // Three gestures, three menus: none of them needs a hold, so the clock is not advanced
         // here.
         sendKey(c, QEvent::KeyPress, Qt::Key_M);
         sendKey(c, QEvent::KeyPress, Qt::Key_Menu);
         const QPoint centre = c->slotRect().center();
         mouse(c, QEvent::MouseButtonPress, centre, Qt::RightButton);
         mouse(c, QEvent::MouseButtonRelease, centre, Qt::RightButton);
       },
       0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    taps = menus = 0;
    PosterCardConfig config = c.withMenu ? withMenu() : PosterCardConfig{.title = "Film"};
    auto *target = card(config);
    auto *other = card(PosterCardConfig{.title = "Other"});
    showAndFocus(target);
    ASSERT_TRUE(target->hasFocus());
    c.run(*this, target, other);
    EXPECT_EQ(taps, c.taps);
    EXPECT_EQ(menus, c.menus);
    // Both cards go at the end of a case, so the next one starts without an old card that could
    // hold focus or a pending press.
    delete target;
    delete other;
  }
}

// The key that opened the menu is still down when focus moves to the sheet's first row. Its
// repeats and its release then reach that row and must not choose it.
TEST_F(PosterCardTest, HeldSelectDoesNotChooseTheFirstRowOfTheMenu) {
  PosterCardConfig config;
  config.title = "Film";
  PosterCard *target = nullptr;
  Future<void> menu;
  // The target is captured by reference because the card is created after this callback. It is
  // still null here and is set before any key is sent.
  config.onMenu = [&](QPoint) { menu = showPosterMenu(target, "tt1", "movie", "Film", std::nullopt, {}, library.get()); };
  target = card(config);
  showAndFocus(target);
  sendKey(target, QEvent::KeyPress, Qt::Key_Select);
  clock.advance(600ms);
  settle();
  ASSERT_NE(top(), nullptr);
  auto *sheet = top()->findChild<OptionsSheet *>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(sheet->rows()[0]->hasFocus());
  // Sent to whatever holds focus now, a row of the sheet, as a real held key would be.
  for (int i = 0; i < 3; ++i) sendKey(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Select, true);
  sendKey(QApplication::focusWidget(), QEvent::KeyRelease, Qt::Key_Select);
  settle();
  EXPECT_TRUE(actions.isEmpty()) << actions.join(",").toStdString();
  // The menu is still waiting for a choice, so the release did not dismiss it either.
  EXPECT_FALSE(menu.isReady());
  EXPECT_EQ(taps, 0);
  // One trace line for this title means the hold opened a single sheet.
  EXPECT_EQ(Trace::local().filter("options \"Film\"").size(), 1);
}

// First the rule for the progress stripe, then the remove button and the name read out by
// assistive technology.
TEST_F(PosterCardTest, StripeRemoveButtonAndAccessibleName) {
  struct Stripe {
    std::optional<double> progress;
    bool watched;
    bool shows;
  };
  // Missing, zero, negative and NaN progress show no stripe. A value above 1, such as 1.3, still
  // does, and watched hides the stripe even at 0.5.
  for (const Stripe &s : std::vector<Stripe>{{std::nullopt, false, false},
                                             {0.0, false, false},
                                             {-0.2, false, false},
                                             {std::numeric_limits<double>::quiet_NaN(), false, false},
                                             {0.5, false, true},
                                             {1.3, false, true},
                                             {0.5, true, false}}) {
    PosterCard c(PosterCardConfig{.title = "T", .progress = s.progress, .watched = s.watched});
    EXPECT_EQ(c.showsProgress(), s.shows) << (s.progress ? *s.progress : -1) << " watched " << s.watched;
  }

  auto *c = card(PosterCardConfig{.title = "Film", .subtitle = "2021", .watched = true, .onRemove = [] {}});
  showAndFocus(c);
  EXPECT_FALSE(c->removeButtonShown()) << "focus alone does not show it";
  // A hover without buttons shows the remove button, though focus had not.
  mouse(c, QEvent::MouseMove, c->slotRect().center(), Qt::NoButton);
  EXPECT_TRUE(c->removeButtonShown());
  // Title, subtitle and watched state are joined with commas; the last part is in English because
  // of the fixture's localization scope.
  EXPECT_EQ(c->accessibleName(), "Film, 2021, Watched");
  EXPECT_GT(c->width(), c->slotSize().width()) << "paint margin around the slot";
}

// The grown card's pale diagonal sheen, over the fallback fill: strongest at the
// top-left corner, gone before the middle, wherever the card is painted.
TEST_F(PosterCardTest, ActiveSheenFadesAlongTheDiagonal) {
  auto *c = card(PosterCardConfig{.title = "Film"});
  showAndFocus(c);
  mouse(c, QEvent::MouseMove, c->slotRect().center(), Qt::NoButton);
  settle();
  ASSERT_TRUE(c->isActive());
  const QRect slot = c->slotRect();
  // The poster takes the slot's full width, and its height follows from the default aspect ratio.
  // Any slot height beyond that is left out of the box.
  const QSizeF poster(slot.width(), slot.width() / PosterCardConfig{}.aspectRatio);
  const QPointF centre = QRectF(slot.topLeft(), poster).center();
  const QSizeF grown = poster * PosterCard::kActiveScale;
  // Scaling happens around the poster's centre, so the grown box extends beyond the slot equally
  // on opposite sides. The sheen's diagonal is measured on this box.
  const QRectF box(centre - QPointF(grown.width(), grown.height()) / 2, grown);
  const QRgb fill = 0xFF12161F;
  // A whole position, a fractional one, then the first again: the repeat would reveal anything the
  // fractional paint left behind in the card.
  for (const QPointF offset : {QPointF(0, 0), QPointF(0.5, 0.25), QPointF(0, 0)}) {
    SCOPED_TRACE(QString("offset %1,%2").arg(offset.x()).arg(offset.y()).toStdString());
    // One pixel larger each way, so the card still fits when it is painted half a pixel further
    // along.
    QImage image(c->size() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
      // The inner block ends the painter before the pixels are read from the image.
      QPainter painter(&image);
      painter.translate(offset);
      c->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    for (const qreal t : {0.1, 0.25, 0.7}) {
      // A point the fraction t along the diagonal, moved by the same offset as the painter.
      const QPointF at = box.topLeft() + t * (box.bottomRight() - box.topLeft()) + offset;
      // White laid over the fill, fading to nothing at 0.45 of the diagonal. At t = 0.1 alpha is
      // 28 * 0.778 / 255, about 0.085, which lifts red from 18 to about 38; at 0.7 the result
      // would be negative and is held at 0.
      const double alpha = std::max(0.0, 28 * (1 - t / 0.45)) / 255;
      const QRgb seen = image.pixel(at.toPoint());
      const auto expect = [&](int base) { return base + (255 - base) * alpha; };
      EXPECT_NEAR(qRed(seen), expect(qRed(fill)), 3) << t;
      EXPECT_NEAR(qGreen(seen), expect(qGreen(fill)), 3) << t;
      EXPECT_NEAR(qBlue(seen), expect(qBlue(fill)), 3) << t;
    }
  }
}

// Runs three menus in turn: an extra entry, the details entry of a deleted card, and the details
// entry of a live one.
TEST_F(PosterCardTest, MenuEntriesAndDetails) {
  auto *c = card(PosterCardConfig{.title = "Film"});
  showAndFocus(c);
  std::vector<int> called;
  std::vector<PosterMenuEntry> extra;
  // The index is captured by value, as i changes with the loop, while the list of calls is shared
  // by reference.
  for (int i = 0; i < 3; ++i) extra.push_back({QString("Extra %1").arg(i), Icon::Star, [&called, i] { called.push_back(i); }});
  auto menu = showPosterMenu(c, "tt1", "movie", "Film", std::nullopt, extra, library.get());
  settle();
  auto *sheet = top()->findChild<OptionsSheet *>();
  ASSERT_EQ(sheet->rows().size(), 5u);
  EXPECT_EQ(sheet->rows()[0]->spec().label, "Add to library");
  // Row 0 is the library entry, row 1 the details entry, and the extras follow. Row 4 is therefore
  // the extra with index 2.
  sheet->rows()[4]->activate();
  waitFor(menu);
  EXPECT_EQ(called, std::vector<int>{2});

  // The details entry after the screen went away pushes nothing.
  auto *doomed = card(PosterCardConfig{.title = "Gone"});
  auto details = showPosterMenu(doomed, "tt2", "series", "Gone", std::nullopt, {}, library.get());
  settle();
  auto *detailsSheet = top()->findChild<OptionsSheet *>();
  ASSERT_NE(detailsSheet, nullptr);
  // Deletes the card while its menu is open. The sheet outlives it, so choosing details must first
  // find out that the card is gone.
  delete doomed;
  detailsSheet->rows()[1]->activate();
  settle();
  EXPECT_TRUE(navigation.pushes.isEmpty());

  auto shown = showPosterMenu(c, "tt3", "series", "Film", std::nullopt, {}, library.get());
  settle();
  top()->findChild<OptionsSheet *>()->rows()[1]->activate();
  waitFor(shown);
  // The path is built from the type and the id. It is the sole entry in the list, which also
  // confirms that the deleted card added nothing later.
  EXPECT_EQ(navigation.pushes, QStringList{"/details/series/tt3"});
}

TEST_F(PosterCardTest, MembershipReadDecidesLabelAndAction) {
  auto *c = card(PosterCardConfig{.title = "Film"});
  showAndFocus(c);
  // With no items in the local list, the label cannot come from there; it has to follow the
  // membership read, which answers with corePresent.
  ASSERT_TRUE(library->items().isEmpty());
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    corePresent = present;
    actions.clear();
    auto menu = showPosterMenu(c, "tt9", "movie", "Film", QString("http://127.0.0.1:1/p.jpg"), {}, library.get());
    settle();
    auto *sheet = top()->findChild<OptionsSheet *>();
    EXPECT_EQ(sheet->rows()[0]->spec().label, present ? "Remove from library" : "Add to library");
    sheet->rows()[0]->activate();
    waitFor(menu);
    // Label and action must agree: a title that is present offers removal and removes, one that is
    // absent offers to add and adds.
    EXPECT_EQ(actions, QStringList{present ? "remove tt9" : "add tt9"});
    // Lets the closed sheet go before the next round, so top() finds the new menu and not the old
    // one.
    settle();
  }
}

// Two posters ask for summaries one after the other, before events run, and have to be served by
// one call covering both ids.
TEST_F(PosterCardTest, WatchStatePostersShareOneSummaryBatch) {
  std::vector<std::optional<WatchSummary>> seen;
  auto builder = [&seen](const std::optional<WatchSummary> &summary) -> QWidget * {
    seen.push_back(summary);
    return new QWidget;
  };
  // Declared after the list the builder writes to, so the posters are destroyed before it. The
  // service belongs to the fixture and outlives them too.
  WatchStatePoster a("tt1", builder, library.get());
  WatchStatePoster b("tt2", builder, library.get());
  waitUntil([&] { return library->summaryOf("tt2").has_value(); });
  EXPECT_EQ(summaryCalls, 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().has_value());

  // A library change that leaves the summaries alone keeps the cards (and the focus).
  const std::size_t builds = seen.size();
  QWidget *shown = a.current();
  // The signal is emitted by hand with the summaries unchanged. The builder must not run again and
  // the widget must stay the same object, since a rebuilt card would lose its focus.
  emit library->changed();
  EXPECT_EQ(seen.size(), builds);
  EXPECT_EQ(a.current(), shown);
}

}  // namespace
