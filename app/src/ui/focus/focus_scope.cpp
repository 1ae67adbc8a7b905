/*
 * Answers what focus movement needs to know about widgets: which are scopes, which can take focus,
 * and where they lie in their window. A process-wide set records the scopes; markFocusScope() adds
 * to it and a widget's destroyed signal takes it out again. nearestScope() and scopeCandidates()
 * read that set to walk up to a scope or to collect what lies beneath one.
 */
#include "ui/focus/focus_scope.h"

#include <QMetaObject>
#include <QSet>

#include <cstdlib>
#include <typeinfo>
#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace tavro::ui {

namespace {
// Looked up for every candidate of every key press: a set, not a property.
QSet<const QWidget *> &scopes() {
  static QSet<const QWidget *> all;
  return all;
}
}  // namespace

QString directionName(TraversalDirection direction) {
  switch (direction) {
    case TraversalDirection::Up:
      return QStringLiteral("up");
    case TraversalDirection::Right:
      return QStringLiteral("right");
    case TraversalDirection::Down:
      return QStringLiteral("down");
    case TraversalDirection::Left:
      return QStringLiteral("left");
  }
  return {};
}

void markFocusScope(QWidget *widget) {
  if (!scopes().contains(widget)) {
    scopes().insert(widget);
    // Without this removal a new widget at the same address would count as a scope.
    QObject::connect(widget, &QObject::destroyed, [widget] { scopes().remove(widget); });
  }
  if (widget->focusPolicy() == Qt::NoFocus) {
    // scopeCandidates() returns nothing for a scope with NoFocus. ClickFocus lifts that but lacks
    // the TabFocus bit, so canTakeFocus() stays false for it.
    widget->setFocusPolicy(Qt::ClickFocus);
  }
}

bool isFocusScope(const QWidget *widget) { return widget != nullptr && scopes().contains(widget); }

QWidget *nearestScope(const QWidget *widget) {
  for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    if (isFocusScope(w)) {
      return const_cast<QWidget *>(w);
    }
  }
  return nullptr;
}

bool isLive(const QWidget *widget) {
  return widget != nullptr && widget->isVisible() && widget->width() > 0 && widget->height() > 0;
}

bool canTakeFocus(const QWidget *widget) {
  return widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled();
}

bool canFocusNow(const QWidget *widget) {
  // isVisibleTo() leaves out whether the window itself is shown, so this can hold before the first
  // show, unlike isLive().
  return widget != nullptr && widget->isVisibleTo(widget->window()) && widget->isEnabled() &&
         widget->focusPolicy() != Qt::NoFocus;
}

QRectF windowRect(const QWidget *widget) {
  const QRect area = widget->contentsRect();
  return QRectF(widget->mapTo(widget->window(), area.topLeft()), QSizeF(area.size()));
}

std::vector<QWidget *> scopeCandidates(const QWidget *scope) {
  std::vector<QWidget *> result;
  if (scope == nullptr || !scope->isEnabled() || scope->focusPolicy() == Qt::NoFocus) {
    return result;
  }
  // The search is recursive and does not test visibility, so widgets inside nested scopes and
  // hidden ones are included.
  const auto all = scope->findChildren<QWidget *>();
  result.reserve(static_cast<std::size_t>(all.size()));
  for (QWidget *w : all) {
    if (canTakeFocus(w) || isFocusScope(w)) {
      result.push_back(w);
    }
  }
  return result;
}

QString kindOf(const QWidget *widget) {
  if (widget == nullptr) {
    return QStringLiteral("nothing");
  }
  QString name = QString::fromLatin1(typeid(*widget).name());
#if defined(__GNUC__)
  int status = 0;
  if (char *readable = abi::__cxa_demangle(typeid(*widget).name(), nullptr, nullptr, &status)) {
    name = QString::fromLatin1(readable);
    std::free(readable);
  }
#endif
  // In "tavro::ui::FocusGroup" the last colon is at index 10, which leaves "FocusGroup".
  const int colon = name.lastIndexOf(QLatin1Char(':'));
  return colon >= 0 ? name.mid(colon + 1) : name;
}

QString rectText(const QRectF &rect) {
  // Prints edges, not a size: a rectangle at (110, 60) measuring 180 by 80 gives "(110, 60, 290,
  // 140)".
  return QStringLiteral("(%1, %2, %3, %4)").arg(rect.left()).arg(rect.top()).arg(rect.right()).arg(rect.bottom());
}

}  // namespace tavro::ui
