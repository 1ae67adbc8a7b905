#pragma once
// The five orders of the browse grids (discover and catalogue pages): their
// stored names, the year and rating keys of a title, and the sort itself.
// Pure functions on values.
#include <QList>
#include <QString>

#include "model/models_meta.h"
#include "ui/widgets/sort_chips.h"

#include <optional>

namespace tavro {

using ui::DiscoverSort;

// "curated", "rating", "newest", "oldest", "az".
QString discoverSortName(DiscoverSort sort);
// The order whose stored name is exactly `name` (letter case matters); Curated otherwise.
DiscoverSort discoverSortFromName(const QString &name);

// The first year 1900–2099 standing as a word of its own in `releaseInfo`
// (ASCII word boundaries, so "2019–2021" gives 2019 and "a2019" none).
std::optional<int> previewYear(const MetaPreview &item);
std::optional<int> yearOf(const QString &releaseInfo);
// `imdbRating` read as a finite decimal (sign, digits, fraction, exponent) with
// ECMAScript white space around it; "NaN", "Infinity", "0x1A" and "7,5" read as none.
std::optional<double> previewRating(const MetaPreview &item);
std::optional<double> readDecimal(const QString &text);

// The titles in `sort`'s order; equal keys keep their given order. Curated, or
// fewer than two titles, gives `items` itself back (the same shared data).
QList<MetaPreview> sortPreviews(const QList<MetaPreview> &items, DiscoverSort sort);

}  // namespace tavro
