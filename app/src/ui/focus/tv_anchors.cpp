/*
 * Holds focus actions in process-wide slots, each tied to the owner that set it. Callers run a
 * slot without knowing its owner, and an owner clears a slot only while it still holds its own
 * action. The page entry's route must change together with its slot.
 */
#include "ui/focus/tv_anchors.h"

#include "services/settings_service.h"
#include "trace/trace.h"
#include "ui/focus/route_scope.h"

namespace tavro::ui {

AnchorSlot TvAnchors::homeTop;
AnchorSlot TvAnchors::railFocus;
AnchorSlot TvAnchors::pageEntry;
std::optional<QString> TvAnchors::pageEntryRoute;

void AnchorSlot::set(QObject *owner, const Action &action, const QString &tag) {
  action_ = action;
  owner_ = owner;
  tag_ = tag;
}

void AnchorSlot::clearIfOwned(const QObject *owner, const QString &tag) {
  if (isOwnedBy(owner) && tag_ == tag) {
    clear();
  }
}

void AnchorSlot::clear() {
  action_ = nullptr;
  owner_ = nullptr;
  tag_.clear();
}

// A destroyed owner nulls the guarded pointer, so its leftover action no longer runs.
bool AnchorSlot::isSet() const { return action_ && owner_; }

bool AnchorSlot::isOwnedBy(const QObject *owner) const { return owner_ && owner_ == owner; }

bool AnchorSlot::call() const {
  if (!isSet()) {
    return false;
  }
  const Action action = action_;  // the action may clear the slot
  action();
  return true;
}

void TvAnchors::setPageEntry(QObject *owner, const QString &route, const AnchorSlot::Action &action) {
  pageEntry.set(owner, action);
  pageEntryRoute = route;
}

void TvAnchors::clearPageEntry(const QObject *owner) {
  // A page torn down after its successor registered leaves the successor's entry and route alone.
  if (pageEntry.isOwnedBy(owner)) {
    pageEntry.clear();
    pageEntryRoute.reset();
  }
}

bool TvAnchors::isCurrentPage(const QWidget *widget) {
  const RouteScope *scope = RouteScope::of(widget);
  // Unlike isOnCurrentRoute, a widget without a route gives false here, and so does one in a
  // dialog.
  return scope != nullptr && scope->kind() == RouteScope::Kind::Page && scope->isCurrent();
}

void TvAnchors::trace(const QString &message) {
  if (SettingsService::traceNav) {
    Trace::debug(QStringLiteral("tvnav"), message);
  }
}

void TvAnchors::resetForTesting() {
  homeTop.clear();
  railFocus.clear();
  pageEntry.clear();
  pageEntryRoute.reset();
}

}  // namespace tavro::ui
