/*
 * Builds a complete settings page for a test and lets it be driven by keys, typed text and clicks.
 * The constructor makes the services, then the localization scope and the routes, and finally goes
 * to /settings, which runs the factory that fills in the screen pointer. A test can swap the
 * service's storage through settingsOps and single page operations through tweak. Copied texts and
 * pushed locations end up in lists, where tests read them. A change in the settings service passes
 * through applyLocale(), which tells the window's widgets when the language differs.
 */
#pragma once
// The settings page under the router and the shell, in a window with a message
// host, with its own settings service; the root's language switch is done the
// way the application root does it.
#include "app/route_table.h"
#include "features/settings/settings_screen.h"
#include "features/shell/shell_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/settings_service.h"
#include "testing/wait.h"
#include "ui/focus/tv_anchors.h"
#include "ui/overlay/messenger.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace tavro::testing {

// A key press to the focused widget, through the application's filters.
inline void sendKey(int key, const QString &text = {}) {
  QWidget *target = QApplication::focusWidget();
  // Without a focused widget the key is silently dropped, so tests wait for focus before typing.
  if (!target) return;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  // The release goes to the widget that got the press, even if the press moved focus.
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
  QApplication::processEvents();
}

// Types into the focused widget one character at a time.
inline void typeText(const QString &text) {
  // Latin letters get their key code: 'd' is Key_A + 3, Key_D. Other characters, such as '-', go
  // as key 0 with only their text.
  for (const QChar c : text) sendKey(c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : 0, QString(c));
}

inline void click(QWidget *widget) {
  const QPointF centre = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(centre);
  QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  // The button states are those of a real release: the left button changed and none is held any
  // more.
  QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
  QApplication::processEvents();
}

inline AddonView addonNamed(const QString &name, std::optional<bool> lastOk) {
  AddonView addon;
  addon.transportUrl = "http://127.0.0.1:9/" + name + "/manifest.json";
  addon.name = name;
  addon.lastOk = lastOk;
  return addon;
}

// The services' core operations, or stand-ins where a test sets them.
inline SettingsOps coreSettingsOps() {
  SettingsOps ops;
  ops.get = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.set = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  return ops;
}

// The services are declared before the window, so they are destroyed after it and the page's
// pointers to them stay valid.
struct SettingsRig {
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<AddonsService> addons;
  QStringList copied;
  QStringList pushed;
  QWidget window;
  ui::Router router;
  ui::Messenger *messenger = nullptr;
  SettingsScreen *screen = nullptr;

  explicit SettingsRig(const std::function<void(SettingsScreenOps &)> &tweak = {},
                       SettingsOps settingsOps = coreSettingsOps(), QList<AddonView> addonList = {}) {
    ui::TvAnchors::resetForTesting();
    settings = std::make_unique<SettingsService>(std::move(settingsOps));
    AddonsOps addonOps;
    addonOps.addonsList = [addonList] { return Future<QList<AddonView>>::ready(addonList); };
    addonOps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    addonOps.refreshBoard = [] {};
    addons = std::make_unique<AddonsService>(addonOps);
    // Waited for, so the page opens with the add-on list already loaded.
    waitFor(addons->refresh());

    new LocalizationScope(&window, AppLocale::parse(u"en"));
    QObject::connect(settings.get(), &SettingsService::changed, &window, [this] { applyLocale(); });
    RouteScreens screens;
    screens.factories[QStringLiteral("/settings")] = [this, tweak](const ui::RouteArgs &) {
      SettingsScreenOps ops = SettingsScreenOps::core();
      ops.settings = settings.get();
      ops.addons = addons.get();
      ops.copyText = [this](const QString &text) {
        copied.append(text);
        return true;
      };
      ops.push = [this](const QString &location) { pushed.append(location); };
      ops.version = [] { return QStringLiteral("9.8.7"); };
      ops.storePackage = [] { return false; };
      // Runs last, so a test's operation replaces the default set above.
      if (tweak) tweak(ops);
      screen = new SettingsScreen(ops);
      return screen;
    };
    screens.shell = [this](QStackedWidget *area) {
      return new ShellScreen(area, [this](const QString &path) { router.go(path); });
    };
    configureRouter(router, screens);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    messenger = new ui::Messenger(&window);
    window.resize(1400, 900);
    window.show();
    router.go("/settings");
    QApplication::processEvents();
  }

  void applyLocale() {
    const QString setting = settings->locale();
    // The service reports other changes too, such as a new cold start time; only a different
    // locale goes on.
    if (setting == applied_) return;
    applied_ = setting;
    LocalizationScope::find(&window)->setLocale(resolveAppLocale(requestedLocale(setting)));
    QEvent change(QEvent::LanguageChange);
    // Sent after setLocale(), since widgets fetch their texts again on this event. It is sent
    // directly, so the page has changed when this returns.
    for (QWidget *w : window.findChildren<QWidget *>()) QCoreApplication::sendEvent(w, &change);
  }

  // The snack bars shown and queued, in order.
  QStringList toasts() const {
    QStringList out;
    if (!messenger->currentText().isEmpty()) out.append(messenger->currentText());
    return out;
  }

 private:
  // Matches the locale the scope starts with in the constructor.
  QString applied_ = QStringLiteral("en");
};

}  // namespace tavro::testing
