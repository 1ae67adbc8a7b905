#pragma once
// The route a widget belongs to: a page or a dialog, and whether it is the
// current route of its navigator. The router sets one per page, the modal layer
// one per dialog.
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavro::ui {

class RouteScope : public QObject {
  Q_OBJECT
 public:
  enum class Kind { Page, Dialog };

  // Attaches a route scope to `root` (owned by it); `root` becomes a focus scope.
  RouteScope(QWidget *root, Kind kind, bool current = true);
  ~RouteScope() override;

  Kind kind() const { return kind_; }
  QWidget *root() const { return root_; }
  // A page is not current while a modal entry covers its window.
  bool isCurrent() const;
  void setCurrent(bool current);

  // The nearest route scope of `widget` (itself included), or null.
  static RouteScope *of(const QWidget *widget);
  // Set by the modal layer while it holds an entry over `window`.
  static void setCovered(const QWidget *window, bool covered);

 signals:
  void currentChanged(bool current);

 private:
  QPointer<QWidget> root_;
  const QWidget *rootKey_;
  Kind kind_;
  bool current_;
};

// On the current route: no route is known, or the route is current.
bool isOnCurrentRoute(const QWidget *widget);

}  // namespace tavro::ui
