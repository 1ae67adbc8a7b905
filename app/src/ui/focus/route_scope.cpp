#include "ui/focus/route_scope.h"

#include <QHash>
#include <QSet>
#include <QWidget>

#include "ui/focus/focus_scope.h"

namespace tavro::ui {

namespace {
QSet<const QWidget *> &coveredWindows() {
  static QSet<const QWidget *> all;
  return all;
}

QHash<const QWidget *, RouteScope *> &routes() {
  static QHash<const QWidget *, RouteScope *> all;
  return all;
}
}  // namespace

RouteScope::RouteScope(QWidget *root, Kind kind, bool current)
    : QObject(root), root_(root), rootKey_(root), kind_(kind), current_(current) {
  markFocusScope(root);
  routes().insert(root, this);
}

RouteScope::~RouteScope() {
  auto it = routes().find(rootKey_);
  if (it != routes().end() && it.value() == this) {
    routes().erase(it);
  }
}

bool RouteScope::isCurrent() const {
  if (!current_) {
    return false;
  }
  if (kind_ == Kind::Page && root_ && !coveredWindows().isEmpty()) {
    return !coveredWindows().contains(root_->window());
  }
  return true;
}

void RouteScope::setCovered(const QWidget *window, bool covered) {
  if (covered) {
    coveredWindows().insert(window);
  } else {
    coveredWindows().remove(window);
  }
}

void RouteScope::setCurrent(bool current) {
  if (current != current_) {
    current_ = current;
    emit currentChanged(current);
  }
}

RouteScope *RouteScope::of(const QWidget *widget) {
  const auto &all = routes();
  if (all.isEmpty()) {
    return nullptr;
  }
  for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    const auto it = all.constFind(w);
    if (it != all.constEnd()) {
      return it.value();
    }
  }
  return nullptr;
}

bool isOnCurrentRoute(const QWidget *widget) {
  const RouteScope *scope = RouteScope::of(widget);
  return scope == nullptr || scope->isCurrent();
}

}  // namespace tavro::ui
