/*
 * Builds a window around a router with two routes, a blank root page and the player, so a test can
 * push a player and go back through the client's own dispatch. Construction installs the router as
 * the shared instance and goes to "/", which leaves a depth of 1; a pushed player makes it 2.
 * Destruction exits a player still shown before the shared instance is cleared.
 */
#pragma once
// A window with the client's router and the player route, for screen tests.

#include "app/hand_over.h"
#include "app/route_table.h"
#include "features/player/player_screen.h"
#include "l10n/l10n.h"
#include "testing/wait.h"
#include "ui/router/router.h"

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavro::testing {

struct PlayerRig {
  QWidget window;
  ui::Router router;
  int players = 0;

  PlayerRig() {
    ui::Router::setInstance(&router);
    new LocalizationScope(&window, AppLocale::parse(u"en"));
    RouteScreens screens;
    screens.factories["/player"] = [this](const ui::RouteArgs &args) -> QWidget * {
      ++players;
      return new PlayerScreen(std::any_cast<PlayArgs>(args.argument));
    };
    screens.factories["/"] = [](const ui::RouteArgs &) { return new QWidget; };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(960, 540);
    router.go("/");
    window.show();
    QApplication::processEvents();
  }
  ~PlayerRig() {
    // Leaves the route the way the user does, so playback is torn down in order.
    if (auto *player = screen()) {
      // Both outcomes are swallowed, because the wait below judges the exit by the route depth
      // alone.
      player->exit().then([] {}, [](std::exception_ptr) {});
      waitUntil([&] { return router.rootDepth() == 1; }, std::chrono::seconds(20));
    }
    ui::Router::setInstance(nullptr);
  }

  PlayerScreen *push(const PlayArgs &args) {
    router.push("/player", std::any(args));
    QApplication::processEvents();
    return screen();
  }
  PlayerScreen *screen() const { return qobject_cast<PlayerScreen *>(router.currentPage()); }
  bool back() { return dispatchBack(router, &window); }
};

}  // namespace tavro::testing
