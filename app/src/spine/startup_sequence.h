#pragma once
// The client's entry: profile check, single instance, window set-up, and the ordered
// start-up steps behind the recovery screen, then the hand-over to the main page.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "spine/launch_profile.h"
#include "services/settings_service.h"
#include "spine/startup_controller.h"

class QStackedLayout;

namespace tavro {

inline constexpr int kExitBadProfile = 64;

// Values the start-up keeps while it runs (shared with the step actions).
struct StartupContext {
  QStringList arguments;
  QElapsedTimer stopwatch;
  LaunchProfile profile;
  QString dataFolder;
  bool remoteEnabled = false;
  std::optional<QString> pacingLab;
};

class StartupWindow;
class StartupController;

// What the main interface does once the steps are done and the bounds restored;
// without it a placeholder page stands in.
struct MainInterface {
  std::function<void(StartupContext &context, StartupWindow &window, StartupController &controller)> handOver;
  // The arguments of a later launch, handed over by the single-instance guard.
  std::function<void(const QStringList &arguments)> laterLaunch;
  // Calls back once the main page shows its content. The playback library's
  // load waits for it (at most kSettleLimit): while the loader maps it, no
  // thread of the process can start, and the page starts its loaders' threads.
  std::function<void(std::function<void()> settled)> whenSettled;
  // Runs as soon as the core is open, before the remaining steps: the main page
  // may start reading what it shows first.
  std::function<void()> coreOpened;
};

// The outside work of the steps, so the steps can run against any core.
struct StartupDeps {
  // Checks that playback can work; the library itself may load later.
  std::function<Future<void>()> initPlayback;
  // Loads the playback library once start-up is over, off the interface thread.
  std::function<Future<void>()> loadPlayback;
  std::function<Future<void>()> initBridge;
  // Whether the bridge holds initialised state (after a failed init only a restart helps).
  std::function<bool()> bridgeBound;
  std::function<QString()> locateData;
  std::function<void(const QString &dataFolder)> migrate;
  std::function<Future<void>(const QString &dataFolder)> initCore;
  // Called once the core is open (may be empty).
  std::function<void()> coreOpened;
  std::function<Future<void>()> loadSettings;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  // Stores without waiting; failures are ignored by the callers.
  std::function<void(const QString &key, const QString &value)> settingsSet;
};

std::vector<StartupStep> buildStartupSteps(StartupContext &context, const StartupDeps &deps);
inline constexpr int kSettleLimit = 2000;  // ms after the main page's first frame
// Runs `load` once, when start-up is over (the controller is disposed after the
// main page's first frame) and, given `whenSettled`, the page has shown its
// content; `stopwatch` times the log line and must outlive it.
void loadWhenStartupEnds(StartupController &controller, std::function<Future<void>()> load,
                         const QElapsedTimer &stopwatch,
                         std::function<void(std::function<void()>)> whenSettled = {});
QString startupWindowTitle(const LaunchProfile &profile);

// The frameless top-level window; its content is swapped from recovery to main page.
class StartupWindow : public QWidget {
 public:
  explicit StartupWindow(const LaunchProfile &profile, QWidget *parent = nullptr);
  void setContent(QWidget *content);
  QWidget *content() const;
  // Size, centring, minimum size, colour and title, in that order.
  void applyStartupOptions();

 private:
  QStackedLayout *stack_;
};

// Stands where the main interface will go until it exists.
class PlaceholderMainPage : public QWidget {
 public:
  explicit PlaceholderMainPage(std::function<void()> firstFrame, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  std::function<void()> firstFrame_;
};

// The outside work bound to the real playback library and core.
StartupDeps defaultStartupDeps(StartupContext &context);

// The whole entry; returns the process exit code.
int runTavro(int argc, char **argv, MainInterface mainInterface = {});

}  // namespace tavro
