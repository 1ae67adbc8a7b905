#pragma once
// The screen wake lock. Every holder (a playing video view, the player screen)
// enables a Wakelock of its own; the screen stays awake while any is enabled.
// On Linux the platform lock is org.freedesktop.ScreenSaver Inhibit over the
// session bus; without a session bus it is quietly absent.
#include <QObject>
#include <QString>

#include <optional>

namespace tavro {

class ScreenWakeLock : public QObject {
  Q_OBJECT
 public:
  static ScreenWakeLock &instance();
  void setHeld(bool held);
  bool held() const { return wanted_; }

 private:
  ScreenWakeLock() = default;
  void apply();

  bool wanted_ = false;
  bool pending_ = false;  // a call is on its way
  std::optional<uint> cookie_;
};

class Wakelock {
 public:
  Wakelock() = default;
  ~Wakelock() { disable(); }
  Wakelock(const Wakelock &) = delete;
  Wakelock &operator=(const Wakelock &) = delete;

  void enable();
  void disable();
  bool enabled() const { return enabled_; }
  // Enabled Wakelocks of the process.
  static int count();

 private:
  static void update();
  bool enabled_ = false;
};

}  // namespace tavro
