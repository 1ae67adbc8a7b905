/*
 * Ties widgets to the page or dialog that holds them, and uses that to decide where focus may go.
 * Route scopes register their root widget in a process-wide table, and lookups climb the parent
 * chain until they meet a registered root. Two more tables hold the covered windows and the entry
 * functions of pages. focusPageEntry reads the entry table first and falls back to the top-left
 * control on the current route.
 */
#include "ui/focus/route_scope.h"

#include <QApplication>
#include <QHash>
#include <QSet>
#include <QWidget>

#include "ui/focus/focus_scope.h"
#include "ui/scroll/scroll_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavro::ui {

namespace {
QSet<const QWidget *> &coveredWindows() {
  static QSet<const QWidget *> all;
  return all;
}

QHash<const QWidget *, std::function<QWidget *()>> &entries() {
  static QHash<const QWidget *, std::function<QWidget *()>> all;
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
  // root_ may already read null while the root deletes its children, so the raw key finds the
  // entry; it is compared, not dereferenced. The value check keeps the entry of a newer scope
  // attached to the same root.
  if (it != routes().end() && it.value() == this) {
    routes().erase(it);
  }
}

bool RouteScope::isCurrent() const {
  if (!current_) {
    return false;
  }
  // Covering affects pages alone: a dialog in a covered window stays current, or its own controls
  // would drop out of traversal.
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

QWidget *RouteScope::currentPageOf(const QWidget *window) {
  std::vector<QWidget *> pages;
  for (RouteScope *scope : routes()) {
    QWidget *root = scope->root();
    // Tests current_ rather than isCurrent(), so a page under a modal entry is still found.
    if (scope->kind() == Kind::Page && scope->current_ && root != nullptr && root->isVisible() &&
        root->window() == window) {
      pages.push_back(root);
    }
  }
  // The shell page holds the section pages: the innermost one is the page.
  for (QWidget *page : pages) {
    const bool holdsAnother =
        std::any_of(pages.begin(), pages.end(), [page](QWidget *other) { return other != page && page->isAncestorOf(other); });
    if (!holdsAnother) {
      return page;
    }
  }
  return nullptr;
}

bool isOnCurrentRoute(const QWidget *widget) {
  const RouteScope *scope = RouteScope::of(widget);
  return scope == nullptr || scope->isCurrent();
}

void setFocusEntry(QWidget *page, std::function<QWidget *()> entry) {
  if (page == nullptr) {
    return;
  }
  // Connect on the first registration only; naming a new entry later replaces the function without
  // adding a second cleanup handler.
  if (!entries().contains(page)) {
    QObject::connect(page, &QObject::destroyed, [page] { entries().remove(page); });
  }
  entries().insert(page, std::move(entry));
}

// The top-most, then left-most control, as the focus engine lands.
QWidget *topLeftControl(QWidget *page) {
  QWidget *best = nullptr;
  QRectF bestRect;
  for (QWidget *c : scopeCandidates(page)) {
    if (isFocusScope(c) || !isLive(c) || !isOnCurrentRoute(c)) {
      continue;
    }
    const QRectF r = windowRect(c);
    if (r.isEmpty()) {
      continue;
    }
    // Tops within 1 px count as one row. With the best at top 100, left 300, a control at top
    // 100.6, left 40 wins by its left edge, while one at top 98 wins wherever it lies sideways.
    if (best == nullptr || r.top() < bestRect.top() - 1 ||
        (std::abs(r.top() - bestRect.top()) <= 1 && r.left() < bestRect.left())) {
      best = c;
      bestRect = r;
    }
  }
  return best;
}

bool focusPageEntry(QWidget *page) {
  if (page == nullptr || !page->isVisible()) {
    return false;
  }
  const auto named = entries().constFind(page);
  if (named != entries().constEnd() && named.value()) {
    QWidget *entry = named.value()();
    // An entry that was named but is not ready gives false instead of falling back to the top-left
    // control, so the page can still place the focus itself once built.
    if (entry == nullptr || !isLive(entry) || !canTakeFocus(entry) || !page->isAncestorOf(entry)) {
      return false;
    }
    entry->setFocus(Qt::OtherFocusReason);
    return true;
  }
  QWidget *best = topLeftControl(page);
  if (best == nullptr) {
    return false;
  }
  scrollIntoView(best, 0.5);
  best->setFocus(Qt::OtherFocusReason);
  return true;
}

bool holdsFocus(const QWidget *widget) {
  const QWidget *focus = QApplication::focusWidget();
  return widget != nullptr && focus != nullptr && focus->isVisible() &&
         (focus == widget || widget->isAncestorOf(focus));
}

}  // namespace tavro::ui
