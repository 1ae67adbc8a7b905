#pragma once
// Directional focus movement inside one focus group: stays in the current row or
// column, scrolls the enclosing list half a screen when nothing is visible further
// on, lands top-left when the focused widget is gone, vetoes moves that go the
// wrong way, and reports edges to the group's owner.
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "ui/focus/focus_scope.h"
#include "ui/scroll/scroll_view.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tavro::ui {

// Every target a directional search chooses passes through here.
class TraversalRequestGate {
 public:
  using Veto = std::function<bool(QWidget *target)>;  // true: allowed

  // Stores the target; focuses it and scrolls it into view when allowed.
  void request(QWidget *target, ScrollAlign policy = ScrollAlign::Explicit, qreal alignment = 0.5);

  Veto veto;
  QPointer<QWidget> lastRequested;
  bool allowed = false;
};

class EdgeCallbackTraversalPolicy {
 public:
  using OnEdge = std::function<bool(TraversalDirection)>;
  // The directional search: from `from` in a direction, choose a target and hand
  // it to the gate; true when it found one.
  using Search = std::function<bool(QWidget *from, TraversalDirection, TraversalRequestGate &)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int nudgeMs = 240;
  static constexpr std::chrono::microseconds nudgeWindow{260'000};

  EdgeCallbackTraversalPolicy(OnEdge onEdge, qreal minX);

  // True when the move was handled (focus moved, a list scrolled, or the key is
  // consumed); otherwise what the edge callback returned.
  bool inDirection(QWidget *focused, TraversalDirection direction);
  // Tab order: the scope's members by rows (tops within 1 px), then by left.
  QWidget *nextInReadingOrder(QWidget *focused, bool forward) const;

  qreal minX() const { return minX_; }
  TraversalRequestGate &gate() { return gate_; }

  // A member: live, a non-empty rectangle whose centre lies right of minX.
  bool isMember(const QWidget *widget) const;
  // The top-most, then left-most member of the scope on the current route.
  QWidget *landingOf(const QWidget *scope) const;
  // A live element left of `widget` beyond the side rail, within a band three
  // rows high.
  static bool hasLeftNeighbor(const QWidget *widget);

  // The toolkit's own search (also the default).
  bool defaultSearch(QWidget *from, TraversalDirection direction, TraversalRequestGate &gate);
  void forgetHistory(const QWidget *scope);

  // Test seams.
  void setSearch(Search search) { search_ = std::move(search); }
  static void setClock(Clock clock);
  static void resetNudgeForTesting();

 private:
  bool bandHasCandidate(QWidget *focused, TraversalDirection direction) const;
  bool nudge(QWidget *from, TraversalDirection direction);
  bool land(QWidget *landing, TraversalDirection direction);
  bool callEdge(TraversalDirection direction);
  bool sane(const QRectF &origin, QWidget *target, TraversalDirection direction) const;

  OnEdge onEdge_;
  qreal minX_;
  TraversalRequestGate gate_;
  Search search_;
  // The last move per scope, so that the reverse move returns.
  struct History {
    QPointer<QWidget> scope;
    QPointer<QWidget> from;
    QPointer<QWidget> to;
    TraversalDirection direction;
  };
  std::optional<History> history_;
};

}  // namespace tavro::ui
