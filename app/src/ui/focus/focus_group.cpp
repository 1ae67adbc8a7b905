/*
 * Sends arrow and Tab keys to the traversal policy of the group around the focused widget, and
 * keeps focus from getting lost. One engine filters the application's events: a key first passes
 * the modal gate, then the covered-page test, and only a press on the focus widget reaches
 * handleKey(). Alongside this, focusChanged() remembers the focused widget and its scope, so focus
 * lost through hiding or deletion can return to that scope.
 */
#include "ui/focus/focus_group.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/focus/route_scope.h"
#include "ui/focus/tv_text.h"

namespace tavro::ui {

FocusGroup::FocusGroup(EdgeCallbackTraversalPolicy::OnEdge onEdge, qreal minX, QWidget *parent)
    : QWidget(parent), policy_(std::move(onEdge), minX) {
  markFocusScope(this);
  // The first group brings up the engine, which installs the key filter.
  TvFocusEngine::instance();
}

FocusGroup::FocusGroup(QWidget *parent)
    : FocusGroup([](TraversalDirection) { return false; }, 0, parent) {}

FocusGroup *FocusGroup::of(const QWidget *widget) {
  for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto *group = qobject_cast<FocusGroup *>(const_cast<QWidget *>(w))) {
      return group;
    }
  }
  return nullptr;
}

TvFocusEngine::TvFocusEngine(QObject *parent) : QObject(parent) {
  connect(qApp, &QApplication::focusChanged, this, &TvFocusEngine::focusChanged);
}

TvFocusEngine &TvFocusEngine::instance() {
  static TvFocusEngine *engine = [] {
    auto *created = new TvFocusEngine(qApp);
    qApp->installEventFilter(created);
    return created;
  }();
  return *engine;
}

void TvFocusEngine::focusChanged(QWidget *old, QWidget *now) {
  if (restoring_) {
    return;
  }
  // A focused widget that was hidden hands focus along Qt's Tab chain (maybe
  // into the rail); one that was deleted leaves nothing focused. Both end on
  // the scope it was in, so the next arrow lands top-left.
  const bool lost = old != nullptr && old == focused_ &&
                    ((now == nullptr && QApplication::activeWindow() != nullptr) || (now != nullptr && !old->isVisible()));
  // If the scope itself lost focus, or is hidden or has no size, there is nothing to return to and
  // the new focus is recorded as it is.
  if (lost && focusedScope_ && focusedScope_ != old && isLive(focusedScope_)) {
    // setFocus() reports back into this method at once; the flag makes that inner call return,
    // which is why focused_ is then set by hand.
    restoring_ = true;
    focusedScope_->setFocus(Qt::OtherFocusReason);
    restoring_ = false;
    focused_ = focusedScope_;
    return;
  }
  focused_ = now;
  focusedScope_ = now != nullptr ? (isFocusScope(now) ? now : nearestScope(now)) : nullptr;
}

bool TvFocusEngine::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
      event->type() != QEvent::ShortcutOverride) {
    return false;
  }
  if (!watched->isWidgetType()) {
    return false;
  }
  auto *receiver = static_cast<QWidget *>(watched);
  if (keyGate_ && !keyGate_(receiver)) {
    return true;  // below a modal layer
  }
  if (const RouteScope *route = RouteScope::of(receiver);
      route != nullptr && route->kind() == RouteScope::Kind::Page && !route->isCurrent()) {
    // A covered page's control still held focus: it must not act.
    if (event->type() == QEvent::KeyPress && strayKey_) {
      strayKey_();
    }
    return true;
  }
  // An ignored key press is offered to the parent widgets in turn and passes this filter each
  // time; testing for the focus widget keeps one press from being handled twice.
  if (event->type() != QEvent::KeyPress || receiver != QApplication::focusWidget()) {
    return false;
  }
  return handleKey(receiver, static_cast<QKeyEvent *>(event)->key());
}

// Returns true when the key is used up, even if the policy found no target, so Qt's own arrow and
// Tab handling does not run as a fallback. Up and Down go to the policy from text fields too,
// because the exceptions cover horizontal keys only.
bool TvFocusEngine::handleKey(QWidget *focus, int key) {
  FocusGroup *group = FocusGroup::of(focus);
  if (group == nullptr) {
    return false;
  }
  const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
  // Exceptions: a text field keeps Left and Right for its caret; a wrapped
  // slider keeps them for its value.
  if (horizontal && (qobject_cast<QLineEdit *>(focus) || qobject_cast<QTextEdit *>(focus) ||
                     qobject_cast<QPlainTextEdit *>(focus))) {
    return false;
  }
  if (horizontal && qobject_cast<QAbstractSlider *>(focus) && TvAdjustable::wraps(focus)) {
    return false;
  }
  EdgeCallbackTraversalPolicy &policy = group->policy();
  switch (key) {
    case Qt::Key_Up:
      policy.inDirection(focus, TraversalDirection::Up);
      return true;
    case Qt::Key_Down:
      policy.inDirection(focus, TraversalDirection::Down);
      return true;
    case Qt::Key_Left:
      policy.inDirection(focus, TraversalDirection::Left);
      return true;
    case Qt::Key_Right:
      policy.inDirection(focus, TraversalDirection::Right);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
      if (QWidget *next = policy.nextInReadingOrder(focus, key == Qt::Key_Tab)) {
        next->setFocus(Qt::TabFocusReason);
        scrollIntoView(next, 0.5);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tavro::ui
