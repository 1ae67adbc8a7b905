#pragma once
// A router whose "/player" route records the play arguments it was opened with
// and returns when the test says so.
#include "playback/play_args.h"
#include "ui/router/router.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace tavro::testing {

struct PlayerRouteRig {
  ui::Router router;
  QList<PlayArgs> opened;

  PlayerRouteRig() {
    router.addRoute({"/", ui::Router::Level::Shell, [](const ui::RouteArgs &) { return new QWidget; }});
    router.addRoute({"/player", ui::Router::Level::Root,
                     [this](const ui::RouteArgs &args) {
                       opened.append(std::any_cast<PlayArgs>(args.argument));
                       return new QWidget;
                     },
                     true});
    router.go("/");
    ui::Router::setInstance(&router);
  }
  ~PlayerRouteRig() {
    ui::Router::setInstance(nullptr);
    // The router does not own its view (a window's layout does in the app).
    delete router.view();
  }

  bool playerShown() const { return router.currentPath() == QLatin1String("/player"); }
  // Closes the player route; its page goes with the deferred deletions.
  void returnFromPlayer() {
    router.pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace tavro::testing
