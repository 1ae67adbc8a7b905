#pragma once
// The route a widget belongs to: a page or a dialog, and whether it is the
// current route of its navigator. The router sets one per page, the modal layer
// one per dialog.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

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
  // The innermost current page shown in `window`, or null.
  static QWidget *currentPageOf(const QWidget *window);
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

// The control a page's focus starts on when the page shows: its first action.
// The function may answer null while the page has not built it yet; the page
// then focuses it itself once built. A page that names none starts on its
// top-left focusable control.
void setFocusEntry(QWidget *page, std::function<QWidget *()> entry);
// Focuses the page's entry, else its top-left focusable control on the current
// route. False when there is none yet (a page still loading, or an entry that
// is not built).
bool focusPageEntry(QWidget *page);
// The page's top-most, then left-most control on the current route; null if none.
QWidget *topLeftControl(QWidget *page);
// Focus sits on `widget` or inside it, on a widget that shows.
bool holdsFocus(const QWidget *widget);

}  // namespace tavro::ui
