// A virtual controller through SDL walks the home inside the shell: along and
// between the shelves, out to the rail, down the rail and back into the page.
#include "app/route_table.h"
#include "features/shell/shell_screen.h"
#include "gamepad/sdl_gamepad.h"
#include "home_rig.h"
#include "testing/prerequisite.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/side_rail.h"

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <SDL.h>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::HomeRig;
using testing::rowsOf;
using testing::waitUntil;

QString focusedCardTitle() {
  auto *card = qobject_cast<ui::PosterCard *>(QApplication::focusWidget());
  return card ? card->config().title : QString();
}

QString focusedRailPath() {
  auto *button = qobject_cast<ui::RailButton *>(QApplication::focusWidget());
  return button ? button->destination().path : QString();
}

QString describeFocus() {
  QWidget *w = QApplication::focusWidget();
  if (!w) return QStringLiteral("nothing");
  if (!focusedCardTitle().isEmpty()) return QStringLiteral("card ") + focusedCardTitle();
  if (!focusedRailPath().isEmpty()) return QStringLiteral("rail ") + focusedRailPath();
  return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
}

// The router with the shell as the program has it; "/" is the home over
// scripted services, the other sections plain pages with a button.
struct ShellWithHome {
  HomeRig home;
  QWidget window;
  ui::Router router;
  ShellScreen *shell = nullptr;

  ShellWithHome() {
    home.cached = rowsOf(3, 6);
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    RouteScreens screens;
    for (const QString &pattern : routePatterns()) {
      screens.factories[pattern] = [pattern](const ui::RouteArgs &) {
        auto *page = new QWidget;
        page->setObjectName(pattern);
        auto *layout = new QVBoxLayout(page);
        layout->addWidget(new QPushButton(pattern, page));
        return page;
      };
    }
    screens.factories[QStringLiteral("/")] = [this](const ui::RouteArgs &) {
      home.screen = new HomeScreen(home.deps());
      return home.screen.data();
    };
    screens.shell = [this](QStackedWidget *area) {
      shell = new ShellScreen(area, [this](const QString &path) { router.go(path); });
      return shell;
    };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(1500, 920);
    router.go(QStringLiteral("/"));
    window.show();
    QApplication::setActiveWindow(&window);
  }
};

// One virtual controller with every game-controller button and axis.
struct VirtualPad {
  int index = -1;
  SDL_Joystick *joystick = nullptr;

  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Walk pad";
    index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) joystick = SDL_JoystickOpen(index);
  }
  ~VirtualPad() {
    if (joystick) SDL_JoystickClose(joystick);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
  }
};

TEST(GamepadHomeWalk, TheDpadMovesFocusThroughShelvesAndTheRail) {
  std::unique_ptr<ui::SdlGamepad> pad(ui::SdlGamepad::start(nullptr));
  TAVRO_REQUIRE(pad, "no SDL game-controller support here: " << SDL_GetError());
  ShellWithHome rig;
  ASSERT_TRUE(waitUntil([] { return focusedCardTitle() == "Title r0-0"; })) << describeFocus().toStdString();
  ASSERT_NE(rig.shell, nullptr);

  VirtualPad virtualPad;
  ASSERT_NE(virtualPad.joystick, nullptr) << SDL_GetError();
  pad->poll();
  ASSERT_EQ(pad->controllers(), 1);

  // A press and its release, each read by the pad as the program's timer would.
  const auto press = [&](SDL_GameControllerButton button) {
    SDL_JoystickSetVirtualButton(virtualPad.joystick, button, SDL_PRESSED);
    pad->poll();
    SDL_JoystickSetVirtualButton(virtualPad.joystick, button, SDL_RELEASED);
    pad->poll();
    HomeRig::settle();
  };
  const auto focusIs = [](const QString &wanted) {
    return waitUntil([&] { return describeFocus() == wanted; }) ? ::testing::AssertionSuccess()
                                                                : ::testing::AssertionFailure()
                                                                      << "focus on " << describeFocus().toStdString()
                                                                      << ", wanted " << wanted.toStdString();
  };

  // Along the first shelf and down to the next one, which keeps the column.
  press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  EXPECT_TRUE(focusIs("card Title r0-1"));
  press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  EXPECT_TRUE(focusIs("card Title r0-2"));
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_TRUE(focusIs("card Title r1-2"));
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_TRUE(focusIs("card Title r2-2"));
  press(SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_TRUE(focusIs("card Title r1-2"));

  // Left past the first card is the rail, on the selected section.
  for (int column = 1; column >= 0; --column) {
    press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_TRUE(focusIs(QStringLiteral("card Title r1-%1").arg(column)));
  }
  press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  EXPECT_TRUE(focusIs("rail /"));

  // Down and up the rail; the section stays until one is chosen.
  const auto &destinations = ui::railDestinations();
  ASSERT_GE(destinations.size(), 2u);
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_TRUE(focusIs("rail " + destinations[1].path));
  EXPECT_EQ(rig.router.currentPath(), "/");
  press(SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_TRUE(focusIs("rail /"));

  // Right enters the home at its top, the hero; down from there, past the notices, is the first shelf.
  press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  ASSERT_TRUE(rig.home.screen);
  EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == rig.home.screen->heroButton(); }))
      << describeFocus().toStdString();
  QStringList downs;
  for (int i = 0; i < 4 && !focusedCardTitle().startsWith("Title r0-"); ++i) {
    const QWidget *before = QApplication::focusWidget();
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << "down did not move the focus";
    downs << describeFocus();
  }
  EXPECT_TRUE(focusedCardTitle().startsWith("Title r0-")) << downs.join(" / ").toStdString();

  // A on a rail button opens its section.
  for (int i = 0; i < 6 && focusedRailPath().isEmpty(); ++i) press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  ASSERT_TRUE(focusIs("rail /"));
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  press(SDL_CONTROLLER_BUTTON_A);
  EXPECT_TRUE(waitUntil([&] { return rig.router.currentPath() == destinations[1].path; }))
      << rig.router.currentPath().toStdString();
  EXPECT_TRUE(pad->keys().idle());
}

}  // namespace
}  // namespace tavro
