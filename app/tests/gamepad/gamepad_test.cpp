/*
 * Checks the way from controller input to Qt key events in three layers. Scripted button, axis and
 * removal steps first go straight into a translator that is handed the time with each call, and
 * the key lists it returns are compared. The next layer delivers keys to real widgets that record
 * what they get, under a clock the test sets by hand. The last layer drives the same widgets from
 * an SDL virtual joystick, where a change of state has to be polled before its keys can be
 * expected.
 */
#include "gamepad/gamepad_keys.h"
#include "gamepad/gamepad_translator.h"
#include "gamepad/sdl_gamepad.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <SDL.h>
#include <gtest/gtest.h>

#include <variant>

namespace tavro::ui {
namespace {

using Keys = std::vector<PadKey>;

// The three fields are pressed, key and repeat. A repeat is one more press with the last flag set,
// with no release in between.
PadKey down(int key) { return {true, key, false}; }
PadKey up(int key) { return {false, key, false}; }
PadKey again(int key) { return {true, key, true}; }

struct Button {
  int pad;
  PadButton button;
  bool down;
};
struct Axis {
  int pad;
  PadAxis axis;
  int value;
};
struct Removed {
  int pad;
};
using Step = std::variant<Button, Axis, Removed>;

// The steps of a case run in order on one translator, so what a step should yield depends on what
// the earlier steps left held. An empty key list means that the step must produce nothing.
struct Case {
  const char *name;
  std::vector<std::pair<Step, Keys>> steps;
};

TEST(GamepadTranslator, ButtonsAndSticksBecomeKeys) {
  // In the stick case 10000 from rest gives nothing and 20000 presses Right; 15000 then keeps it
  // held, and 10000 lets it go. The press threshold is therefore higher than 10000 and the release
  // threshold lies between 10000 and 15000. A jump from one side to the other must release the old
  // arrow before it presses the new one.
  const Case cases[] = {
      {"A selects, B goes back, Start opens the menu, shoulders page",
       {{Button{0, PadButton::A, true}, {down(Qt::Key_Return)}},
        {Button{0, PadButton::A, false}, {up(Qt::Key_Return)}},
        {Button{0, PadButton::B, true}, {down(Qt::Key_Back)}},
        {Button{0, PadButton::B, false}, {up(Qt::Key_Back)}},
        {Button{0, PadButton::Start, true}, {down(Qt::Key_Menu)}},
        {Button{0, PadButton::Start, false}, {up(Qt::Key_Menu)}},
        {Button{0, PadButton::LeftShoulder, true}, {down(Qt::Key_PageUp)}},
        {Button{0, PadButton::RightShoulder, true}, {down(Qt::Key_PageDown)}},
        {Button{0, PadButton::LeftShoulder, false}, {up(Qt::Key_PageUp)}},
        {Button{0, PadButton::RightShoulder, false}, {up(Qt::Key_PageDown)}}}},
      {"the D-pad is the arrow keys",
       {{Button{0, PadButton::DpadUp, true}, {down(Qt::Key_Up)}},
        {Button{0, PadButton::DpadUp, false}, {up(Qt::Key_Up)}},
        {Button{0, PadButton::DpadLeft, true}, {down(Qt::Key_Left)}},
        {Button{0, PadButton::DpadDown, true}, {down(Qt::Key_Down)}},
        {Button{0, PadButton::DpadLeft, false}, {up(Qt::Key_Left)}},
        {Button{0, PadButton::DpadDown, false}, {up(Qt::Key_Down)}}}},
      {"the stick has a dead zone and hysteresis; out-of-range values are clamped",
       {{Axis{0, PadAxis::LeftX, 10000}, {}},
        {Axis{0, PadAxis::LeftX, 20000}, {down(Qt::Key_Right)}},
        {Axis{0, PadAxis::LeftX, 15000}, {}},
        {Axis{0, PadAxis::LeftX, 30000}, {}},
        {Axis{0, PadAxis::LeftX, 10000}, {up(Qt::Key_Right)}},
        {Axis{0, PadAxis::LeftX, -400000}, {down(Qt::Key_Left)}},
        {Axis{0, PadAxis::LeftX, 400000}, {up(Qt::Key_Left), down(Qt::Key_Right)}},
        {Axis{0, PadAxis::LeftX, 0}, {up(Qt::Key_Right)}},
        {Axis{0, PadAxis::LeftY, 32767}, {down(Qt::Key_Down)}},
        {Axis{0, PadAxis::LeftY, -32768}, {up(Qt::Key_Down), down(Qt::Key_Up)}},
        {Axis{0, PadAxis::LeftY, -100}, {up(Qt::Key_Up)}}}},
      {"a key held twice is pressed once and released when the last lets go",
       {{Button{0, PadButton::DpadRight, true}, {down(Qt::Key_Right)}},
        {Axis{0, PadAxis::LeftX, 32767}, {}},
        {Button{0, PadButton::DpadRight, false}, {}},
        {Axis{0, PadAxis::LeftX, 0}, {up(Qt::Key_Right)}},
        {Button{0, PadButton::DpadRight, false}, {}}}},
      {"two controllers side by side; removal releases what the controller held",
       {{Button{0, PadButton::DpadRight, true}, {down(Qt::Key_Right)}},
        {Button{1, PadButton::DpadRight, true}, {}},
        {Button{1, PadButton::A, true}, {down(Qt::Key_Return)}},
        {Removed{0}, {}},
        {Removed{1}, {up(Qt::Key_Return), up(Qt::Key_Right)}},
        {Button{1, PadButton::A, false}, {}},
        {Button{0, PadButton::A, true}, {down(Qt::Key_Return)}}}},
      {"a stick held at removal is released and starts afresh",
       {{Axis{3, PadAxis::LeftY, 30000}, {down(Qt::Key_Down)}},
        {Removed{3}, {up(Qt::Key_Down)}},
        {Axis{3, PadAxis::LeftY, 30000}, {down(Qt::Key_Down)}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new translator for each case keeps held keys from leaking into the next one.
    GamepadTranslator translator;
    int index = 0;
    for (const auto &[step, expected] : c.steps) {
      // The trace adds the step's position, counted from 0, to the case name, since many steps
      // share one expectation line.
      SCOPED_TRACE(index++);
      Keys got;
      // A step holds one alternative, so just one of these three branches fills the list. The time
      // stays at 0 because this test never ticks, and so no repeats can mix in.
      if (const auto *b = std::get_if<Button>(&step)) got = translator.button(b->pad, b->button, b->down, 0);
      if (const auto *a = std::get_if<Axis>(&step)) got = translator.axis(a->pad, a->axis, a->value, 0);
      if (const auto *r = std::get_if<Removed>(&step)) got = translator.removed(r->pad);
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(GamepadTranslator, HeldArrowsRepeatAfterADelay) {
  GamepadTranslator translator;
  EXPECT_EQ(translator.button(0, PadButton::DpadRight, true, 1000), Keys{down(Qt::Key_Right)});
  // The press was at 1000 and the first repeat is due 400 ms later, at 1400 and not at 1399. The
  // following ones come 80 ms apart, so the next is due at 1480.
  EXPECT_EQ(translator.tick(1399), Keys{});
  EXPECT_EQ(translator.tick(1400), Keys{again(Qt::Key_Right)});
  EXPECT_EQ(translator.tick(1479), Keys{});
  EXPECT_EQ(translator.tick(1480), Keys{again(Qt::Key_Right)});
  // A stalled interface gets one repeat, not a burst.
  EXPECT_EQ(translator.tick(3000), Keys{again(Qt::Key_Right)});
  // From 1480 to 3000 there was room for 19 intervals of 80 ms. A second tick at the same time
  // yields nothing, which shows that the missed ones were dropped and not queued.
  EXPECT_EQ(translator.tick(3000), Keys{});
  // The latest arrow repeats, after its own delay.
  EXPECT_EQ(translator.axis(0, PadAxis::LeftY, 32767, 3010), Keys{down(Qt::Key_Down)});
  // Right is still held, but the newer Down has taken over the repeat. Pressed at 3010, Down is
  // first due at 3410.
  EXPECT_EQ(translator.tick(3200), Keys{});
  EXPECT_EQ(translator.tick(3410), Keys{again(Qt::Key_Down)});
  EXPECT_EQ(translator.axis(0, PadAxis::LeftY, 0, 3420), Keys{up(Qt::Key_Down)});
  // Letting go of Down does not hand the repeat back to Right, although Right is still held here.
  EXPECT_EQ(translator.tick(4000), Keys{});
  // Buttons other than the arrows do not repeat.
  translator.button(0, PadButton::DpadRight, false, 4000);
  translator.button(0, PadButton::A, true, 4000);
  translator.button(0, PadButton::LeftShoulder, true, 4000);
  EXPECT_EQ(translator.tick(9000), Keys{});
  // Right was released at 4000, so only the two held buttons come up. The extra parentheses keep
  // the macro from splitting the list at its comma.
  EXPECT_EQ(translator.releaseAll(), (Keys{up(Qt::Key_Return), up(Qt::Key_PageUp)}));
  EXPECT_TRUE(translator.idle());
}

// Records the key events it gets, as "+Key", "-Key", "*Key" (auto-repeat).
class Recorder : public QWidget {
 public:
  explicit Recorder(QWidget *parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  QStringList seen;

 protected:
  void keyPressEvent(QKeyEvent *event) override { record(event, event->isAutoRepeat() ? "*" : "+"); }
  void keyReleaseEvent(QKeyEvent *event) override { record(event, "-"); }

 private:
  void record(QKeyEvent *event, const char *mark) {
    // The key is written in hexadecimal, so a press of Qt::Key_Right reads "+1000014".
    seen << QString::fromLatin1(mark) + QString::number(event->key(), 16);
    event->accept();
  }
};

// Builds the expected entry in the form that Recorder::record writes; the two have to change
// together.
QString k(const char *mark, int key) { return QString::fromLatin1(mark) + QString::number(key, 16); }

struct Window {
  QWidget window;
  // The recorders start without a parent. Adding them to the window's layout makes them its
  // children, and the window deletes them.
  Recorder *first = new Recorder;
  Recorder *second = new Recorder;
  Window() {
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    window.activateWindow();
    first->setFocus();
    // Lets the pending show and activation events arrive, so that the focus is in place before a
    // test sends keys.
    QApplication::processEvents();
  }
};

TEST(GamepadKeys, KeysReachTheFocusedWidgetAndReleasesFollowThePress) {
  Window w;
  qint64 now = 0;
  // The clock reads the variable by reference, so assigning to it moves the time for the keys
  // object.
  GamepadKeys keys([&now] { return now; });
  keys.button(0, PadButton::A, true);
  keys.button(0, PadButton::DpadDown, true);
  // Both buttons went down at 0, so at 400 the arrow is due for its first repeat, while Return
  // gets none.
  now = 400;
  keys.tick();
  w.second->setFocus();
  // The focus has moved, yet both releases must reach the first widget, which saw the presses. The
  // new press of B goes to the second.
  keys.button(0, PadButton::A, false);
  keys.button(0, PadButton::DpadDown, false);
  keys.button(0, PadButton::B, true);
  EXPECT_EQ(w.first->seen,
            (QStringList{k("+", Qt::Key_Return), k("+", Qt::Key_Down), k("*", Qt::Key_Down), k("-", Qt::Key_Return),
                         k("-", Qt::Key_Down)}));
  EXPECT_EQ(w.second->seen, QStringList{k("+", Qt::Key_Back)});

  // Losing the window lets go of every held key.
  QEvent deactivate(QEvent::WindowDeactivate);
  // sendEvent delivers before it returns, so the release of the still held B can be checked at
  // once.
  QCoreApplication::sendEvent(&w.window, &deactivate);
  EXPECT_EQ(w.second->seen, (QStringList{k("+", Qt::Key_Back), k("-", Qt::Key_Back)}));
  EXPECT_TRUE(keys.idle());
}

// A virtual controller through SDL drives the whole path, hot-plug included.
TEST(SdlGamepad, AVirtualControllerDrivesKeysAndHotPlugs) {
  std::unique_ptr<SdlGamepad> pad(SdlGamepad::start(nullptr));
  if (!pad) GTEST_SKIP() << "no SDL controller support here";
  Window w;

  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Test pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick *joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  // The new controller is counted once a poll has handled its arrival.
  pad->poll();
  ASSERT_EQ(pad->controllers(), 1);

  const auto press = [&](SDL_GameControllerButton button, bool down) {
    SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
    // Polling after each change matters: a press and release set between two polls would leave no
    // difference to notice.
    pad->poll();
  };
  press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  press(SDL_CONTROLLER_BUTTON_A, true);
  press(SDL_CONTROLLER_BUTTON_A, false);
  press(SDL_CONTROLLER_BUTTON_X, true);  // not mapped
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 32767);
  pad->poll();
  // X leaves no entry between the release of Return and the press of Down, which comes from the
  // stick pushed fully down.
  EXPECT_EQ(w.first->seen, (QStringList{k("+", Qt::Key_Right), k("-", Qt::Key_Right), k("+", Qt::Key_Return),
                                        k("-", Qt::Key_Return), k("+", Qt::Key_Down)}));

  // Unplugged while the stick is held: the key comes up.
  SDL_JoystickClose(joystick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  // This poll notices the removal and must release Down, as no axis movement will follow from a
  // detached stick.
  pad->poll();
  EXPECT_EQ(pad->controllers(), 0);
  EXPECT_EQ(w.first->seen.last(), k("-", Qt::Key_Down));
  EXPECT_TRUE(pad->keys().idle());
  (void)id;

  // Plugged in again: it works without a restart.
  const int again = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(again, 0) << SDL_GetError();
  joystick = SDL_JoystickOpen(again);
  pad->poll();
  EXPECT_EQ(pad->controllers(), 1);
  press(SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(w.first->seen.last(), k("+", Qt::Key_Back));
  press(SDL_CONTROLLER_BUTTON_B, false);
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(again);
  // Lets the pad handle the second removal while the window still exists; locals go in reverse
  // order, the window before the pad.
  pad->poll();
}

}  // namespace
}  // namespace tavro::ui
