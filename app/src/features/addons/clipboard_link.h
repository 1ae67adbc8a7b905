#pragma once
// Recognising add-on install links (pasted, on the clipboard, or arriving from
// outside), and the small facts the add-ons page shows about an add-on, kept
// apart from the widgets so they are tested without a window.
#include <QList>
#include <QString>

#include "model/models_addon.h"

#include <optional>

namespace tavro::addons {

inline constexpr int kMaxLinkLength = 2048;

// The trimmed text when it is an installable add-on link: a "stremio" or
// "tavro" link with a host, or an http(s) address whose path ends with
// "manifest.json"; else none.
std::optional<QString> addonLinkFrom(const std::optional<QString> &text);

// A clipboard link is offered unless it and an installed add-on's address are
// prefixes of one another (the add-on is already there, maybe configured).
bool offersClipboardLink(const QString &link, const QList<AddonView> &installed);

// The host shown in the clipboard offer.
QString linkHost(const QString &link);

// Only web addresses leave the program through the URL opener or the artwork
// loader; anything else (file:, javascript:, custom schemes) is never handed on.
bool isWebAddress(const QString &address);

// The health badge: none without a measured time; "failing" when the last
// check failed, else "{ms} ms".
struct HealthBadge {
  QString text;
  bool failing = false;
};
std::optional<HealthBadge> healthBadgeOf(const AddonView &addon);

// The catalogue chip: shown with a count above zero, and opens the home-shelves
// dialog only when the add-on has home catalogues.
struct CatalogChip {
  bool shown = false;
  bool opensShelves = false;
};
CatalogChip catalogChipOf(const AddonView &addon);

// The order after moving the address at `from` to `to`; unchanged when either
// lies outside the list.
QStringList movedOrder(const QList<AddonView> &addons, int from, int to);

// A keyboard step from `position`: the clamped target, or none when it stays.
std::optional<int> stepTarget(int position, int step, int count);

// The shelves dialog's row title: the name, a middle dot, the media type.
QString shelfRowTitle(const HomeCatalogView &catalog);

}  // namespace tavro::addons
