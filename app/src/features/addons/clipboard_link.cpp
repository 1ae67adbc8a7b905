/*
 * Judges whether a text is an add-on install link and derives display facts and list orders from
 * add-on views. A text goes through addonLinkFrom first; the link it returns suits
 * offersClipboardLink and linkHost, which do no checks of their own. The functions keep no state
 * and depend only on their arguments.
 */
#include "features/addons/clipboard_link.h"

#include <QUrl>

#include <algorithm>

namespace tavro::addons {
namespace {

// The white space of the trim and of the "no blank inside" rule: the Unicode
// white space characters and the byte order mark.
bool isBlank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

QString trimBlanks(const QString &text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

}  // namespace

std::optional<QString> addonLinkFrom(const std::optional<QString> &text) {
  if (!text) return std::nullopt;
  const QString trimmed = trimBlanks(*text);
  if (trimmed.isEmpty() || trimmed.size() > kMaxLinkLength) return std::nullopt;
  // The ends are already trimmed, so a blank found here lies inside, as when two links were copied
  // together. This must come before the tolerant parse, which would encode a space and not refuse
  // it.
  if (std::any_of(trimmed.begin(), trimmed.end(), isBlank)) return std::nullopt;
  const QUrl url(trimmed, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("stremio") || scheme == QLatin1String("tavro")) return trimmed;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (url.path().endsWith(QLatin1String("manifest.json"))) return trimmed;
  }
  return std::nullopt;
}

bool offersClipboardLink(const QString &link, const QList<AddonView> &installed) {
  return std::none_of(installed.begin(), installed.end(), [&link](const AddonView &addon) {
    return link.startsWith(addon.transportUrl) || addon.transportUrl.startsWith(link);
  });
}

QString linkHost(const QString &link) { return QUrl(link, QUrl::TolerantMode).host(); }

bool isWebAddress(const QString &address) {
  // Strict parsing refuses a malformed address, where the tolerant mode would repair it.
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<HealthBadge> healthBadgeOf(const AddonView &addon) {
  if (!addon.lastMs) return std::nullopt;
  if (addon.lastOk == false) return HealthBadge{QStringLiteral("failing"), true};
  return HealthBadge{QString::number(*addon.lastMs) + QStringLiteral(" ms"), false};
}

CatalogChip catalogChipOf(const AddonView &addon) {
  CatalogChip chip;
  chip.shown = addon.catalogCount > 0;
  chip.opensShelves = chip.shown && !addon.homeCatalogs.isEmpty();
  return chip;
}

QStringList movedOrder(const QList<AddonView> &addons, int from, int to) {
  QStringList urls;
  urls.reserve(addons.size());
  for (const AddonView &addon : addons) urls.append(addon.transportUrl);
  if (from < 0 || from >= urls.size() || to < 0 || to >= urls.size()) return urls;
  // The target is a place in the finished list: moving 0 to 2 in a, b, c gives b, c, a.
  urls.move(from, to);
  return urls;
}

std::optional<int> stepTarget(int position, int step, int count) {
  if (count <= 0) return std::nullopt;
  // With three entries, position 2 and step 1 clamp back to 2, so there is no target.
  const int target = std::clamp(position + step, 0, count - 1);
  if (target == position) return std::nullopt;
  return target;
}

QString shelfRowTitle(const HomeCatalogView &catalog) {
  return catalog.name + QStringLiteral(" \u00B7 ") + catalog.mediaType;
}

}  // namespace tavro::addons
