/*
 * Orders catalogue previews by keys read from their text fields, and maps each order to its stored
 * name and back. sortPreviews takes one key per title, a number for rating or year and lower-case
 * text for names, sorts small records that hold the key and the title's index, and copies the
 * previews out in that order. The functions keep no state between calls.
 */
#include "features/catalog/discover_sort.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

// ECMAScript's \s: white space and line terminators.
bool isEcmaSpace(char16_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool isAsciiWord(char16_t c) {
  return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

// Code unit by code unit, shorter first on a common beginning.
std::u16string_view units(const QString &text) {
  // The view points into `text` without owning it, so the string has to outlive the view.
  return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// One title's place in the input and its key. The number means something only when `has` is true;
// the text is filled for Az alone.
struct Keyed {
  qsizetype index;
  bool has = false;
  double number = 0;
  QString text;
};

// Titles without a key come last in both directions.
int compareNullable(const Keyed &a, const Keyed &b, bool descending) {
  if (!a.has && !b.has) return 0;
  if (!a.has) return 1;
  if (!b.has) return -1;
  if (a.number == b.number) return 0;
  // Ratings 8.1 and 7.4 give 1, which descending turns into -1, so 8.1 comes first. The tests for
  // missing keys return earlier and are never reversed.
  const int natural = a.number < b.number ? -1 : 1;
  return descending ? -natural : natural;
}

}  // namespace

// These names are what the settings hold: after renaming one, a value stored under the old name
// reads as Curated.
QString discoverSortName(DiscoverSort sort) {
  switch (sort) {
    case DiscoverSort::Curated:
      return QStringLiteral("curated");
    case DiscoverSort::Rating:
      return QStringLiteral("rating");
    case DiscoverSort::Newest:
      return QStringLiteral("newest");
    case DiscoverSort::Oldest:
      return QStringLiteral("oldest");
    case DiscoverSort::Az:
      return QStringLiteral("az");
  }
  return QStringLiteral("curated");
}

DiscoverSort discoverSortFromName(const QString &name) {
  for (DiscoverSort sort : ui::discoverSorts) {
    if (discoverSortName(sort) == name) return sort;
  }
  return DiscoverSort::Curated;
}

std::optional<int> yearOf(const QString &text) {
  // The first match of \b(19|20)\d\d\b with ASCII \b and \d, scanned by hand:
  // this runs once per title of every sort.
  const char16_t *s = reinterpret_cast<const char16_t *>(text.utf16());
  const qsizetype n = text.size();
  // The bound keeps all four reads inside the text. "2019-2021" gives 2019, while "12019" and
  // "20195" give nothing, because a digit touches the year.
  for (qsizetype i = 0; i + 4 <= n; ++i) {
    if (!((s[i] == u'1' && s[i + 1] == u'9') || (s[i] == u'2' && s[i + 1] == u'0'))) continue;
    if (!isAsciiDigit(s[i + 2]) || !isAsciiDigit(s[i + 3])) continue;
    if (i > 0 && isAsciiWord(s[i - 1])) continue;
    if (i + 4 < n && isAsciiWord(s[i + 4])) continue;
    return (s[i] - u'0') * 1000 + (s[i + 1] - u'0') * 100 + (s[i + 2] - u'0') * 10 + (s[i + 3] - u'0');
  }
  return std::nullopt;
}

std::optional<int> previewYear(const MetaPreview &item) {
  return item.releaseInfo ? yearOf(*item.releaseInfo) : std::nullopt;
}

// The whole text must be a number once the outer spaces are gone: " 7.5 " gives 7.5, but "7.5/10"
// stops at the slash and gives none.
std::optional<double> readDecimal(const QString &text) {
  const char16_t *s = reinterpret_cast<const char16_t *>(text.utf16());
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isEcmaSpace(s[begin])) ++begin;
  while (end > begin && isEcmaSpace(s[end - 1])) --end;
  // [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
  qsizetype i = begin;
  if (i < end && (s[i] == u'+' || s[i] == u'-')) ++i;
  qsizetype digits = 0;
  while (i < end && isAsciiDigit(s[i])) ++i, ++digits;
  if (i < end && s[i] == u'.') {
    ++i;
    while (i < end && isAsciiDigit(s[i])) ++i, ++digits;
  }
  // One digit on either side of the dot is enough, but a lone "." or "+" ends here.
  if (digits == 0) return std::nullopt;
  if (i < end && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < end && (s[i] == u'+' || s[i] == u'-')) ++i;
    qsizetype exponent = 0;
    while (i < end && isAsciiDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != end) return std::nullopt;
  bool ok = false;
  // QString's reading is locale-free (always a dot).
  const double value = QStringView(text).mid(begin, end - begin).toDouble(&ok);
  // "1e999" fits the pattern yet is too large for a double, so it counts as no number.
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> previewRating(const MetaPreview &item) {
  return item.imdbRating ? readDecimal(*item.imdbRating) : std::nullopt;
}

QList<MetaPreview> sortPreviews(const QList<MetaPreview> &items, DiscoverSort sort) {
  if (sort == DiscoverSort::Curated || items.size() < 2) return items;
  // Keys once per title; with the index as the last tie-break the order is strict
  // and the same as deriving them in every comparison.
  std::vector<Keyed> keyed(static_cast<std::size_t>(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) {
    Keyed &k = keyed[static_cast<std::size_t>(i)];
    k.index = i;
    const MetaPreview &item = items[i];
    switch (sort) {
      case DiscoverSort::Rating:
        // A missing or unreadable rating leaves `has` false, which puts the title at the end.
        if (const auto rating = previewRating(item)) k.has = true, k.number = *rating;
        break;
      case DiscoverSort::Newest:
      case DiscoverSort::Oldest:
        if (const auto year = previewYear(item)) k.has = true, k.number = *year;
        break;
      case DiscoverSort::Az:
        // A title without a name is ordered by its id, so this order has no missing keys.
        k.text = (item.name ? *item.name : item.id).toLower();
        break;
      case DiscoverSort::Curated:
        break;
    }
  }
  const auto compare = [sort](const Keyed &a, const Keyed &b) {
    switch (sort) {
      case DiscoverSort::Rating:
      case DiscoverSort::Newest:
        return compareNullable(a, b, true);
      case DiscoverSort::Oldest:
        return compareNullable(a, b, false);
      case DiscoverSort::Az:
        // Plain code unit order, not a language's alphabet: "éclair" comes after "zoo".
        return units(a.text).compare(units(b.text));
      case DiscoverSort::Curated:
        break;
    }
    return 0;
  };
  std::sort(keyed.begin(), keyed.end(), [&compare](const Keyed &a, const Keyed &b) {
    const int c = compare(a, b);
    // Two titles of 2020 at places 3 and 7 compare as 0, so 3 stays ahead, under Newest as well as
    // Oldest.
    return c != 0 ? c < 0 : a.index < b.index;
  });
  QList<MetaPreview> out;
  out.reserve(items.size());
  for (const Keyed &k : keyed) out.append(items[k.index]);
  return out;
}

}  // namespace tavro
