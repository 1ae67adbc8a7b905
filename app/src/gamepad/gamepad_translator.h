#pragma once
// Turns game-pad button and stick changes into the keys a keyboard would send:
// presses, releases and auto-repeats. No device code here; the caller feeds
// changes and a clock.
#include <QtGlobal>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tavro::ui {

enum class PadButton { A, B, Start, DpadUp, DpadDown, DpadLeft, DpadRight, LeftShoulder, RightShoulder };
enum class PadAxis { LeftX, LeftY };

struct PadKey {
  bool press = true;  // false: release
  int key = 0;        // Qt::Key
  bool autoRepeat = false;
  friend bool operator==(const PadKey &, const PadKey &) = default;
};

class GamepadTranslator {
 public:
  static constexpr qint64 kRepeatDelayMs = 400;
  static constexpr qint64 kRepeatIntervalMs = 80;
  // A stick direction engages at half deflection and lets go below 0.4, so a
  // stick resting near the threshold does not chatter.
  static constexpr int kEngage = 16384;
  static constexpr int kRelease = 13107;

  static int keyFor(PadButton button);

  std::vector<PadKey> button(int pad, PadButton button, bool down, qint64 nowMs);
  // value: the raw stick position, -32768..32767; values outside are clamped.
  std::vector<PadKey> axis(int pad, PadAxis axis, int value, qint64 nowMs);
  // The repeats due by now.
  std::vector<PadKey> tick(qint64 nowMs);
  // A controller went away: everything it held is released.
  std::vector<PadKey> removed(int pad);
  // Everything held by any controller is released (the window lost focus).
  std::vector<PadKey> releaseAll();

  bool idle() const { return holders_.empty(); }

 private:
  // Who holds a key: a controller and one of its sources (a button or a stick half).
  using Holder = std::pair<int, int>;
  void hold(int key, Holder holder, bool down, qint64 nowMs, std::vector<PadKey> &out);
  void dropIf(const std::function<bool(const Holder &)> &which, std::vector<PadKey> &out);

  std::map<int, std::set<Holder>> holders_;
  std::map<std::pair<int, int>, int> stick_;  // (pad, axis) -> engaged direction -1, 0, 1
  int repeatKey_ = 0;
  qint64 nextRepeatMs_ = 0;
};

}  // namespace tavro::ui
