/*
 * Small text and matching rules for the directory page, free of widgets and state.
 */
#include "features/addon_directory/directory_filter.h"

#include "features/addons/clipboard_link.h"

namespace tavro::directory {

bool showsFilterField(int loadedEntries) { return loadedEntries >= kFilterFieldFrom; }

QString filterOf(const QString &typed) { return typed.trimmed().toLower(); }

// The filter must come from filterOf(): only the entry's side is lower-cased here, so a filter
// with capitals would match nothing.
bool entryMatches(const DirectoryEntry &entry, const QString &filter) {
  if (filter.isEmpty()) return true;
  if (entry.name.toLower().contains(filter)) return true;
  return entry.description && entry.description->toLower().contains(filter);
}

QString catalogLabel(const DirectoryCatalog &catalog) {
  return catalog.name + QStringLiteral(" \u00B7 ") + catalog.mediaType;
}

QString resourcesLine(const DirectoryEntry &entry) { return entry.resources.join(QStringLiteral(" \u00B7 ")); }

std::optional<QString> configurePage(const DirectoryEntry &entry) {
  // The finished address is checked, suffix included, so what is returned is exactly what passed.
  const QString page = entry.transportUrl + QStringLiteral("/configure");
  if (!addons::isWebAddress(page)) return std::nullopt;
  return page;
}

}  // namespace tavro::directory
