/*
 * Takes the program from its startup window to the running interface. tavroMainInterface supplies
 * the hooks; its handOver hook fills the route table, sets up the router and full screen, and
 * passes a WindowHandOver to runHandOver, which alone fixes the order of the boot steps. showApp
 * builds TavroApp, whose first paint releases the callbacks queued with afterFirstFrame, while
 * work that needs the home page's content waits on MainPageSettled. Back keys, link arguments and
 * remote commands all end in calls on the one Router.
 */
#include "app/hand_over.h"

#include "app/licence_notices.h"
#include "app/route_table.h"
#include "app_localizations.h"
#include "features/addon_directory/directory_screen.h"
#include "features/addons/addons_screen.h"
#include "features/catalog/catalog_screen.h"
#include "features/details/details_screen.h"
#include "features/diagnostics/diagnostics_screen.h"
#include "features/episode/episode_screen.h"
#include "features/discover/discover_screen.h"
#include "features/home/home_screen.h"
#include "features/library/library_screen.h"
#include "features/links/protocol_links.h"
#include "features/links/stremio_links_switch.h"
#include "playback/play_args.h"
#include "features/player/player_screen.h"
#include "features/player_ui/player_screen_ui.h"
#include "features/search/search_screen.h"
#include "features/settings/home_shelves_list.h"
#include "features/settings/language_preference_field.h"
#include "features/settings/settings_licences.h"
#include "features/settings/settings_screen.h"
#include "features/settings_backup/storage_section.h"
#include "features/settings_remote/remote_host_settings.h"
#include "features/settings_remote/remote_screen.h"
#include "features/settings_sync/sync_section.h"
#include "features/settings_trakt/trakt_tile.h"
#include "features/settings_update/update_section.h"
#include "features/shell/shell_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/board_service.h"
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"
#include "services/services.h"
#include "services/settings_keys.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "services/update_service.h"
#include "spine/distribution.h"
#include "spine/frame_watchdog.h"
#include "spine/fullscreen_controller.h"
#include "spine/startup_controller.h"
#include "trace/trace.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_back_modes.h"
#include "gamepad/sdl_gamepad.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"
#include "ui/router/location.h"
#include "ui/router/router.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/window_chrome.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace tavro {
namespace {

const QString kApp = QStringLiteral("app");

// Raises the system back action from the back key of remotes and media
// keyboards and from the mouse's back button.
class BackFilter : public QObject {
 public:
  // The window owns the filter, so the filter is destroyed with it, and Qt then drops it from the
  // application's list.
  BackFilter(ui::Router &router, QWidget *window) : QObject(window), router_(router), window_(window) {}

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    const bool key = event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Back;
    const bool mouse = event->type() == QEvent::MouseButtonPress &&
                       static_cast<QMouseEvent *>(event)->button() == Qt::BackButton;
    // The filter sits on the application and sees the events of every object. Only widgets have a
    // window to compare, so the type test must come before the cast, and the comparison leaves
    // other top-level windows alone.
    if ((key || mouse) && watched->isWidgetType() && window_ &&
        static_cast<QWidget *>(watched)->window() == window_) {
      dispatchBack(router_, window_);
      return true;
    }
    // Escape closes the top dialog, sheet or menu; without one it keeps its
    // other meanings (leaving full screen, the player's own map).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        watched->isWidgetType() && window_ && static_cast<QWidget *>(watched)->window() == window_) {
      // Escape is consumed only when something was there to close; otherwise it falls through to
      // the normal delivery below.
      if (auto *layer = ui::ModalLayer::find(window_); layer && layer->top()) {
        layer->top()->close();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  ui::Router &router_;
  // Cleared by Qt when the window dies, which is why the filter tests it before use.
  QPointer<QWidget> window_;
};

}  // namespace

// last_ starts from the present state, so a program that is already active when this is built does
// not count as resumed. One that is still inactive does refresh on its first activation.
ResumeRefresher::ResumeRefresher(QObject *parent, std::function<void()> refresh)
    : QObject(parent), refresh_(std::move(refresh)), last_(QGuiApplication::applicationState()) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &ResumeRefresher::applicationStateChanged);
}

void ResumeRefresher::applicationStateChanged(Qt::ApplicationState state) {
  // Only the change into Active counts: Active, Inactive, Active refreshes once, and a repeated
  // Active does nothing.
  const bool resumed = state == Qt::ApplicationActive && last_ != Qt::ApplicationActive;
  // Stored before the callback runs, so a state change that arrives during the refresh is compared
  // with the right predecessor.
  last_ = state;
  if (resumed) refresh_();
}

// Runs the boot steps in a fixed order. The queued lambdas capture the shared pointer, not the
// reference s, because they run after this function has returned and must keep the steps object
// alive until then.
void runHandOver(const std::shared_ptr<HandOverSteps> &steps, const HandOverFacts &facts) {
  HandOverSteps &s = *steps;
  // 10: the desktop's link handlers belong to the default profile of an unpackaged build.
  if (!facts.isolatedProfile && !facts.storePackage) s.registerLinks();
  if (facts.remoteEnabled) s.startRemoteHost();
  // Set up whether or not the host was started above, since it is not tied to remoteEnabled.
  s.listenRemoteCommands();
  s.registerLicences();
  s.showApp();
  // The first frame is reported from the event loop, so callbacks added after showApp are still in
  // time. They run in the order added: the startup is disposed of, back keys, own links, the
  // pacing lab if asked for, and the cold start record last, so its time includes the others.
  s.afterFirstFrame([steps] { steps->disposeStartup(); });
  s.startWatchdog();
  s.log(QStringLiteral("boot: runApp after %1 ms").arg(s.elapsedMs()));
  s.startSync();
  if (facts.storePackage) {
    s.log(QStringLiteral("boot: Microsoft Store package"));
  } else {
    s.startUpdates();
  }
  s.watchResume();
  s.afterFirstFrame([steps] { steps->handleBack(); });
  s.afterFirstFrame([steps] { steps->handleOwnLinks(); });
  if (facts.pacingLab && !facts.pacingLab->isEmpty()) {
    s.afterFirstFrame([steps, lab = *facts.pacingLab] { steps->startPacingLab(lab); });
  }
  s.afterFirstFrame([steps] { steps->recordColdStart(); });
}

QString deviceName() {
  // The same name the settings page's remote panel offers.
  return QStringLiteral("Tavro - ") + settings::settingsDeviceLabel();
}

bool handleLinkArgs(ui::Router &router, const QStringList &arguments) {
  for (const QString &argument : arguments) {
    if (argument.startsWith(QLatin1String("tavro://")) || argument.startsWith(QLatin1String("stremio://"))) {
      router.go(ui::installLocation(argument));
      return true;
    }
  }
  return false;
}

void handleRemoteCommand(ui::Router &router, const json::Json &command) {
  const auto cmd = command.find("cmd");
  // Anything but the string "open" is dropped silently, as is an open request that does not
  // decode. The type test must precede get, which throws on a value that is not a string.
  if (cmd == command.end() || !cmd->is_string() || cmd->get<std::string>() != "open") return;
  const auto request = decodeRemoteOpen(command);
  if (!request) return;
  const PlayArgs args = PlayArgs::fromRemoteOpen(*request);
  // A second title sent while the player is open takes the place of the first, so going back does
  // not lead through every title sent before. From any other page the player goes on top.
  if (router.currentPath() == QLatin1String("/player")) {
    router.pushReplacement(QStringLiteral("/player"), std::any(args));
  } else {
    router.push(QStringLiteral("/player"), std::any(args));
  }
}

// Each call undoes one thing, the topmost first: dialog, player, routed page, TV back mode, focus
// in a text field, and at last the section itself. False comes back only on "/" with nothing left
// to undo.
bool dispatchBack(ui::Router &router, QWidget *window) {
  if (auto *layer = ui::ModalLayer::find(window); layer && layer->top()) {
    layer->top()->close();
    return true;
  }
  // The player leaves only after its playback has shut down.
  if (auto *player = qobject_cast<PlayerScreen *>(router.currentPage())) {
    (void)player->exit();
    // Counts as handled although the page is still there. This test must stay ahead of pop, which
    // would take the player away without calling exit.
    return true;
  }
  if (router.pop()) return true;
  if (ui::TvBackModes::closeActive()) return true;
  if (QWidget *focus = QApplication::focusWidget(); isTextField(focus)) {
    focus->clearFocus();
    return true;
  }
  if (router.currentPath() == QLatin1String("/")) return false;  // the platform's default applies
  // A section with nothing beneath it leads home instead of out of the program: on "/library" the
  // first press opens "/", and the next one finds nothing to do.
  router.go(QStringLiteral("/"));
  return true;
}

void installBackKeys(ui::Router &router, QWidget *window) { qApp->installEventFilter(new BackFilter(router, window)); }

TavroApp::TavroApp(ui::Router &router, std::function<void()> firstFrame, QWidget *parent)
    : QWidget(parent), router_(router), firstFrame_(std::move(firstFrame)) {
  setObjectName(QStringLiteral("tavroApp"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget *routed = router.view();
  // Read once, here, so the controller has to be set before this widget is built; the handOver
  // hook does so before it runs the steps. Without one, the router's view is laid out bare.
  if (DesktopFullscreenController *fullscreen = desktopFullscreen()) {
    routed = new ui::DesktopFullscreenShortcuts(routed, fullscreen, [&router] {
      return router.currentPath() == QLatin1String("/player");
    });
  }
  layout->addWidget(routed);
  ui::DesktopInputMode::instance();
  // App-wide: dialogs, overlays and tooltips sit beside this widget, not under it.
  (new LocalizationScope(this, AppLocale::parse(u"en")))->setApplicationWide(true);
  // A line per focus change, for walks that check where focus is at every step.
  if (qEnvironmentVariableIntValue("TAVRO_TRACE_FOCUS") == 1) {
    connect(qApp, &QApplication::focusChanged, this, [](QWidget *, QWidget *now) {
      if (now == nullptr) {
        Trace::log(QStringLiteral("focus"), QStringLiteral("focus none"));
        return;
      }
      // Where it is on the screen, so a walk can point the mouse at it.
      const QPoint at = now->mapToGlobal(QPoint(0, 0));
      Trace::log(QStringLiteral("focus"), QStringLiteral("focus %1 name=\"%2\" label=\"%3\" tip=\"%4\"")
                                              .arg(QString::fromLatin1(now->metaObject()->className()),
                                                   now->objectName(), now->accessibleName(), now->toolTip()) +
                                              QStringLiteral(" at=%1,%2 %3x%4")
                                                  .arg(at.x())
                                                  .arg(at.y())
                                                  .arg(now->width())
                                                  .arg(now->height()));
      // Focus entering a dialog: what it reads, so a walk can check its texts.
      // Again whenever they changed (a scan that ended, a page of a sheet).
      static QPointer<QWidget> lastEntry;
      static QString lastTexts;
      // Climbs the parents to the dialog entry that holds the focused widget. It ends at null when
      // focus is in an ordinary page, and then no texts are logged.
      QWidget *entry = now;
      while (entry != nullptr && qobject_cast<ui::ModalEntry *>(entry) == nullptr) entry = entry->parentWidget();
      if (entry != nullptr) {
        QStringList texts;
        for (const QWidget *w : entry->findChildren<QWidget *>()) {
          if (!w->isVisible()) continue;
          if (const auto *label = dynamic_cast<const ui::StyledLabel *>(w)) texts << label->text();
          if (const auto *button = qobject_cast<const ui::TvButton *>(w)) texts << button->text();
        }
        const QString joined = texts.join(QStringLiteral(" | "));
        // Moving focus between two buttons of one unchanged dialog logs nothing new; another
        // dialog or a changed text does.
        if (entry != lastEntry || joined != lastTexts) {
          lastEntry = entry;
          lastTexts = joined;
          Trace::log(QStringLiteral("focus"), QStringLiteral("dialog texts: ") + joined);
        }
      }
    });
  }
  // The signal is not specific to the language, so applySettings runs for other changes too and
  // relies on applyLocale to return early when the language setting is the same.
  connect(&Services::settings(), &SettingsService::changed, this, &TavroApp::applySettings);
  applySettings();
  // Installed on the application because a filter on this widget alone would not see the paint
  // events of the pages inside it.
  if (firstFrame_) qApp->installEventFilter(this);
}

void TavroApp::applySettings() { applyLocale(Services::settings().locale()); }

void TavroApp::applyLocale(const QString &setting) {
  // Compares the setting as stored, not the locale it resolves to. Without this test every
  // settings change would send LanguageChange through the whole window.
  if (setting == appliedLocale_) return;
  appliedLocale_ = setting;
  const AppLocale resolved = resolveAppLocale(requestedLocale(setting));
  // The scope must change before the events go out, because the receivers read their texts from it
  // while handling them.
  if (auto *scope = LocalizationScope::find(this)) scope->setLocale(resolved);
  // Screens re-read their texts, and so do the window's overlays and open dialogs.
  QEvent change(QEvent::LanguageChange);
  QWidget *top = window();
  const QList<QWidget *> all = top->findChildren<QWidget *>();
  // A handler may rebuild its page and delete widgets that are later in this list. The guarded
  // pointers turn null then, where plain ones would dangle.
  for (const QPointer<QWidget> &w : QList<QPointer<QWidget>>(all.begin(), all.end())) {
    if (w) QCoreApplication::sendEvent(w, &change);
  }
}

bool TavroApp::eventFilter(QObject *watched, QEvent *event) {
  // The pages cover this widget: its first frame is the first paint of anything in it.
  if (event->type() == QEvent::Paint && firstFrame_ && watched->isWidgetType() &&
      (watched == this || isAncestorOf(static_cast<QWidget *>(watched)))) {
    // The filter sees every event of the program, so it is removed as soon as its one job is done.
    qApp->removeEventFilter(this);
    auto callback = std::move(firstFrame_);
    // A moved-from function is not sure to be empty, so it is cleared by hand; the test above then
    // cannot pass a second time.
    firstFrame_ = nullptr;
    // Runs from the event loop once the paint has finished, not inside it. With this widget as
    // context, the callback is dropped if the widget is destroyed first.
    QTimer::singleShot(0, this, std::move(callback));
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// Whether the main page has shown its content (the first home page's first
// shelf or its empty board), and what waits for it.
struct MainPageSettled {
  // Goes from false to true once and never back.
  bool settled = false;
  std::vector<std::function<void()>> waiting;
  void note() {
    // The flag is set before the callbacks run, so one that calls when() in turn is run at once
    // and does not wait in a list nobody will read again.
    if (std::exchange(settled, true)) return;
    // The list is emptied before the loop starts, so each callback runs once.
    for (auto &callback : std::exchange(waiting, {})) callback();
  }
  void when(std::function<void()> callback) {
    if (settled) {
      callback();
    } else {
      waiting.push_back(std::move(callback));
    }
  }
};

// One state for the whole process, shared by the home page factory, the game pad start and the
// whenSettled hook, which may ask before any router exists.
MainPageSettled &mainPageSettled() {
  static MainPageSettled state;
  return state;
}

// The hand-over against the real window, router and services.
class WindowHandOver : public HandOverSteps {
 public:
  // Arguments and stopwatch are copied, so the later callbacks do not need the context to live on.
  // The copied stopwatch keeps its starting point, so times still count from the original start.
  WindowHandOver(StartupContext &ctx, StartupWindow &window, StartupController &controller, ui::Router *router)
      : arguments_(ctx.arguments), stopwatch_(ctx.stopwatch), window_(&window), controller_(&controller),
        router_(router) {}

  void registerLinks() override {
    // Not awaited, and every failure dropped: links are a convenience that
    // must never hold up or break the start.
    links::WindowsProtocolLinks::system().refresh().then([] {}, [](std::exception_ptr) {});
  }
  void startRemoteHost() override {
    // A failure is dropped here: the boot goes on without the remote host.
    Services::remoteHost().start(deviceName()).then([] {}, [](std::exception_ptr) {});
  }
  void listenRemoteCommands() override {
    // The listener captures the router and not this object, which is released once the first-frame
    // callbacks have run, while commands may come at any later time.
    ui::Router *router = router_;
    Services::remoteHost().commands().listen([router](const json::Json &command) {
      try {
        handleRemoteCommand(*router, command);
      } catch (...) {
        // Reported by the handler of uncaught asynchronous errors, under "async".
        (void)Future<void>::failed(std::current_exception());
      }
    });
  }
  void registerLicences() override { registerTavroLicenceNotices(); }
  void showApp() override {
    // The plain this stays valid because the callbacks in afterFrame_ each hold a shared pointer
    // to this object. Emptying that queue ends the cycle.
    auto *app = new TavroApp(*router_, [this] {
      // Moved into a local first: when the local goes, the last reference to this object may go
      // with it, so nothing after the loop may touch a member.
      auto callbacks = std::move(afterFrame_);
      for (auto &callback : callbacks) callback();
    });
    auto *messenger = new ui::Messenger(window_);
    Services::downloads().setNotifier([app, messenger = QPointer<ui::Messenger>(messenger)](const DownloadNotice &notice) {
      if (!messenger) return;
      messenger->showMessage(downloadNoticeText(AppLocalizations::of(app), notice));
    });
    window_->setContent(app);
    router_->go(QStringLiteral("/"));
  }
  // The queue is drained once. A callback added after the first frame would not run.
  void afterFirstFrame(std::function<void()> callback) override { afterFrame_.push_back(std::move(callback)); }
  void disposeStartup() override {
    // The controller may already be gone by the time of the first frame.
    if (controller_) controller_->dispose();
  }
  void startWatchdog() override { FrameWatchdog::startFor(window_); }
  qint64 elapsedMs() override { return stopwatch_.elapsed(); }
  void log(const QString &line) override { Trace::log(kApp, line); }
  void startSync() override { Services::sync().start(); }
  void startUpdates() override { Services::updates().start().then([] {}, [](std::exception_ptr) {}); }
  void watchResume() override {
    // Owned by the router, so it goes on watching after this steps object has been released.
    new ResumeRefresher(router_, [] {
      // Not awaited: failures reach the handler of uncaught asynchronous errors.
      (void)Services::sync().requestSync();
      (void)Services::board().refresh();
      (void)Services::library().refresh();
      (void)Services::downloads().refresh();
    });
  }
  void handleBack() override {
    if (window_) installBackKeys(*router_, window_);
    // Opening the game pads takes the interface thread a while (without a session
    // bus it even forks one): not before the main page has shown its content.
    auto start = std::make_shared<bool>(false);
    // Reached by two paths, the settled home page and the time limit below. The shared flag lets
    // the first one start the pads and makes the other do nothing.
    const auto openPads = [start] {
      if (!std::exchange(*start, true)) ui::SdlGamepad::start(qApp);
    };
    // If the page has settled already, when() calls back at once; the zero timer still moves the
    // start to a later turn of the event loop.
    mainPageSettled().when([openPads] { QTimer::singleShot(0, qApp, openPads); });
    // Covers a home page that does not report its content, so the pads are not held back for good.
    QTimer::singleShot(kSettleLimit, qApp, openPads);
  }
  void handleOwnLinks() override { handleLinkArgs(*router_, arguments_); }
  void startPacingLab(const QString &address) override {
    ui::Router *router = router_;
    // The router is the timer's context, so nothing is pushed if it is destroyed within the three
    // seconds.
    QTimer::singleShot(3000, router, [router, address] {
      router->push(QStringLiteral("/player"), std::any(PlayArgs::forPacingLab(address)));
    });
  }
  void recordColdStart() override {
    // Read once, so the settings service, the log line and the stored value all carry the same
    // number.
    const qint64 ms = stopwatch_.elapsed();
    Services::settings().setColdStartMs(ms);
    Trace::log(kApp, QStringLiteral("boot: main page first frame after %1 ms").arg(ms));
    TavroCore::settingsSet(keys::perfLastColdStartMs, QString::number(ms))
        .then([] {}, [](std::exception_ptr) {});
  }

 private:
  const QStringList arguments_;
  const QElapsedTimer stopwatch_;
  QPointer<StartupWindow> window_;
  QPointer<StartupController> controller_;
  ui::Router *router_;
  std::vector<std::function<void()>> afterFrame_;
};

}  // namespace

MainInterface tavroMainInterface() {
  MainInterface main;
  main.handOver = [](StartupContext &ctx, StartupWindow &window, StartupController &controller) {
    // An isolated profile keeps its artwork inside the profile.
    ui::setArtworkCacheFolder(ui::ArtworkCache::defaultFolder(ctx.profile.isolatedPath()));
    auto *router = new ui::Router(qApp);
    // From here on the laterLaunch hook finds a router; before this it ignores the arguments it is
    // given.
    ui::Router::setInstance(router);
    RouteScreens screens;
    screens.factories[QStringLiteral("/")] = [](const ui::RouteArgs &) {
      auto *home = new HomeScreen();
      // Every home page built reports here, but only the first report has an effect.
      QObject::connect(home, &HomeScreen::contentShown, qApp, [] { mainPageSettled().note(); });
      return home;
    };
    screens.factories[QStringLiteral("/details/:type/:id")] = DetailsScreen::fromRoute;
    screens.factories[QStringLiteral("/details/:type/:id/episode/:vid")] = EpisodeScreen::fromRoute;
    screens.factories[QStringLiteral("/catalog")] = CatalogScreen::fromRoute;
    screens.factories[QStringLiteral("/library")] = [](const ui::RouteArgs &) { return new LibraryScreen(); };
    screens.factories[QStringLiteral("/addons")] = [](const ui::RouteArgs &args) -> QWidget * {
      AddonsScreenOps ops = AddonsScreenOps::app();
      ops.linksSwitch = [] { return new links::StremioLinksSwitch(links::WindowsProtocolLinks::system()); };
      return new AddonsScreen(ui::installValue(args.location), std::move(ops));
    };
    screens.factories[QStringLiteral("/addons/directory")] = [](const ui::RouteArgs &args) -> QWidget * {
      QWidget *page = DirectoryScreen::fromRoute(args);
      // fromRoute may return null, and the placeholder then stands in, so the router still gets a
      // page.
      return page ? page : placeholderScreen(args);
    };
    screens.factories[QStringLiteral("/discover")] = [](const ui::RouteArgs &) { return new DiscoverScreen(); };
    screens.factories[QStringLiteral("/search")] = [](const ui::RouteArgs &) { return new SearchScreen(); };
    screens.factories[QStringLiteral("/settings")] = [](const ui::RouteArgs &) {
      SettingsScreenOps ops = SettingsScreenOps::core();
      // The registry's notices first, then the linked libraries'.
      ops.licences = [] {
        std::vector<SettingsLicence> out;
        for (const LicenceNotice &notice : licenceNotices()) out.push_back({notice.packages.join(", "), notice.text});
        for (SettingsLicence &licence : settings::libraryLicences()) out.push_back(std::move(licence));
        return out;
      };
      ops.blocks[SettingsSlot::Sync] = SyncSection::block;
      ops.blocks[SettingsSlot::Remote] = remoteHostBlock;
      ops.blocks[SettingsSlot::Trakt] = traktBlock;
      ops.blocks[SettingsSlot::AudioLanguages] = AudioLanguageField::block;
      ops.blocks[SettingsSlot::SubtitleLanguages] = SubtitleLanguageField::block;
      ops.blocks[SettingsSlot::HomeShelves] = HomeShelvesList::block;
      ops.blocks[SettingsSlot::Storage] = StorageSection::block;
      ops.blocks[SettingsSlot::Update] = UpdateSection::block;
      return new SettingsScreen(std::move(ops));
    };
    screens.factories[QStringLiteral("/remote")] = RemoteScreen::fromRoute;
    screens.factories[QStringLiteral("/diagnostics")] = DiagnosticsScreen::fromRoute;
    screens.shell = [router](QStackedWidget *area) {
      return new ShellScreen(area, [router](const QString &path) { router->go(path); });
    };
    player::installPlayerInterface();
    screens.factories[QStringLiteral("/player")] = [](const ui::RouteArgs &args) -> QWidget * {
      // The pointer form of any_cast gives null for an empty or different argument, so opening
      // "/player" without PlayArgs shows the placeholder and does not throw.
      const auto *play = std::any_cast<PlayArgs>(&args.argument);
      if (!play) return placeholderScreen(args);
      return new PlayerScreen(*play);
    };
    // Has to follow the assignments above, since the table is handed over here with all its
    // factories and the shell.
    configureRouter(*router, screens);
    appLocaleResolver().setWriter([](const QString &key, const QString &value) {
      return TavroCore::settingsSet(key, value);
    });
    auto *fullscreen = new QueuedFullscreenController(std::make_unique<WidgetFullscreenBridge>(&window));
    setDesktopFullscreen(fullscreen);
    // Not awaited, and a failure is dropped, so the hand-over goes on either way.
    fullscreen->initialize().then([] {}, [](std::exception_ptr) {});

    HandOverFacts facts;
    facts.isolatedProfile = ctx.profile.isIsolated();
    facts.storePackage = isStorePackage();
    facts.remoteEnabled = ctx.remoteEnabled;
    facts.pacingLab = ctx.pacingLab;
    // Comes last: the steps open "/" and build TavroApp, which need the routes and the full screen
    // controller set up above.
    runHandOver(std::make_shared<WindowHandOver>(ctx, window, controller, router), facts);
  };
  main.whenSettled = [](std::function<void()> settled) { mainPageSettled().when(std::move(settled)); };
  // The home opens first: its cached board is read while the last steps run.
  main.coreOpened = [] { Services::board().preloadCached(); };
  main.laterLaunch = [](const QStringList &arguments) {
    if (ui::Router *router = ui::Router::instance()) handleLinkArgs(*router, arguments);
  };
  return main;
}

int runTavroApp(int argc, char **argv) { return runTavro(argc, argv, tavroMainInterface()); }

}  // namespace tavro
