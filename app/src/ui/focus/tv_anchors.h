#pragma once
// Process-wide focus anchors through which the shell, the side rail and the
// section pages find each other's focus actions without holding references.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tavro::ui {

// One action with the owner that set it. Actions cannot be compared, owners can:
// "clear only if the slot still holds my action" compares the owner and tag.
class AnchorSlot {
 public:
  using Action = std::function<void()>;
  void set(QObject *owner, const Action &action, const QString &tag = {});
  // Clears the slot only while it holds `owner`'s action with `tag`.
  void clearIfOwned(const QObject *owner, const QString &tag = {});
  void clear();
  // Set, and its owner still lives.
  bool isSet() const;
  bool isOwnedBy(const QObject *owner) const;
  // Calls the action; false when empty.
  bool call() const;

 private:
  Action action_;
  QPointer<QObject> owner_;
  QString tag_;
};

class TvAnchors {
 public:
  static AnchorSlot homeTop;
  static AnchorSlot railFocus;
  static AnchorSlot pageEntry;
  // The section path `pageEntry` belongs to; set and cleared with it.
  static std::optional<QString> pageEntryRoute;

  static void setPageEntry(QObject *owner, const QString &route, const AnchorSlot::Action &action);
  static void clearPageEntry(const QObject *owner);

  // The widget's nearest route is a page and is current.
  static bool isCurrentPage(const QWidget *widget);
  // A "tvnav" debug line while navigation tracing is on.
  static void trace(const QString &message);

  static void resetForTesting();
};

}  // namespace tavro::ui
