#pragma once
// Focus scopes and the geometry the focus engine reads. A scope is a widget that
// can hold focus itself (the "bare scope") and is skipped by traversal: route
// roots, dialog groups and focus groups.
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

namespace tavro::ui {

enum class TraversalDirection { Up, Right, Down, Left };
QString directionName(TraversalDirection direction);

void markFocusScope(QWidget *widget);
bool isFocusScope(const QWidget *widget);
// The widget itself when it is a scope, else its enclosing scope.
QWidget *nearestScope(const QWidget *widget);

// Visible in its window, laid out with a non-empty size.
bool isLive(const QWidget *widget);
// Can take focus by keyboard traversal.
bool canTakeFocus(const QWidget *widget);
// Shown in its window (or will be once the window shows), enabled and accepting focus:
// a control a page may hand the focus to now.
bool canFocusNow(const QWidget *widget);
// The widget's contents rectangle in its window's coordinates: a widget that
// paints beyond its layout slot (a card that grows) keeps the excess in its
// contents margins, so neighbours do not overlap for traversal.
QRectF windowRect(const QWidget *widget);
// The focusable descendants of a scope in traversal order (scopes included);
// none when the scope itself cannot take focus.
std::vector<QWidget *> scopeCandidates(const QWidget *scope);
// A short name of the widget's class for trace lines.
QString kindOf(const QWidget *widget);
QString rectText(const QRectF &rect);

}  // namespace tavro::ui
