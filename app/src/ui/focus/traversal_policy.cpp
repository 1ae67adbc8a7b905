/*
 * Decides what an arrow key or Tab does inside a focus scope. For arrows, inDirection first
 * handles a focused scope or a dead widget by landing top-left. Otherwise it checks for a
 * candidate in line, runs the search, and lets the gate focus the target if the veto agrees; when
 * nothing is found it scrolls the enclosing list or calls the edge callback. Each policy keeps its
 * last move so that the opposite key returns, while the nudge time and its clock are shared by all
 * policies.
 */
#include "ui/focus/traversal_policy.h"

#include <QWidget>

#include "trace/trace.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/scroll/curves.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tavro::ui {

namespace {

EdgeCallbackTraversalPolicy::Clock &clock() {
  static EdgeCallbackTraversalPolicy::Clock current = [] { return std::chrono::steady_clock::now(); };
  return current;
}

// Monotonic, so a wall clock set back cannot swallow every nudge; empty until
// the first nudge.
std::optional<std::chrono::steady_clock::time_point> &lastNudge() {
  // Shared by all policies, so a nudge in one group also holds back a nudge in another within the
  // window.
  static std::optional<std::chrono::steady_clock::time_point> last;
  return last;
}

bool isHorizontal(TraversalDirection d) { return d == TraversalDirection::Left || d == TraversalDirection::Right; }
bool isBackward(TraversalDirection d) { return d == TraversalDirection::Up || d == TraversalDirection::Left; }

TraversalDirection reverseOf(TraversalDirection d) {
  switch (d) {
    case TraversalDirection::Up:
      return TraversalDirection::Down;
    case TraversalDirection::Down:
      return TraversalDirection::Up;
    case TraversalDirection::Left:
      return TraversalDirection::Right;
    case TraversalDirection::Right:
      return TraversalDirection::Left;
  }
  return d;
}

QString errorText(std::exception_ptr error) {
  try {
    // Rethrowing is the way to reach the type of a stored exception; the pointer must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

void TraversalRequestGate::request(QWidget *target, ScrollAlign policy, qreal alignment) {
  // Both fields are written even when the target is refused: inDirection reads them afterwards to
  // tell a refused move from a completed one. Without a veto every target is allowed.
  lastRequested = target;
  allowed = veto ? veto(target) : true;
  if (allowed && target != nullptr) {
    // Scroll first: a control that centres itself on focus-in animates from there.
    scrollIntoView(target, alignment, 0, QEasingCurve(), policy);
    target->setFocus(Qt::OtherFocusReason);
  }
}

EdgeCallbackTraversalPolicy::EdgeCallbackTraversalPolicy(OnEdge onEdge, qreal minX)
    : onEdge_(std::move(onEdge)), minX_(minX) {
  // The lambda holds this, so a policy must stay at its address while it uses the default search.
  search_ = [this](QWidget *from, TraversalDirection d, TraversalRequestGate &gate) {
    return defaultSearch(from, d, gate);
  };
}

void EdgeCallbackTraversalPolicy::setClock(Clock clock) {
  ::tavro::ui::clock() = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

void EdgeCallbackTraversalPolicy::resetNudgeForTesting() { lastNudge().reset(); }

bool EdgeCallbackTraversalPolicy::isMember(const QWidget *widget) const {
  if (!isLive(widget)) {
    return false;
  }
  const QRectF r = windowRect(widget);
  // The centre must lie strictly right of minX_. With minX_ at 76, a widget from x 40 to 112 has
  // its centre at 76 and is not a member; one from 42 to 114 is.
  return r.left() < r.right() && r.top() < r.bottom() && r.center().x() > minX_;
}

QWidget *EdgeCallbackTraversalPolicy::landingOf(const QWidget *scope) const {
  QWidget *best = nullptr;
  QRectF bestRect;
  for (QWidget *c : scopeCandidates(scope)) {
    if (isFocusScope(c) || !isMember(c) || !isOnCurrentRoute(c)) {
      continue;
    }
    const QRectF r = windowRect(c);
    if (best == nullptr || r.top() < bestRect.top() - 1 ||
        (std::abs(r.top() - bestRect.top()) <= 1 && r.left() < bestRect.left())) {
      best = c;
      bestRect = r;
    }
  }
  return best;
}

bool EdgeCallbackTraversalPolicy::hasLeftNeighbor(const QWidget *widget) {
  const QWidget *scope = nearestScope(widget);
  if (scope == nullptr || !isLive(widget)) {
    return false;
  }
  const QRectF n = windowRect(widget);
  const qreal h = n.height();
  for (QWidget *c : scopeCandidates(scope)) {
    if (c == widget || isFocusScope(c) || !isLive(c) || !isOnCurrentRoute(c)) {
      continue;
    }
    const QRectF r = windowRect(c);
    // A static method has no minX_, so the bound is fixed here.
    if (r.isEmpty() || r.center().x() <= 76) {
      continue;
    }
    // For a widget from y 200 to 250 the band runs from 150 to 300, one height above and one
    // below. The candidate must end left of the widget, with 1 px of slack for rounding.
    if (r.right() <= n.left() + 1 && r.bottom() > n.top() - h && r.top() < n.bottom() + h) {
      return true;
    }
  }
  return false;
}

bool EdgeCallbackTraversalPolicy::bandHasCandidate(QWidget *focused, TraversalDirection d) const {
  const QWidget *scope = nearestScope(focused);
  if (scope == nullptr || !isLive(focused)) {
    // True sends inDirection on to the search instead of to a nudge or the edge.
    return true;
  }
  const QRectF n = windowRect(focused);
  for (QWidget *c : scopeCandidates(scope)) {
    if (c == focused || isFocusScope(c) || !isMember(c) || !isOnCurrentRoute(c)) {
      continue;
    }
    // Actions inside the control, or the control around an action (see defaultSearch).
    if ((d == TraversalDirection::Right && focused->isAncestorOf(c)) ||
        (d == TraversalDirection::Left && c->isAncestorOf(focused))) {
      return true;
    }
    const QRectF r = windowRect(c);
    bool hit = false;
    // Along the move, edges may overlap by 1 px; across it, the ranges must truly overlap. For
    // Right from a control at y 100 to 200, a candidate at y 200 to 300 only touches the row and
    // does not count, while one at y 199 to 300 does.
    switch (d) {
      case TraversalDirection::Up:
        hit = r.bottom() <= n.top() + 1 && r.left() < n.right() && r.right() > n.left();
        break;
      case TraversalDirection::Right:
        hit = r.left() >= n.right() - 1 && r.top() < n.bottom() && r.bottom() > n.top();
        break;
      case TraversalDirection::Down:
        hit = r.top() >= n.bottom() - 1 && r.left() < n.right() && r.right() > n.left();
        break;
      case TraversalDirection::Left:
        hit = r.right() <= n.left() + 1 && r.top() < n.bottom() && r.bottom() > n.top();
        break;
    }
    if (hit) {
      TvAnchors::trace(QStringLiteral("band %1 hit %2 %3").arg(directionName(d), kindOf(c), rectText(r)));
      return true;
    }
  }
  return false;
}

// Compares centres, with 1 px of slack, so that a move cannot end up beside or behind its start.
// Up and Down accept any sideways offset, but Left and Right also need a shared stretch of height.
// Going Right from a row at x 0 to 600 into its button at 540 to 580 passes, since the centre
// moves from 300 to 560.
bool EdgeCallbackTraversalPolicy::sane(const QRectF &r, QWidget *target, TraversalDirection d) const {
  if (!isLive(target)) {
    return false;
  }
  const QRectF t = windowRect(target);
  const QPointF c = t.center();
  const QPointF o = r.center();
  switch (d) {
    case TraversalDirection::Up:
      return c.y() < o.y() - 1;
    case TraversalDirection::Down:
      return c.y() > o.y() + 1;
    case TraversalDirection::Right:
      return c.x() > o.x() + 1 && t.top() < r.bottom() && t.bottom() > r.top();
    case TraversalDirection::Left:
      return c.x() < o.x() - 1 && t.top() < r.bottom() && t.bottom() > r.top();
  }
  return false;
}

bool EdgeCallbackTraversalPolicy::callEdge(TraversalDirection d) {
  if (!onEdge_) {
    return false;
  }
  try {
    return onEdge_(d);
  } catch (...) {
    Trace::warn(QStringLiteral("tvnav"),
                QStringLiteral("%1: edge callback threw (%2)").arg(directionName(d), errorText(std::current_exception())));
    return true;  // consumed; focus stays
  }
}

bool EdgeCallbackTraversalPolicy::land(QWidget *landing, TraversalDirection d) {
  // With nowhere to land, the edge callback decides whether the key was handled.
  if (landing == nullptr) {
    return callEdge(d);
  }
  // Focus is set directly here, without the gate: the veto does not apply and no history is
  // recorded, as there is no valid origin to measure a direction from.
  landing->setFocus(Qt::OtherFocusReason);
  scrollIntoView(landing, 0.5);
  return true;
}

bool EdgeCallbackTraversalPolicy::nudge(QWidget *from, TraversalDirection d) {
  if (from == nullptr) {
    return false;
  }
  const Qt::Orientation axis = isHorizontal(d) ? Qt::Horizontal : Qt::Vertical;
  ScrollView *view = ScrollView::enclosing(from);
  // Lists that scroll along the other axis are passed over, so Down inside a horizontal strip
  // moves the vertical list around it.
  while (view != nullptr && view->axis() != axis) {
    view = ScrollView::enclosing(view);
  }
  if (view == nullptr) {
    return false;
  }
  const bool backward = isBackward(d);
  // Within 4 px of the end there is nothing worth scrolling. With a minimum of 0, an offset of 3
  // returns false on Up and the caller goes on to the edge.
  if (backward && view->offset() <= view->minExtent() + 4) {
    return false;
  }
  if (!backward && view->offset() >= view->maxExtent() - 4) {
    return false;
  }
  const auto now = clock()();
  auto &last = lastNudge();
  // The window of 260 ms outlasts the 240 ms animation, so a held key does not restart it midway.
  // Swallowed presses leave the stored time alone; otherwise key repeat would push the window
  // forward and the list would stop after one step. A clock reading earlier than the stored time
  // does not swallow the press.
  if (last && now >= *last && now - *last < nudgeWindow) {
    return true;  // swallowed: the previous nudge is still under way
  }
  last = now;
  // Half a viewport keeps part of the old content in sight: a view of 800 px at offset 100 goes to
  // 500 on a forward nudge.
  const qreal half = view->viewportExtent() / 2;
  view->animateTo(view->offset() + (backward ? -half : half), nudgeMs, curves::easeOutCubic());
  return true;
}

void EdgeCallbackTraversalPolicy::forgetHistory(const QWidget *scope) {
  // Only the last move is kept, so a request for another scope leaves it alone.
  if (history_ && history_->scope == scope) {
    history_.reset();
  }
}

bool EdgeCallbackTraversalPolicy::defaultSearch(QWidget *from, TraversalDirection d, TraversalRequestGate &gate) {
  QWidget *scope = nearestScope(from);
  if (scope == nullptr) {
    return false;
  }
  const QRectF n = windowRect(from);
  auto usable = [&](QWidget *c) { return c != from && !isFocusScope(c) && isMember(c) && isOnCurrentRoute(c); };

  QWidget *best = nullptr;
  // After Down from A to B, Up from B returns to A even if another control is nearer. The widget
  // is checked again because it may have been hidden, covered or destroyed since the move.
  if (history_ && history_->scope == scope && history_->to == from && history_->direction == reverseOf(d) &&
      history_->from && usable(history_->from)) {
    best = history_->from;
  }
  // A control with actions of its own inside it (a row's trailing buttons):
  // Right enters them from the left, and Left from the first of them comes
  // back to the control. Nothing inside it is ever beside it otherwise.
  QWidget *holder = nullptr;
  // Finds the nearest focusable control around the origin, stopping below the scope; Left uses it
  // after the search.
  for (QWidget *p = from->parentWidget(); p != nullptr && p != scope; p = p->parentWidget()) {
    if (canTakeFocus(p) && usable(p)) {
      holder = p;
      break;
    }
  }
  if (best == nullptr && d == TraversalDirection::Right) {
    for (QWidget *c : scopeCandidates(scope)) {
      if (!usable(c) || !from->isAncestorOf(c)) continue;
      // The leftmost inner control wins, so Right enters a row's actions at the first one. Finding
      // one skips the scoring below.
      if (best == nullptr || windowRect(c).left() < windowRect(best).left()) best = c;
    }
  }
  if (best == nullptr) {
    // The nearest candidate in line with the origin wins, unless one off to the
    // side is nearer by more than twice its sideways gap: a row of small buttons
    // between a narrow control and a wide list must not be jumped over, or it
    // is unreachable by arrows, while a far-off header button stays behind the
    // card right below.
    qreal bestScore = 0;
    qreal bestAcross = 0;
    for (QWidget *c : scopeCandidates(scope)) {
      if (!usable(c)) {
        continue;
      }
      const QRectF r = windowRect(c);
      qreal along = 0;
      switch (d) {
        case TraversalDirection::Up:
          // Inside this switch, continue moves on to the next candidate of the loop, so one that
          // is not beyond the origin's edge is never scored.
          if (r.bottom() > n.top() + 1) continue;
          along = n.top() - r.bottom();
          break;
        case TraversalDirection::Down:
          if (r.top() < n.bottom() - 1) continue;
          along = r.top() - n.bottom();
          break;
        case TraversalDirection::Left:
          if (r.right() > n.left() + 1) continue;
          along = n.left() - r.right();
          break;
        case TraversalDirection::Right:
          if (r.left() < n.right() - 1) continue;
          along = r.left() - n.right();
          break;
      }
      // The gap is the empty distance across the move, zero when the ranges overlap. For Down from
      // x 100 to 200, a candidate at 230 to 300 has a gap of 30 and one at 150 to 400 has none.
      qreal gap = 0;
      qreal across = 0;
      if (isHorizontal(d)) {
        gap = std::max<qreal>({0, r.top() - n.bottom(), n.top() - r.bottom()});
        across = std::abs(r.center().y() - n.center().y());
      } else {
        gap = std::max<qreal>({0, r.left() - n.right(), n.left() - r.right()});
        across = std::abs(r.center().x() - n.center().x());
      }
      const qreal score = std::max<qreal>(0, along) + 2 * gap;
      if (best == nullptr || score < bestScore - 0.5 || (std::abs(score - bestScore) <= 0.5 && across < bestAcross)) {
        best = c;
        bestScore = score;
        bestAcross = across;
      }
    }
  }
  // Another action to the left inside the same control keeps its place. Anything outside gives way
  // to the control itself, so Left steps through the actions before reaching the row.
  if (holder != nullptr && d == TraversalDirection::Left && (best == nullptr || !holder->isAncestorOf(best))) {
    best = holder;
  }
  if (best == nullptr) {
    return false;
  }
  // Recorded before the gate answers; if the veto refuses the target, inDirection drops the entry
  // again.
  history_ = History{scope, from, best, d};
  const bool forward = d == TraversalDirection::Down || d == TraversalDirection::Right;
  // The alignment policy follows the direction of travel: the end edge for Down and Right, the
  // start edge for Up and Left.
  gate.request(best, forward ? ScrollAlign::KeepVisibleAtEnd : ScrollAlign::KeepVisibleAtStart);
  // True means a target was found, not that focus moved; the gate's allowed flag tells that.
  return true;
}

QWidget *EdgeCallbackTraversalPolicy::nextInReadingOrder(QWidget *focused, bool forward) const {
  QWidget *scope = nearestScope(focused);
  if (scope == nullptr) {
    return nullptr;
  }
  std::vector<std::pair<QRectF, QWidget *>> members;
  for (QWidget *c : scopeCandidates(scope)) {
    if (!isFocusScope(c) && isMember(c) && isOnCurrentRoute(c)) {
      members.emplace_back(windowRect(c), c);
    }
  }
  if (members.empty()) {
    return nullptr;
  }
  // Sorting by top first and then by left within rows avoids a comparison with a 1 px tolerance,
  // which would not be a consistent order for the sort.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto &a, const auto &b) { return a.first.top() < b.first.top(); });
  // Rows: tops within 1 px of the row's first; each row by left.
  std::vector<QWidget *> order;
  for (std::size_t i = 0; i < members.size();) {
    std::size_t j = i + 1;
    // Tops are measured from the row's first member, so small steps cannot chain: tops of 100,
    // 100.8 and 101.6 give a row of two and then a new row.
    while (j < members.size() && members[j].first.top() - members[i].first.top() <= 1) {
      ++j;
    }
    std::stable_sort(members.begin() + static_cast<std::ptrdiff_t>(i), members.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const auto &a, const auto &b) { return a.first.left() < b.first.left(); });
    for (std::size_t k = i; k < j; ++k) {
      order.push_back(members[k].second);
    }
    i = j;
  }
  const auto it = std::find(order.begin(), order.end(), focused);
  // A focused widget that is not a member, such as the scope itself, enters the order at its first
  // or last control.
  if (it == order.end()) {
    return forward ? order.front() : order.back();
  }
  const auto index = static_cast<std::size_t>(it - order.begin());
  if (forward) {
    return order[(index + 1) % order.size()];
  }
  // Adding the size before subtracting keeps the unsigned index from wrapping: at index 0 of 5, (0
  // + 5 - 1) % 5 gives 4, the last.
  return order[(index + order.size() - 1) % order.size()];
}

bool EdgeCallbackTraversalPolicy::inDirection(QWidget *focused, TraversalDirection d) {
  const QString dir = directionName(d);
  if (isFocusScope(focused)) {
    QWidget *landing = landingOf(focused);
    TvAnchors::trace(QStringLiteral("%1 from bare scope %2 → land on %3").arg(dir, kindOf(focused), kindOf(landing)));
    return land(landing, d);
  }
  if (!isLive(focused)) {
    // Starts at the parent, as the dead widget may itself be a scope. A null widget has no scope
    // or landing and goes straight to the edge callback.
    QWidget *scope = focused != nullptr ? nearestScope(focused->parentWidget()) : nullptr;
    QWidget *landing = scope != nullptr ? landingOf(scope) : nullptr;
    Trace::warn(QStringLiteral("tvnav"),
                QStringLiteral("%1 from a dead node (%2) → %3").arg(dir, kindOf(focused), kindOf(landing)));
    return land(landing, d);
  }
  // Down skips the band check and always searches, so it can reach a control off to the side
  // before any scrolling. For the other directions an empty band means a nudge first, then the
  // edge.
  const bool band = d == TraversalDirection::Down || bandHasCandidate(focused, d);
  if (!band) {
    if (nudge(focused, d)) {
      return true;
    }
    TvAnchors::trace(QStringLiteral("%1 from %2 → edge").arg(dir, kindOf(focused)));
    if (callEdge(d)) {
      return true;
    }
    // Left and Right stop here even if the edge declined, so they never jump to another row. Up
    // falls through and may still find a control off to the side.
    if (isHorizontal(d)) {
      return true;
    }
  }
  const QRectF origin = windowRect(focused);
  // Cleared so that a search that requests nothing does not leave the previous move's result to be
  // read below.
  gate_.lastRequested = nullptr;
  gate_.allowed = false;
  TraversalRequestGate::Veto saved = gate_.veto;
  // The origin is captured by value, measured before the search can scroll or move anything. The
  // earlier veto is put back on both the normal and the throwing path.
  gate_.veto = [this, origin, d](QWidget *target) {
    return target != nullptr && !isFocusScope(target) && isMember(target) && isOnCurrentRoute(target) &&
           sane(origin, target, d);
  };
  bool moved = false;
  try {
    moved = search_(focused, d, gate_);
  } catch (...) {
    gate_.veto = saved;
    QWidget *scope = nearestScope(focused);
    QStringList unmeasurable;
    for (QWidget *c : scopeCandidates(scope)) {
      if (!isFocusScope(c) && !isLive(c)) {
        unmeasurable << kindOf(c);
      }
    }
    Trace::warn(QStringLiteral("tvnav"), QStringLiteral("%1: traversal threw (%2); unmeasurable nodes: [%3]")
                                             .arg(dir, errorText(std::current_exception()), unmeasurable.join(", ")));
    // After a failed search, focus goes to the scope's top-left member, so the key still has an
    // effect; the edge is asked only when there is no such member.
    QWidget *landing = landingOf(scope);
    if (landing == nullptr) {
      return callEdge(d);
    }
    land(landing, d);
    return true;
  }
  gate_.veto = saved;
  TvAnchors::trace(QStringLiteral("%1 from %2 band=%3 moved=%4 now=%5")
                       .arg(dir, kindOf(focused), band ? "true" : "false", moved ? "true" : "false",
                            gate_.lastRequested ? rectText(windowRect(gate_.lastRequested)) : QStringLiteral("null")));
  // Nothing lies that way: scroll the list if it has room, else report the edge and return its
  // answer.
  if (!moved) {
    if (nudge(focused, d)) {
      return true;
    }
    return callEdge(d);
  }
  // A target was found but refused, so focus has not moved. The history entry must go, or the
  // reverse key would follow a move that never happened. The edge is told, but the key counts as
  // handled whatever it answers.
  if (gate_.lastRequested && !gate_.allowed) {
    forgetHistory(nearestScope(focused));
    callEdge(d);
    return true;
  }
  return true;
}

}  // namespace tavro::ui
