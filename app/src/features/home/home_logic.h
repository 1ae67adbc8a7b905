#pragma once
// What the home page decides without a window: hero candidates and the image
// loaded ahead, the texts of the continue-watching cards and the status strip,
// when the guide card and the update strip show, where UP at the top goes, and
// the restore-defaults action.
#include <QList>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "model/models_addon.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "services/board_service.h"

#include <functional>
#include <optional>

namespace tavro {

class AppLocalizations;

namespace home {

inline constexpr int kHeroScanItems = 10;
inline constexpr int kHeroMax = 6;
inline constexpr int kHeroPrecacheWidth = 1600;

// Items with a background among the first ten of each row, at most six; else
// the first item of the first row alone; else none.
QList<MetaPreview> heroCandidates(const QList<CatalogRow> &rows);
// The background, else the poster; none when neither is a non-empty text.
std::optional<QString> heroImage(const MetaPreview &item);
// The image of the candidate after `heroIndex`, loaded ahead of its turn; none
// when fewer than two candidates rotate.
std::optional<QString> nextHeroImage(const QList<CatalogRow> &rows, qint64 heroIndex);

// "S1 · E4 · 10 min left", either part alone, or none.
std::optional<QString> continueWatchingLine(const WatchProgress &entry, const AppLocalizations &t);
// The title of a card: the name, else the id.
QString titleOf(const std::optional<QString> &name, const QString &id);
// "★ " and the rating as sent, or none.
std::optional<QString> ratingBadge(const MetaPreview &item);

// The status strip's text: only when the board is ready and some rows failed.
std::optional<QString> statusStripText(BoardStatus status, int rowErrors, bool degraded, const AppLocalizations &t);

// The guide card: only "1" stored closes it for good.
bool guideDismissedValue(const std::optional<QString> &stored);
bool showsGuideCard(bool dismissed, bool addonsLoaded, bool hasStreamSource);

// What the update strip shows; none hides it. An address is offered only when
// it is an absolute http or https address.
struct UpdateStripModel {
  QString version;
  std::optional<QString> notesUrl;
  std::optional<QString> downloadUrl;
};
std::optional<UpdateStripModel> updateStripModel(bool checkEnabled, const std::optional<UpdateInfo> &offered,
                                                 qint64 dismissedBuild);
bool isWebAddress(const QString &address);

// UP past the top of the page: scrolled further than 900 moves 700 up (the
// target); otherwise none: back to the top and onto the hero.
std::optional<qreal> upTarget(qreal offset);

// Equal in everything a shelf or the hero shows, so an unchanged row keeps its shelf.
bool sameRow(const CatalogRow &a, const CatalogRow &b);
// The same items in the same order: only the shelf's header may differ.
bool sameItems(const CatalogRow &a, const CatalogRow &b);

// Installs each address in order (waiting for each), then waits for the add-on
// list, then asks for a board refresh without waiting. Ends at the first failure.
struct RestoreOps {
  std::function<Future<AddonView>(const QString &url)> install;
  std::function<Future<void>()> refreshAddons;
  std::function<void()> refreshBoard;
};
Future<void> restoreDefaultAddons(RestoreOps ops, QStringList urls);
// The default add-ons' manifest addresses after the environment's overrides.
QStringList defaultAddonUrls();

}  // namespace home
}  // namespace tavro
