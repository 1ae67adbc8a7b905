#include "reelkit_video/wakelock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tavro {
namespace {

int &enabledCount() {
  static int count = 0;
  return count;
}

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

ScreenWakeLock &ScreenWakeLock::instance() {
  static ScreenWakeLock *lock = new ScreenWakeLock();  // lives as long as the process
  return *lock;
}

void ScreenWakeLock::setHeld(bool held) {
  wanted_ = held;
  apply();
}

void ScreenWakeLock::apply() {
  if (pending_) {
    return;  // the answer of the call on its way applies the newest wish
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return;  // no session bus: nothing to keep awake through
  }
  QDBusMessage call;
  if (wanted_ && !cookie_) {
    call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("Tavro") << QStringLiteral("Playing video");
  } else if (!wanted_ && cookie_) {
    call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << *cookie_;
  } else {
    return;
  }
  const bool inhibit = wanted_;
  pending_ = true;
  // Asynchronous: the interface never waits on the bus.
  auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, inhibit] {
    watcher->deleteLater();
    pending_ = false;
    if (inhibit) {
      QDBusPendingReply<uint> reply = *watcher;
      if (reply.isError()) {
        // No screen saver service: the platform has no lock to take.
        return;
      }
      cookie_ = reply.value();
    } else {
      cookie_.reset();
    }
    apply();
  });
}

void Wakelock::enable() {
  if (enabled_) return;
  enabled_ = true;
  ++enabledCount();
  update();
}

void Wakelock::disable() {
  if (!enabled_) return;
  enabled_ = false;
  --enabledCount();
  update();
}

int Wakelock::count() { return enabledCount(); }

void Wakelock::update() { ScreenWakeLock::instance().setHeld(enabledCount() >= 1); }

}  // namespace tavro
