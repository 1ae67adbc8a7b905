#pragma once
// The main interface takes over the window once the start-up steps are done:
// the root element around the router, the remote "open" handler, install links,
// the back action, the resume refresher and the background services.
#include <QString>
#include <QStringList>
#include <QWidget>

#include "model/models_json.h"
#include "spine/startup_sequence.h"

#include <functional>
#include <optional>

namespace tavro {

namespace ui {
class Router;
}

// "Tavro - " and the host name, or "Tavro - windows" when it has none.
QString deviceName();

// Goes to the add-ons page for the first "tavro://" or "stremio://" argument.
// True when one was found.
bool handleLinkArgs(ui::Router &router, const QStringList &arguments);

// Plays a remote "open" on the player route, replacing an open player. Commands
// other than "open", and payloads without an http(s) "url", are ignored; a member
// of the wrong type throws.
void handleRemoteCommand(ui::Router &router, const json::Json &command);

// The system back action: the top dialog closes, else a page is popped, else the
// ladder: close the open mode, leave a text field, go home. False when nothing
// took it (on "/").
bool dispatchBack(ui::Router &router, QWidget *window);

// The root element: the router's pages, full-screen shortcuts and input mode,
// the messenger and the language of the settings.
class TavroApp : public QWidget {
  Q_OBJECT
 public:
  TavroApp(ui::Router &router, std::function<void()> firstFrame, QWidget *parent = nullptr);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void applySettings();
  ui::Router &router_;
  std::function<void()> firstFrame_;
  QString appliedLocale_;
};

// The hand-over and the later launches, for runTavro.
MainInterface tavroMainInterface();

// Runs the client.
int runTavroApp(int argc, char **argv);

}  // namespace tavro
