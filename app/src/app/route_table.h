#pragma once
// The client's route table: the shell's twelve routes and the player, with the
// link redirect. Screens come from the feature libraries; a route whose feature
// has not landed shows a page naming the path and the values it received.
#include "ui/router/router.h"

#include <QString>

namespace tavro {

struct RouteScreens {
  // Keyed by route pattern ("/", "/details/:type/:id", "/player", …).
  std::map<QString, ui::ScreenFactory> factories;
  std::function<ui::ShellHost *(QStackedWidget *pageArea)> shell;
};

// The patterns in matching order; "/player" is last and outside the shell.
const QStringList &routePatterns();

void configureRouter(ui::Router &router, const RouteScreens &screens);

// A plain page naming the location and its values (used until a screen exists).
QWidget *placeholderScreen(const ui::RouteArgs &args);

}  // namespace tavro
