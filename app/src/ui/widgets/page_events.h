#pragma once
// What a routed page does with its own events: its texts once it is placed (a page
// reaches the window's catalogue only then), its focus on the next turn after it is
// placed or shown, and one rebuild of its texts after a language change, however many
// of its widgets passed the change on.
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

#include "ui/widgets/next_turn.h"

namespace tavro::ui {

class PageEvents {
 public:
  // `page` holds this object as a member; `placed` runs at once, `focus` on the next turn.
  PageEvents(QWidget *page, std::function<void()> placed, std::function<void()> focus,
             std::function<void()> retranslate)
      : page_(page),
        placed_(std::move(placed)),
        focus_(std::move(focus)),
        retranslateLater_(page, std::move(retranslate)) {}
  PageEvents(const PageEvents &) = delete;
  PageEvents &operator=(const PageEvents &) = delete;

  // Call from the page's event() before passing the event on.
  void handle(const QEvent *event) {
    switch (event->type()) {
      case QEvent::ParentChange:
      case QEvent::Show:
        if (placed_) placed_();
        if (focus_) QTimer::singleShot(0, page_, focus_);
        break;
      case QEvent::LanguageChange:
        retranslateLater_.ask();
        break;
      default:
        break;
    }
  }

 private:
  QWidget *page_;
  std::function<void()> placed_;
  std::function<void()> focus_;
  NextTurn retranslateLater_;
};

}  // namespace tavro::ui
