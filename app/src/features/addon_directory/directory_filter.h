#pragma once
// What the directory page shows of a catalogue's entries, kept apart from the
// widgets: the filter field's threshold and the entries a filter lets through.
#include <QList>
#include <QString>

#include "model/models_addon.h"

namespace tavro::directory {

// The filter field shows from this many loaded entries (not shown ones).
inline constexpr int kFilterFieldFrom = 9;
bool showsFilterField(int loadedEntries);

// The field's text as the filter: trimmed and lower-cased.
QString filterOf(const QString &typed);

// An empty filter lets everything through; else the lower-cased name or
// description must contain it.
bool entryMatches(const DirectoryEntry &entry, const QString &filter);

// The chip's label: the catalogue's name, a middle dot, its media type.
QString catalogLabel(const DirectoryCatalog &catalog);

// An entry's resources joined by " · ".
QString resourcesLine(const DirectoryEntry &entry);

// The address a needs-setup entry's button opens; none when it is no web
// address (then nothing is opened).
std::optional<QString> configurePage(const DirectoryEntry &entry);

}  // namespace tavro::directory
