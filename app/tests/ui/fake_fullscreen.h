/*
 * Lets UI tests drive full-screen code without a real window manager. The three commands that
 * return a future go through answer(), which logs the call and settles the future before
 * returning. State changes go through set(), which calls the listeners only when the value really
 * changes.
 */
#pragma once
// A full-screen controller that answers at once and records its calls.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/widgets/desktop_fullscreen_controller.h"

namespace tavro::testing {

class FakeFullscreen : public DesktopFullscreenController {
 public:
  std::vector<std::string> calls;
  bool failNext = false;

  Future<void> initialize() override { return answer("initialize", [] {}); }
  Future<void> toggle() override {
    return answer("toggle", [this] { set(!state_); });
  }
  Future<void> setFullscreen(bool value) override {
    return answer(value ? "setFullscreen(true)" : "setFullscreen(false)", [this, value] { set(value); });
  }
  std::shared_ptr<DesktopFullscreenSession> captureSession() override { return nullptr; }
  bool isFullscreen() const override { return state_; }
  void onWindowEnterFullScreen() override { set(true); }
  void onWindowLeaveFullScreen() override { set(false); }
  // Ids keep counting up, so a removed id is not handed out again.
  int addListener(Listener listener) override {
    listeners_[next_] = std::move(listener);
    return next_++;
  }
  void removeListener(int id) override { listeners_.erase(id); }
  int listenerCount() const { return static_cast<int>(listeners_.size()); }

  void set(bool value) {
    if (value != state_) {
      state_ = value;
      // A listener may add or remove listeners while this loop runs, because it walks a copy. One
      // removed halfway through is still called this round.
      auto copy = listeners_;
      for (auto &[id, listener] : copy) {
        listener();
      }
    }
  }

 private:
  template <class Body>
  Future<void> answer(const char *name, Body body) {
    calls.emplace_back(name);
    Completer<void> done;
    if (failNext) {
      // The failure is good for one command. That call is still logged, but body() is skipped, so
      // the state stays as it was.
      failNext = false;
      done.completeError(std::make_exception_ptr(std::runtime_error("window manager said no")));
    } else {
      body();
      done.complete();
    }
    return done.future();
  }
  bool state_ = false;
  std::map<int, Listener> listeners_;
  int next_ = 0;
};

}  // namespace tavro::testing
