#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "fake_fullscreen.h"
#include "l10n/l10n.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "trace/trace.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/tooltip_layer.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/window_chrome.h"

using namespace tavro;
using namespace tavro::ui;
using tavro::testing::FakeFullscreen;

namespace {

// Stands in for the real window operations and logs each call by name in order. maximize and
// restore also keep the flag behind isMaximized, so code that chooses between them sees its
// earlier call take effect. close only logs, so the window stays up for further steps. moveBy
// drops its offset: tests can tell that a move was asked for, not how far.
class RecordingOps : public WindowOps {
 public:
  std::vector<std::string> calls;
  bool maximized = false;
  // What startDrag answers: true means the system has taken over the move, false leaves the caller
  // to move the window itself.
  bool systemMove = true;
  void close() override { calls.push_back("close"); }
  void minimize() override { calls.push_back("minimize"); }
  void maximize() override {
    calls.push_back("maximize");
    maximized = true;
  }
  void restore() override {
    calls.push_back("restore");
    maximized = false;
  }
  bool isMaximized() const override { return maximized; }
  bool startDrag() override {
    calls.push_back("startDrag");
    return systemMove;
  }
  void moveBy(const QPoint &) override { calls.push_back("moveBy"); }
};

// Sends one left-button event at a position local to the target, with the global position derived
// from it.
void mouse(QWidget *target, QEvent::Type type, QPoint pos) {
  // Qt's buttons() describes the state after the event, so a release carries none, while a press
  // or move reports the left button as held.
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Renders the widget over an opaque base and returns one pixel, at widget-local coordinates.
// Passing only DrawChildren leaves out the window background, so translucent paint blends with the
// base colour given here instead of the palette's.
QRgb over(QWidget *widget, QPoint at, QRgb base = 0xFF06070B) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgba(base));
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image.pixel(at);
}

// Table of single key presses. Only a plain or keypad F11 toggles, and auto-repeat is ignored so
// that holding the key cannot flip the state back and forth. Escape leaves full screen except on
// the player, where it is reported as unhandled and so stays available to other handlers.
TEST(FullscreenShortcuts, KeysAndStates) {
  struct Case {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    bool fullscreen;
    bool player;
    bool handled;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"F11", Qt::Key_F11, Qt::NoModifier, false, false, false, true, {"toggle"}},
      {"keypad F11", Qt::Key_F11, Qt::KeypadModifier, false, false, false, true, {"toggle"}},
      {"Shift+F11", Qt::Key_F11, Qt::ShiftModifier, false, false, false, false, {}},
      {"Ctrl+F11", Qt::Key_F11, Qt::ControlModifier, false, false, false, false, {}},
      {"Alt+F11", Qt::Key_F11, Qt::AltModifier, false, false, false, false, {}},
      {"F11 repeat", Qt::Key_F11, Qt::NoModifier, true, false, false, false, {}},
      {"Escape on the player", Qt::Key_Escape, Qt::NoModifier, false, true, true, false, {}},
      {"Escape elsewhere", Qt::Key_Escape, Qt::NoModifier, false, true, false, true, {"setFullscreen(false)"}},
      {"Escape windowed", Qt::Key_Escape, Qt::NoModifier, false, false, false, false, {}},
      {"other key", Qt::Key_A, Qt::NoModifier, false, true, false, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFullscreen fullscreen;
    fullscreen.set(c.fullscreen);
    bool player = c.player;
    DesktopFullscreenShortcuts shortcuts(nullptr, &fullscreen, [&] { return player; });
    // Construction alone must produce exactly one call. It is cleared next so that the comparison
    // below sees only what the key caused.
    EXPECT_EQ(fullscreen.calls, std::vector<std::string>{"initialize"});
    fullscreen.calls.clear();
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
    EXPECT_EQ(shortcuts.handleKey(&event), c.handled);
    EXPECT_EQ(fullscreen.calls, c.calls);
  }
}

// Covers delivery instead of the key table: F11 is sent to the focused child, which ignores it,
// and Qt then passes the event up the parent chain to the shortcuts widget around it.
TEST(FullscreenShortcuts, UnhandledKeysFromTheContentReachIt) {
  FakeFullscreen fullscreen;
  QWidget window;
  auto *child = new QWidget;
  child->setFocusPolicy(Qt::StrongFocus);
  auto *shortcuts = new DesktopFullscreenShortcuts(child, &fullscreen, [] { return false; }, &window);
  shortcuts->resize(200, 200);
  window.show();
  QApplication::setActiveWindow(&window);
  child->setFocus();
  // Drops the "initialize" logged by the constructor.
  fullscreen.calls.clear();
  QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(child, &f11);
  EXPECT_EQ(fullscreen.calls, std::vector<std::string>{"toggle"});
  EXPECT_TRUE(fullscreen.isFullscreen());
}

// A 40 pixel title bar at the top of a real, shown window. Members are destroyed in reverse order
// of declaration, so both recorders must stay declared above the window: the chrome holds pointers
// to them until the window deletes it.
class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The failure test searches the whole local trace, so lines left by an earlier test must not
    // be there to match.
    Trace::resetForTesting();
    SettingsService::reduceEffects = true;
    window.resize(1200, 300);
    chrome = new WindowChrome(&ops, &fullscreen, &window);
    chrome->setGeometry(0, 0, 1200, 40);
    window.show();
    QApplication::processEvents();
  }
  // The setting is static and would otherwise carry over into later tests.
  void TearDown() override { SettingsService::reduceEffects = false; }

  // The window (and the chrome in it) goes first.
  RecordingOps ops;
  FakeFullscreen fullscreen;
  QWidget window;
  WindowChrome *chrome = nullptr;
};

// Follows one toggle from the button through the fake and back into the bar, which updates without
// the event loop running. isVisible is true only while the parents are shown too, hence the shown
// window in the fixture.
TEST_F(Chrome, ButtonsFollowTheFullscreenState) {
  EXPECT_TRUE(chrome->minimizeButton()->isVisible());
  EXPECT_TRUE(chrome->maximizeButton()->isVisible());
  EXPECT_EQ(chrome->fullscreenButton()->icon(), Icon::Fullscreen);
  EXPECT_EQ(chrome->fullscreenButton()->toolTip(), QStringLiteral("Fullscreen (F11)"));
  chrome->fullscreenButton()->activate();
  EXPECT_EQ(fullscreen.calls.back(), "toggle");
  EXPECT_TRUE(fullscreen.isFullscreen());
  EXPECT_FALSE(chrome->minimizeButton()->isVisible());
  EXPECT_FALSE(chrome->maximizeButton()->isVisible());
  EXPECT_TRUE(chrome->fullscreenButton()->isVisible());
  EXPECT_TRUE(chrome->closeButton()->isVisible());
  EXPECT_EQ(chrome->fullscreenButton()->icon(), Icon::FullscreenExit);
  EXPECT_EQ(chrome->fullscreenButton()->toggled(), std::optional<bool>(true));

  // Assistive technology sees a toggled button.
  QAccessibleInterface *access = QAccessible::queryAccessibleInterface(chrome->fullscreenButton());
  // The query can return null, so stop here before the interface is used.
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::Button);
  EXPECT_TRUE(access->state().checkable);
  EXPECT_TRUE(access->state().checked);

  // In full screen the bar is inert.
  mouse(chrome, QEvent::MouseButtonPress, QPoint(100, 20));
  mouse(chrome, QEvent::MouseMove, QPoint(160, 30));
  mouse(chrome, QEvent::MouseButtonRelease, QPoint(160, 30));
  // Also shows that the toggle above went to the fullscreen object alone, as nothing has been
  // logged on the window operations since setup.
  EXPECT_TRUE(ops.calls.empty());
}

// A press tries the system move first, and moveBy is used only when that is refused. A
// double-click picks its action from isMaximized.
TEST_F(Chrome, DragAndDoubleClick) {
  mouse(chrome, QEvent::MouseButtonPress, QPoint(100, 20));
  mouse(chrome, QEvent::MouseButtonRelease, QPoint(100, 20));
  EXPECT_EQ(ops.calls, std::vector<std::string>{"startDrag"});
  ops.calls.clear();
  ops.systemMove = false;  // no window manager: the window follows the pointer
  mouse(chrome, QEvent::MouseButtonPress, QPoint(100, 20));
  mouse(chrome, QEvent::MouseMove, QPoint(130, 25));
  mouse(chrome, QEvent::MouseButtonRelease, QPoint(130, 25));
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"startDrag", "moveBy"}));
  ops.calls.clear();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(100, 20), QPointF(chrome->mapToGlobal(QPoint(100, 20))),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(chrome, &dbl);
  // The same event sent twice: the first finds the window normal and maximizes, which sets the
  // flag, and the second finds it set and restores. The flag ends up false, so the maximize button
  // further down logs "maximize" again.
  QApplication::sendEvent(chrome, &dbl);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"maximize", "restore"}));
  ops.calls.clear();
  chrome->minimizeButton()->activate();
  chrome->maximizeButton()->activate();
  chrome->closeButton()->activate();
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"minimize", "maximize", "close"}));
}

// A refused request must leave both the state and the icon as they were, and leave a warning in
// the trace.
TEST_F(Chrome, FailedRequestIsLoggedAndTheStateStays) {
  fullscreen.failNext = true;
  chrome->fullscreenButton()->activate();
  // Polls for the log line instead of reading the trace once, so the check does not depend on the
  // warning being there as soon as activate returns.
  tavro::testing::waitUntil([] {
    for (const QString &line : Trace::local()) {
      if (line.contains(QStringLiteral("WARN  ui/window: fullscreen request failed: window manager said no"))) {
        return true;
      }
    }
    return false;
  });
  EXPECT_FALSE(fullscreen.isFullscreen());
  EXPECT_EQ(chrome->fullscreenButton()->icon(), Icon::Fullscreen);
}

// Colours are compared as 0xAARRGGBB, so the first byte is the opacity: 0xB3 is about 70% white.
TEST_F(Chrome, CloseHoverTintAndPressColours) {
  CaptionButton *close = chrome->closeButton();
  EXPECT_EQ(close->backgroundColor().rgba(), 0x0806070Bu);
  EXPECT_EQ(close->iconColor().rgba(), 0xB3FFFFFFu);
  QEvent enter(QEvent::HoverEnter);
  QApplication::sendEvent(close, &enter);
  EXPECT_EQ(close->backgroundColor().rgba(), 0x2EFF5C5Cu);
  EXPECT_EQ(close->iconColor().rgba(), 0xFFFFFFFFu);
  // 0x2EFF5C5C over the base 0x06070B gives red of about 6 + 249 * 46 / 255 = 51 and green of
  // about 7 + 85 * 46 / 255 = 22. The gap of about 29 clears the margin of 20 used below.
  const QRgb tinted = over(close, QPoint(3, 3));
  EXPECT_GT(qRed(tinted), qGreen(tinted) + 20);
  mouse(close, QEvent::MouseButtonPress, QPoint(10, 10));
  EXPECT_EQ(close->backgroundColor().rgba(), 0x0F0F0F0Fu);  // pressed beats hovered
  // A caption button without a hover colour keeps its icon dim.
  QApplication::sendEvent(chrome->minimizeButton(), &enter);
  EXPECT_EQ(chrome->minimizeButton()->backgroundColor().rgba(), 0x18FFFFFFu);
  EXPECT_EQ(chrome->minimizeButton()->iconColor().rgba(), 0xB3FFFFFFu);
}

// The shell in small: the rail and a content group inside a page route.
class Rail : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anchors are static, so they are cleared on both sides of a test: before the rail registers
    // its own, and after it.
    TvAnchors::resetForTesting();
    SettingsService::reduceEffects = true;
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    window.resize(1200, 700);
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    shell = new QWidget;
    new RouteScope(shell, RouteScope::Kind::Page);
    auto *row = new QHBoxLayout(shell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both callbacks read the fixture when they run, not now. That is why "first" may still be
    // null here, and why a test can change "location" later. The second one is the way into the
    // content and returns true to report that focus moved.
    rail = new SideRail([this] { return location; },
                        [this] {
                          first->setFocus();
                          return true;
                        });
    row->addWidget(rail);
    // Asked when a direction has no neighbour inside the group: Left from "second" stays on
    // "first", while Left from "first" ends up here and can go to the rail.
    content = new FocusGroup([this](TraversalDirection d) {
      return contentAreaEdge(QApplication::focusWidget(), d, location);
    }, SideRail::railWidth);
    auto *cards = new QHBoxLayout(content);
    first = new TvButton(TvButton::Kind::Outlined, QStringLiteral("First"));
    second = new TvButton(TvButton::Kind::Outlined, QStringLiteral("Second"));
    cards->addWidget(first);
    cards->addWidget(second);
    cards->addStretch();
    row->addWidget(content, 1);
    layout->addWidget(shell);
    window.show();
    // Without an active window QApplication::focusWidget() would be null, and the focus checks and
    // key() depend on it.
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
  }
  void TearDown() override {
    SettingsService::reduceEffects = false;
    TvAnchors::resetForTesting();
  }
  // Sends a press, with no release, to whatever has focus, so a test must focus a widget first.
  void key(int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
  }

  QWidget window;
  QWidget *shell = nullptr;
  SideRail *rail = nullptr;
  FocusGroup *content = nullptr;
  TvButton *first = nullptr;
  TvButton *second = nullptr;
  QString location = QStringLiteral("/");
};

// Selection and rail focus follow different rules. "/addons/directory" still selects its parent
// "/addons", yet focus goes to "/", as it does for a details page that selects nothing. "location"
// stays "/" throughout, so the differences come from setCurrentPath.
TEST_F(Rail, SelectionAndRailFocus) {
  struct Case {
    const char *path;
    const char *selected;  // empty: none
    const char *railFocus;
  };
  for (const Case &c : {Case{"/", "/", "/"}, Case{"/search", "/search", "/search"},
                        Case{"/addons/directory", "/addons", "/"}, Case{"/details/movie/tt1", "", "/"}}) {
    SCOPED_TRACE(c.path);
    rail->setCurrentPath(QString::fromLatin1(c.path));
    for (RailButton *button : rail->buttons()) {
      EXPECT_EQ(button->isSelected(), button->destination().path == QString::fromLatin1(c.selected))
          << button->destination().path.toStdString();
    }
    // Moves focus out of the rail first, so a button focused by the previous row cannot satisfy
    // the check.
    first->setFocus();
    EXPECT_TRUE(TvAnchors::railFocus.call());
    EXPECT_EQ(QApplication::focusWidget(), rail->buttonFor(QString::fromLatin1(c.railFocus)));
  }
  EXPECT_EQ(rail->buttonFor("/library")->toolTip(), QStringLiteral("Library"));
  EXPECT_EQ(rail->buttonFor("/")->accessibleName(), QStringLiteral("Home"));
}

// Walks across the border in both directions. The rail's current path and the fixture's "location"
// are separate inputs, so both are set to "/search".
TEST_F(Rail, AnchorsBetweenRailAndContent) {
  rail->setCurrentPath(QStringLiteral("/search"));
  location = QStringLiteral("/search");
  // Left from the content's first element: the rail's anchor.
  first->setFocus();
  key(Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), rail->buttonFor("/search"));
  // Right from the rail with a matching page entry.
  QObject page;
  int entries = 0;
  // The object's address is the key that clearPageEntry uses later. The callback captures locals
  // by reference, so it must be cleared before the test returns.
  TvAnchors::setPageEntry(&page, QStringLiteral("/search"), [&] {
    ++entries;
    second->setFocus();
  });
  key(Qt::Key_Right);
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(second->hasFocus());
  // Without one: the content's top-left element.
  TvAnchors::clearPageEntry(&page);
  // Goes back to the rail, so that the second Right starts from the same place as the first.
  rail->buttonFor("/search")->setFocus();
  key(Qt::Key_Right);
  EXPECT_TRUE(first->hasFocus());
  // Left from the second element has a left neighbour: stays in the content.
  second->setFocus();
  key(Qt::Key_Left);
  EXPECT_TRUE(first->hasFocus());
}

// While a dialog is open, the rail anchor still answers true but must not take focus from the
// page. Deleting the rail must also unset the anchor, as it would otherwise keep a callback into a
// dead widget.
TEST_F(Rail, DialogsAndDisposal) {
  first->setFocus();
  ModalEntry *entry = ModalLayer::of(&window)->push(new QWidget);
  EXPECT_TRUE(TvAnchors::railFocus.call());  // set, but does nothing
  EXPECT_TRUE(first->hasFocus());
  entry->close();
  QApplication::processEvents();
  // Deleting a child removes it from its parent, so the window will not delete it again. The
  // fixture's pointer is stale from here on.
  delete rail;
  EXPECT_FALSE(TvAnchors::railFocus.isSet());
}

TEST_F(Rail, RailButtonPixels) {
  rail->setCurrentPath(QStringLiteral("/library"));
  RailButton *selected = rail->buttonFor("/library");
  const QRgb fill = over(selected, QPoint(23, 6));
  // 0x26F2C14E over the rail's background.
  EXPECT_NEAR(qRed(fill), 0x06 + (0xF2 - 0x06) * 0x26 / 255, 3);
  // 0x26 is 38, so red is 6 + 236 * 38 / 255 = 41 and green is 7 + 186 * 38 / 255 = 34. The
  // tolerance of 3 allows for rounding in the blend.
  EXPECT_NEAR(qGreen(fill), 0x07 + (0xC1 - 0x07) * 0x26 / 255, 3);
  RailButton *focused = rail->buttonFor("/discover");
  focused->setFocus();
  const QRgb ring = over(focused, QPoint(23, 0));
  EXPECT_GT(qRed(ring), 0xC0);
  EXPECT_GT(qGreen(ring), 0x90);
  // Same column as the ring sample but three pixels down, past the border, where the button must
  // be dark again.
  const QRgb inside = over(focused, QPoint(23, 3));
  EXPECT_LT(qRed(inside), 0x40);  // the ring is 2 px
}

TEST_F(Rail, TooltipBesideTheButton) {
  RailButton *button = rail->buttonFor("/settings");
  TooltipLayer::instance().showFor(button);
  QWidget *box = TooltipLayer::instance().box();
  ASSERT_NE(box, nullptr);
  const QPoint centre = button->mapTo(&window, button->rect().center());
  EXPECT_GE(box->x(), 74);
  // QRect::bottom() is y + height - 1, so adding 1 gives the true lower edge. It must lie 14
  // pixels below the button's centre, measured in window coordinates.
  EXPECT_EQ(box->geometry().bottom() + 1, centre.y() + 14);
  // The layer is a singleton that outlives this test, so the tip is taken down before the
  // fixture's window goes.
  TooltipLayer::instance().hideTip();
}

// Checks that the back button has an accessible role and a localized name, and that Return fires
// its activated signal exactly once. The English locale scope is attached to the window before the
// button is created.
TEST(PageBackButton, ButtonNamedBack) {
  QWidget window;
  new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
  auto *back = new PageBackButton(&window);
  int pressed = 0;
  QObject::connect(back, &TvControl::activated, [&] { ++pressed; });
  window.show();
  QAccessibleInterface *access = QAccessible::queryAccessibleInterface(back);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::Button);
  EXPECT_EQ(access->text(QAccessible::Name), QStringLiteral("Back"));
  back->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(back, &enter);
  EXPECT_EQ(pressed, 1);
}

}  // namespace
