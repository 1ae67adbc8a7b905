/*
 * Merges button and stick changes from several pads into one stream of key events by tracking who
 * holds each key. button() and axis() both go through hold(), which keeps a set of holders per
 * key, so a key held from two sources is pressed once and released once. tick() repeats the arrow
 * key pressed last, while removed() and releaseAll() drop holders in bulk through dropIf(). The
 * calls must share one clock, since hold() sets the deadline that tick() compares against.
 */
#include "gamepad/gamepad_translator.h"

#include <Qt>

#include <algorithm>

namespace tavro::ui {
namespace {

bool repeats(int key) {
  return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

// Stick sources sit after the buttons so they never share a holder id.
constexpr int kStickSource = 100;

}  // namespace

int GamepadTranslator::keyFor(PadButton button) {
  switch (button) {
    case PadButton::A:
      return Qt::Key_Return;
    case PadButton::B:
      return Qt::Key_Back;
    case PadButton::Start:
      return Qt::Key_Menu;
    case PadButton::DpadUp:
      return Qt::Key_Up;
    case PadButton::DpadDown:
      return Qt::Key_Down;
    case PadButton::DpadLeft:
      return Qt::Key_Left;
    case PadButton::DpadRight:
      return Qt::Key_Right;
    case PadButton::LeftShoulder:
      return Qt::Key_PageUp;
    case PadButton::RightShoulder:
      return Qt::Key_PageDown;
  }
  return 0;
}

void GamepadTranslator::hold(int key, Holder holder, bool down, qint64 nowMs, std::vector<PadKey> &out) {
  auto it = holders_.find(key);
  if (down) {
    // The first holder presses the key and, for an arrow, takes over the repeat: Right pressed at
    // 1000 ms while Up is held repeats from 1400 ms, and Up stays down without repeating.
    if (it == holders_.end()) {
      holders_[key].insert(holder);
      out.push_back({true, key, false});
      if (repeats(key)) {
        repeatKey_ = key;
        nextRepeatMs_ = nowMs + kRepeatDelayMs;
      }
    } else {
      it->second.insert(holder);
    }
    return;
  }
  // A release counts only if this holder was registered and was the last one, so a release
  // arriving after releaseAll() emits nothing.
  if (it == holders_.end() || it->second.erase(holder) == 0 || !it->second.empty()) return;
  holders_.erase(it);
  out.push_back({false, key, false});
  if (repeatKey_ == key) repeatKey_ = 0;
}

std::vector<PadKey> GamepadTranslator::button(int pad, PadButton button, bool down, qint64 nowMs) {
  std::vector<PadKey> out;
  hold(keyFor(button), {pad, static_cast<int>(button)}, down, nowMs, out);
  return out;
}

std::vector<PadKey> GamepadTranslator::axis(int pad, PadAxis axis, int value, qint64 nowMs) {
  value = std::clamp(value, -32768, 32767);
  int &engaged = stick_[{pad, static_cast<int>(axis)}];
  int next = engaged;
  // Between the two limits the old direction stands: 16384 engages, 14000 keeps it, 13106 lets go.
  if (value >= kEngage) {
    next = 1;
  } else if (value <= -kEngage) {
    next = -1;
  } else if (engaged > 0 && value < kRelease) {
    next = 0;
  } else if (engaged < 0 && value > -kRelease) {
    next = 0;
  }
  std::vector<PadKey> out;
  if (next == engaged) return out;
  const bool horizontal = axis == PadAxis::LeftX;
  const auto keyOf = [horizontal](int direction) {
    if (horizontal) return direction > 0 ? Qt::Key_Right : Qt::Key_Left;
    return direction > 0 ? Qt::Key_Down : Qt::Key_Up;
  };
  const Holder holder{pad, kStickSource + static_cast<int>(axis)};
  // Release precedes press, so a jump from 20000 to -20000 on LeftX gives Right up, then Left
  // down.
  if (engaged != 0) hold(keyOf(engaged), holder, false, nowMs, out);
  if (next != 0) hold(keyOf(next), holder, true, nowMs, out);
  engaged = next;
  return out;
}

std::vector<PadKey> GamepadTranslator::tick(qint64 nowMs) {
  std::vector<PadKey> out;
  if (repeatKey_ == 0 || nowMs < nextRepeatMs_) return out;
  // Due at 1400 and ticked at 1408, the next repeat is due at 1480; ticked at 2000, it is due at
  // 2001.
  out.push_back({true, repeatKey_, true});
  // One repeat per tick: a stalled interface gets no burst of moves afterwards.
  nextRepeatMs_ = std::max(nextRepeatMs_ + kRepeatIntervalMs, nowMs + 1);
  return out;
}

void GamepadTranslator::dropIf(const std::function<bool(const Holder &)> &which, std::vector<PadKey> &out) {
  for (auto it = holders_.begin(); it != holders_.end();) {
    std::erase_if(it->second, which);
    if (it->second.empty()) {
      out.push_back({false, it->first, false});
      if (repeatKey_ == it->first) repeatKey_ = 0;
      it = holders_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<PadKey> GamepadTranslator::removed(int pad) {
  std::vector<PadKey> out;
  dropIf([pad](const Holder &holder) { return holder.first == pad; }, out);
  // With its directions forgotten, a pad that returns under the same number starts centred.
  std::erase_if(stick_, [pad](const auto &entry) { return entry.first.first == pad; });
  return out;
}

std::vector<PadKey> GamepadTranslator::releaseAll() {
  std::vector<PadKey> out;
  dropIf([](const Holder &) { return true; }, out);
  // A stick still deflected must come back inside the dead zone before it presses again.
  return out;
}

}  // namespace tavro::ui
