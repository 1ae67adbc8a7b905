/*
 * Turns board rows, watch progress and update data into what the home page shows, and keeps no
 * state between calls. heroCandidates feeds nextHeroImage, so the picture loaded ahead comes from
 * the same ordered list the page picks its hero from. The comparisons decide how much of a shelf a
 * refresh replaces: sameRow covers the header and the items, sameItems the items alone. Only
 * restoreDefaultAddons changes anything, through the functions handed to it.
 */
#include "features/home/home_logic.h"

#include "app_localizations.h"
#include "tavro_default_addons.h"
#include "ui/overlay/external_link.h"

#include <QUrl>

#include <cmath>

namespace tavro::home {
namespace {

bool present(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// A field that a card or the hero starts to show has to join this list, or a refresh that changes
// only that field leaves the old card standing.
bool samePreview(const MetaPreview &a, const MetaPreview &b) {
  return a.id == b.id && a.type == b.type && a.name == b.name && a.poster == b.poster &&
         a.background == b.background && a.logo == b.logo && a.description == b.description &&
         a.releaseInfo == b.releaseInfo && a.imdbRating == b.imdbRating && a.genres == b.genres;
}

}  // namespace

QList<MetaPreview> heroCandidates(const QList<CatalogRow> &rows) {
  QList<MetaPreview> out;
  for (const CatalogRow &row : rows) {
    const qsizetype scan = std::min<qsizetype>(row.items.size(), kHeroScanItems);
    for (qsizetype j = 0; j < scan; ++j) {
      if (!present(row.items[j].background)) continue;
      out.append(row.items[j]);
      // The cap ends the whole search, so early rows can fill the list alone: six backgrounds in
      // the first row leave no place for the second.
      if (out.size() == kHeroMax) return out;
    }
  }
  if (out.isEmpty() && !rows.isEmpty() && !rows.first().items.isEmpty()) out.append(rows.first().items.first());
  return out;
}

std::optional<QString> heroImage(const MetaPreview &item) {
  if (present(item.background)) return item.background;
  if (present(item.poster)) return item.poster;
  return std::nullopt;
}

std::optional<QString> nextHeroImage(const QList<CatalogRow> &rows, qint64 heroIndex) {
  const QList<MetaPreview> candidates = heroCandidates(rows);
  if (candidates.size() < 2) return std::nullopt;
  const qint64 n = candidates.size();
  // The double modulo keeps the index in range for negative values too. With six candidates, index
  // 5 gives 0, and index -3 gives -2, then 4.
  return heroImage(candidates[qsizetype(((heroIndex + 1) % n + n) % n)]);
}

std::optional<QString> continueWatchingLine(const WatchProgress &entry, const AppLocalizations &t) {
  QStringList parts;
  const QString label = entry.episodeLabel();
  if (!label.isEmpty()) parts.append(label);
  if (entry.durationSecs > 0) {
    // Rounded up to whole minutes: 2700 s long at 2130 s leaves 570 s, 9.5 minutes, shown as 10. A
    // position at or past the end gives zero or less, and the part is left out.
    const double left = std::ceil((entry.durationSecs - entry.positionSecs) / 60.0);
    if (left > 0) parts.append(t.minLeft(QString::number(qint64(left))));
  }
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString titleOf(const std::optional<QString> &name, const QString &id) { return present(name) ? *name : id; }

std::optional<QString> ratingBadge(const MetaPreview &item) {
  if (!present(item.imdbRating)) return std::nullopt;
  return QStringLiteral("\u2605 ") + *item.imdbRating;
}

std::optional<QString> statusStripText(BoardStatus status, int rowErrors, bool degraded, const AppLocalizations &t) {
  if (status != BoardStatus::ready || rowErrors <= 0) return std::nullopt;
  return degraded ? t.offlineCached() : t.catalogsDidNotAnswer(rowErrors);
}

// An unset value compares unequal to any text, so a missing setting leaves the card open.
bool guideDismissedValue(const std::optional<QString> &stored) { return stored == QStringLiteral("1"); }

bool showsGuideCard(bool dismissed, bool addonsLoaded, bool hasStreamSource) {
  return !dismissed && addonsLoaded && !hasStreamSource;
}

bool isWebAddress(const QString &address) { return ui::isSafeExternalLink(QUrl(address, QUrl::StrictMode)); }

std::optional<UpdateStripModel> updateStripModel(bool checkEnabled, const std::optional<UpdateInfo> &offered,
                                                 qint64 dismissedBuild) {
  // Dismissing covers the dismissed build and those before it: with build 12 dismissed, an offer
  // of 12 stays hidden and 13 shows.
  if (!checkEnabled || !offered || offered->build <= dismissedBuild) return std::nullopt;
  UpdateStripModel model;
  model.version = offered->version;
  if (offered->notesUrl && isWebAddress(*offered->notesUrl)) model.notesUrl = offered->notesUrl;
  if (isWebAddress(offered->url)) model.downloadUrl = offered->url;
  return model;
}

std::optional<qreal> upTarget(qreal offset) {
  // An offset of 1000 gives 300, while exactly 900 gives none.
  if (offset > 900) return offset - 700;
  return std::nullopt;
}

bool sameItems(const CatalogRow &a, const CatalogRow &b) {
  // The row's type is the fallback type of its cards.
  if (a.mediaType != b.mediaType || a.items.size() != b.items.size()) return false;
  for (qsizetype i = 0; i < a.items.size(); ++i) {
    if (!samePreview(a.items[i], b.items[i])) return false;
  }
  return true;
}

bool sameRow(const CatalogRow &a, const CatalogRow &b) {
  return a.key == b.key && a.addonName == b.addonName && a.transportUrl == b.transportUrl &&
         a.catalogId == b.catalogId && a.title == b.title && a.genres == b.genres && a.stale == b.stale &&
         sameItems(a, b);
}

// Both parameters are taken by value because the coroutine still uses them after its first wait,
// when the caller's own copies may be gone.
Future<void> restoreDefaultAddons(RestoreOps ops, QStringList urls) {
  for (const QString &url : urls) co_await ops.install(url);
  co_await ops.refreshAddons();
  ops.refreshBoard();
}

QStringList defaultAddonUrls() {
  QStringList out;
  // The tavro:: prefix is needed: inside this namespace the bare name would find the function
  // being defined here.
  for (const std::string &url : tavro::defaultAddonUrls()) out.append(QString::fromStdString(url));
  return out;
}

}  // namespace tavro::home
