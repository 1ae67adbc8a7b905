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
#include <memory>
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

// Raises the back action from the Back key and the mouse's back button in
// `window`, and lets Escape close the top dialog, sheet or menu there.
void installBackKeys(ui::Router &router, QWidget *window);

// The hand-over's outside work, one call a step, so its order can be checked on
// its own.
class HandOverSteps {
 public:
  virtual ~HandOverSteps() = default;
  virtual void registerLinks() = 0;
  virtual void startRemoteHost() = 0;
  virtual void listenRemoteCommands() = 0;
  virtual void registerLicences() = 0;
  // Replaces the recovery screen; the callbacks registered below run once, in
  // order, after its first frame.
  virtual void showApp() = 0;
  virtual void afterFirstFrame(std::function<void()> callback) = 0;
  virtual void disposeStartup() = 0;
  virtual void startWatchdog() = 0;
  virtual qint64 elapsedMs() = 0;
  virtual void log(const QString &line) = 0;
  virtual void startSync() = 0;
  virtual void startUpdates() = 0;
  virtual void watchResume() = 0;
  virtual void handleBack() = 0;
  virtual void handleOwnLinks() = 0;
  // Plays the given address 3 s later.
  virtual void startPacingLab(const QString &address) = 0;
  virtual void recordColdStart() = 0;
};

struct HandOverFacts {
  bool isolatedProfile = false;
  bool storePackage = false;
  bool remoteEnabled = false;
  std::optional<QString> pacingLab;
};

// The hand-over, in its order.
void runHandOver(const std::shared_ptr<HandOverSteps> &steps, const HandOverFacts &facts);

// Coming back to the foreground from another state calls `refresh`.
class ResumeRefresher : public QObject {
 public:
  ResumeRefresher(QObject *parent, std::function<void()> refresh);
  void applicationStateChanged(Qt::ApplicationState state);

 private:
  std::function<void()> refresh_;
  Qt::ApplicationState last_;
};

// The root element: the router's pages, full-screen shortcuts and input mode,
// the messenger and the language of the settings.
class TavroApp : public QWidget {
  Q_OBJECT
 public:
  TavroApp(ui::Router &router, std::function<void()> firstFrame, QWidget *parent = nullptr);
  // "system" follows the platform; screens re-read their texts.
  void applyLocale(const QString &setting);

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
