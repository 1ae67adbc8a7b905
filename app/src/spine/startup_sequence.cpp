/*
 * Takes the process from its command line to a running window. runTavro() settles the profile and
 * the single-instance role before the Qt application exists, then puts up a recovery screen and
 * arranges for the steps from buildStartupSteps() to start. The steps pass results on through a
 * shared StartupContext, such as the data folder that migration and core opening read. Meanwhile
 * finishStartup() waits for both the steps and the window, restores the bounds and brings in the
 * main page. The controller's dispose() marks the end of start-up and lets the playback library
 * load.
 */
#include "spine/startup_sequence.h"

#include "async/microtask.h"
#include "services/services.h"
#include "services/settings_keys.h"
#include "spine/startup_single_instance.h"
#include "trace/trace.h"
#include "spine/frame_watchdog.h"
#include "spine/window_bounds.h"
#include "spine/startup_recovery.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <clocale>
#include <cstdio>
#include <memory>
#include <utility>

namespace tavro {

QString startupWindowTitle(const LaunchProfile &profile) {
  return profile.isIsolated() ? QStringLiteral("Tavro \u2014 Isolated profile") : QStringLiteral("Tavro");
}

namespace {

// Steps are free coroutines: their parameters live in the frame, not in a lambda.
Future<void> initBridgeStep(StartupDeps deps) {
  std::exception_ptr failure;
  try {
    co_await deps.initBridge();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    co_return;
  }
  // Once the bridge is bound, another attempt is ruled out: this exception type makes canRetry()
  // false. Otherwise the original error goes on unchanged, which leaves a retry open unless it is
  // itself a blocked one.
  if (deps.bridgeBound && deps.bridgeBound()) {
    throw StartupRestartRequired(StartupController::describe(failure),
                                 QStringLiteral("Close and reopen Tavro before trying again."));
  }
  std::rethrow_exception(failure);
}

Future<void> openCoreStep(StartupContext *ctx, StartupDeps deps) {
  co_await deps.initCore(ctx->dataFolder);
  // These lines run only after the core has opened; a failure of initCore leaves them undone and
  // the step is repeated on retry.
  Services::settings().setDataDir(ctx->dataFolder);
  Trace::coreReady();
  Trace::log(QStringLiteral("app"), QStringLiteral("boot: core initialized, data dir ") + ctx->dataFolder);
  if (deps.coreOpened) deps.coreOpened();
}

Future<void> readPreferencesStep(StartupContext *ctx, StartupDeps deps) {
  ctx->remoteEnabled = keys::flagOn(co_await deps.settingsGet(keys::remoteEnabled));
}

}  // namespace

std::vector<StartupStep> buildStartupSteps(StartupContext &context, const StartupDeps &deps) {
  // The closures keep this pointer, so the context must outlive the controller; deps is copied
  // into them, and later changes to the caller's copy have no effect.
  StartupContext *ctx = &context;
  std::vector<StartupStep> steps;
  // Only a check that the playback library is there: loading it pulls in a few
  // hundred files and holds the dynamic loader meanwhile, so the core and the
  // main page's first frame come first (see finishStartup).
  steps.push_back({QStringLiteral("Initialize playback support"), deps.initPlayback, true});
  steps.push_back({QStringLiteral("Initialize native bridge"), [deps] { return initBridgeStep(deps); }});
  // The position is a dependency: the folder found here is the input of both the migration and the
  // core.
  steps.push_back(StartupStep::sync(QStringLiteral("Locate application data"),
                                    [ctx, deps] { ctx->dataFolder = deps.locateData(); }));
  // Ahead of the core, because the default migration copies only into a missing or empty folder
  // and returns at once when tavro.db is there.
  if (context.profile.importLegacyData()) {
    steps.push_back(StartupStep::sync(QStringLiteral("Check legacy data migration"),
                                      [ctx, deps] { deps.migrate(ctx->dataFolder); }));
  }
  steps.push_back({QStringLiteral("Open library and database"), [ctx, deps] { return openCoreStep(ctx, deps); }});
  steps.push_back({QStringLiteral("Load settings"), deps.loadSettings});
  steps.push_back(
      {QStringLiteral("Read startup preferences"), [ctx, deps] { return readPreferencesStep(ctx, deps); }});
  return steps;
}

StartupWindow::StartupWindow(const LaunchProfile &profile, QWidget *parent) : QWidget(parent) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  setWindowTitle(startupWindowTitle(profile));
}

// Has to run before show(): changing window flags on a visible window hides it.
void StartupWindow::applyStartupOptions() {
  // Our own chrome draws the caption, so the system's title bar goes.
  setWindowFlag(Qt::FramelessWindowHint, true);
  if (isFullScreen() || isMaximized() || isMinimized()) {
    showNormal();
  }
  resize(1500, 920);
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    // With 1920 by 1040 available at the origin, the centre is 959,519 and the 1500 by 920 frame
    // lands at 210,60.
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  setMinimumSize(1100, 700);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgba(0xFF06070B));
  setPalette(p);
  setAutoFillBackground(true);
}

void StartupWindow::setContent(QWidget *content) {
  QWidget *old = stack_->currentWidget();
  stack_->addWidget(content);
  stack_->setCurrentWidget(content);
  // deleteLater leaves the old page alive until control returns to the event loop, so code of that
  // page still on the call stack can finish.
  if (old && old != content) {
    stack_->removeWidget(old);
    old->deleteLater();
  }
}

QWidget *StartupWindow::content() const { return stack_->currentWidget(); }

PlaceholderMainPage::PlaceholderMainPage(std::function<void()> firstFrame, QWidget *parent)
    : QWidget(parent), firstFrame_(std::move(firstFrame)) {
  setObjectName(QStringLiteral("placeholderMainPage"));
  auto *layout = new QVBoxLayout(this);
  auto *label = new QLabel(QStringLiteral("Tavro"), this);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("color: #EEF1F7; font-size: 48px; font-weight: 600;"));
  layout->addWidget(label);
}

void PlaceholderMainPage::paintEvent(QPaintEvent *event) {
  QWidget::paintEvent(event);
  if (firstFrame_) {
    // Emptied before the timer is set, so a repaint cannot report a second first frame; the zero
    // timer lets this paint end first.
    auto callback = std::move(firstFrame_);
    firstFrame_ = nullptr;
    QTimer::singleShot(0, this, std::move(callback));
  }
}

namespace {

QtMessageHandler previousMessageHandler = nullptr;

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  // The category "default" says nothing and is dropped: a message x in qt.qpa becomes "x |
  // qt.qpa", one without a category "x | ".
  const QString where = context.category && qstrcmp(context.category, "default") != 0
                            ? QString::fromLatin1(context.category)
                            : QString();
  const QString text = message + QStringLiteral(" | ") + where + QLatin1Char('\n');
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    Trace::error(QStringLiteral("framework"), text);
  } else if (type == QtWarningMsg) {
    Trace::warn(QStringLiteral("framework"), text);
  }
  // Debug and info messages are not traced but still reach the earlier handler here.
  if (previousMessageHandler) {
    previousMessageHandler(type, context, message);
  }
}

QStringList processArguments(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) {
    args << QString::fromLocal8Bit(argv[i]);
  }
  return args;
}

}  // namespace

void loadWhenStartupEnds(StartupController &controller, std::function<Future<void>()> load,
                         const QElapsedTimer &stopwatch, std::function<void(std::function<void()>)> whenSettled) {
  // Shared by the copies of start, since the settled callback and the time limit each hold one and
  // whichever fires first does the load.
  auto started = std::make_shared<bool>(false);
  // The stopwatch is held by reference until the load ends, so it must live that long.
  std::function<void()> start = [started, load = std::move(load), &stopwatch] {
    if (std::exchange(*started, true)) return;
    load().then(
        [&stopwatch] {
          Trace::log(QStringLiteral("app"),
                     QStringLiteral("boot: playback library loaded after %1 ms").arg(stopwatch.elapsed()));
        },
        [](std::exception_ptr error) {
          // The first playback loads it again and shows the error there.
          Trace::warn(QStringLiteral("app"),
                      QStringLiteral("playback library not loaded: ") + StartupController::describe(error));
        });
  };
  // Queued: the load starts after the frame that ended start-up, not inside it.
  QObject::connect(
      &controller, &StartupController::disposed, &controller,
      [start, whenSettled = std::move(whenSettled)] {
        if (!whenSettled) {
          start();
          return;
        }
        // The zero timer keeps the load out of the code that reports settling; the limit below
        // starts it when no report comes.
        whenSettled([start] { QTimer::singleShot(0, qApp, start); });
        QTimer::singleShot(kSettleLimit, qApp, start);
      },
      Qt::QueuedConnection);
}

// After the steps: restore the saved bounds, keep saving them, show the main page.
Future<void> finishStartup(StartupContext *ctx, StartupDeps deps, StartupController *controller,
                           Future<void> windowShown, QPointer<StartupWindow> window, MainInterface main) {
  // Both waits are needed: the main page requires finished steps, and bounds restored before the
  // start-up geometry is applied would be overwritten by it.
  co_await controller->done();
  co_await windowShown;
  if (deps.loadPlayback) {
    // Connected before the main page exists, because disposed is emitted once and a later
    // connection would miss it.
    loadWhenStartupEnds(*controller, deps.loadPlayback, ctx->stopwatch, main.whenSettled);
  }
  std::optional<QString> stored;
  try {
    stored = co_await deps.settingsGet(keys::windowBounds);
  } catch (...) {
    // Unreadable bounds leave the centred start-up window as it is.
  }
  if (!window) {
    co_return;
  }
  restoreWindowBounds(window, stored);
  new WindowBoundsSaver(window, deps.settingsSet);
  // With a handOver the placeholder, the cold-start time and the dispose() call below are all
  // skipped.
  if (main.handOver) {
    main.handOver(*ctx, *window, *controller);
    co_return;
  }
  window->setContent(new PlaceholderMainPage([ctx, controller] {
    const qint64 ms = ctx->stopwatch.elapsed();
    Services::settings().setColdStartMs(ms);
    Trace::log(QStringLiteral("app"), QStringLiteral("boot: main page first frame after %1 ms").arg(ms));
    controller->dispose();
  }));
  FrameWatchdog::startFor(window);
}

int runTavro(int argc, char **argv, MainInterface mainInterface) {
  // Declared first and so destroyed last: the steps, the first-frame callback and finishStartup()
  // hold raw pointers to it.
  auto context = std::make_unique<StartupContext>();
  context->stopwatch.start();
  context->arguments = processArguments(argc, argv);
  if (qEnvironmentVariableIntValue("TAVRO_TRACE_STDERR") == 1) {
    Trace::setEcho(true);
  }

  try {
    // Comes before the guard, whose identity depends on the profile.
    context->profile = LaunchProfile::initialize(context->arguments);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "Cannot open isolated Tavro profile: %s\n", e.what());
    return kExitBadProfile;
  }

  // Later launches hand their arguments over and never open a window.
  SingleInstanceGuard guard(context->profile.instanceId());
  switch (guard.acquire(context->arguments)) {
    case SingleInstanceGuard::Role::HandedOver:
      return 0;
    case SingleInstanceGuard::Role::Failed:
      std::fprintf(stderr, "Cannot start Tavro: %s\n", guard.lastError().toLocal8Bit().constData());
      return 1;
    case SingleInstanceGuard::Role::Primary:
      break;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavro"));
  QApplication::setOrganizationName(QStringLiteral("Tavro"));
  // libmpv refuses to start under a locale with a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  if (const QString lab = qEnvironmentVariable("TAVRO_PACING_LAB"); !lab.isEmpty()) {
    context->pacingLab = lab;
  }

  previousMessageHandler = qInstallMessageHandler(frameworkMessageHandler);
  setUnhandledErrorHandler([](std::exception_ptr error) {
    Trace::error(QStringLiteral("async"), StartupController::describe(error) + QLatin1Char('\n'));
  });
  Trace::log(QStringLiteral("app"),
             QStringLiteral("boot: binding initialized (args=%1)").arg(context->arguments.size()));

  StartupWindow window(context->profile);
  if (!guard.listen()) {
    Trace::warn(QStringLiteral("app"), QStringLiteral("single instance listener failed: ") + guard.lastError());
  }
  // The laterLaunch callback is copied, as mainInterface is moved from further down.
  QObject::connect(&guard, &SingleInstanceGuard::argumentsReceived, &window,
                   [&window, later = mainInterface.laterLaunch](const QStringList &args) {
                     window.show();
                     window.raise();
                     window.activateWindow();
                     Trace::log(QStringLiteral("app"),
                                QStringLiteral("later launch handed over %1 arguments").arg(args.size()));
                     if (later) later(args);
                   });

  // The window set-up runs beside the steps; restoring the bounds joins both.
  Completer<void> windowShown;
  QTimer::singleShot(0, &window, [&window, windowShown]() mutable {
    try {
      window.applyStartupOptions();
      window.show();
      window.activateWindow();
    } catch (const std::exception &e) {
      Trace::error(QStringLiteral("window"), QStringLiteral("Initial window display failed: %1\n").arg(e.what()));
    }
    // Completed after a failed display too; finishStartup() awaits it and would otherwise never
    // reach the main page.
    windowShown.complete();
  });

  StartupDeps deps = defaultStartupDeps(*context);
  // Must be set before buildStartupSteps(), which copies deps into the steps.
  deps.coreOpened = mainInterface.coreOpened;
  auto *controller = new StartupController(buildStartupSteps(*context, deps), &app);
  auto *recovery = new StartupRecoveryApp(controller);
  // The steps start once the recovery screen is on screen: loading libmpv holds
  // the library loader for a while, and the first frame needs it too. Should the
  // window never paint, a timer starts them anyway.
  auto stepsStarted = std::make_shared<bool>(false);
  const auto startSteps = [controller, stepsStarted] {
    // Either the first frame or the timer gets here first; the later one must not call retry(),
    // which after a quick failure would start a second attempt.
    if (!std::exchange(*stepsStarted, true)) {
      controller->retry();
    }
  };
  recovery->setFirstFrameCallback([ctx = context.get(), startSteps] {
    Trace::log(QStringLiteral("app"),
               QStringLiteral("boot: recovery screen first frame after %1 ms").arg(ctx->stopwatch.elapsed()));
    startSteps();
  });
  QTimer::singleShot(1000, controller, startSteps);
  window.setContent(recovery);
  Trace::log(QStringLiteral("app"),
             QStringLiteral("boot: recovery screen up after %1 ms").arg(context->stopwatch.elapsed()));
  // Called before the event loop starts, to wait for the steps; its future is held until exec()
  // has returned.
  [[maybe_unused]] const Future<void> finished =
      finishStartup(context.get(), deps, controller, windowShown.future(), QPointer<StartupWindow>(&window),
                    std::move(mainInterface));

  const int code = app.exec();
  // Put back before the locals are destroyed, so messages from tearing down the window go to the
  // earlier handler alone.
  qInstallMessageHandler(previousMessageHandler);
  return code;
}

}  // namespace tavro
