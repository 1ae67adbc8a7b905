#pragma once
// Runs a call once on the event loop's next turn, however often it was asked during this one:
// a language change reaches every widget of a page, and the page should rebuild its texts once,
// after the sender has finished walking its widgets.
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace tavro::ui {

class NextTurn {
 public:
  // `owner` holds this object as a member: its destruction drops a call not yet run.
  NextTurn(QObject *owner, std::function<void()> call) : owner_(owner), call_(std::move(call)) {}
  NextTurn(const NextTurn &) = delete;
  NextTurn &operator=(const NextTurn &) = delete;

  void ask() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, owner_, [this] {
      pending_ = false;
      call_();
    });
  }
  bool isPending() const { return pending_; }

 private:
  QObject *owner_;
  std::function<void()> call_;
  bool pending_ = false;
};

}  // namespace tavro::ui
