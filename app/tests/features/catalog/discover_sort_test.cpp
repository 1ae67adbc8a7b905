// The sort orders of the browse grids and the discover links of the catalogue page.
#include "features/catalog/discover_sort.h"
#include "ui/router/catalog_args.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tavro {
namespace {

// Sets only what a case needs. A field left out is nullopt, which differs from a field that is
// present but cannot be read; both count as missing when sorting.
MetaPreview title(const QString &id, std::optional<QString> name = std::nullopt,
                  std::optional<QString> releaseInfo = std::nullopt, std::optional<QString> rating = std::nullopt) {
  MetaPreview item;
  item.id = id;
  item.name = std::move(name);
  item.releaseInfo = std::move(releaseInfo);
  item.imdbRating = std::move(rating);
  return item;
}

QStringList ids(const QList<MetaPreview> &items) {
  QStringList out;
  for (const MetaPreview &item : items) out.append(item.id);
  return out;
}

TEST(DiscoverSort, StoredNamesReadBackExactly) {
  // Covers both directions at once: two orders sharing a name, or a name that is not read back,
  // would break the round trip.
  for (DiscoverSort sort : ui::discoverSorts) EXPECT_EQ(discoverSortFromName(discoverSortName(sort)), sort);
  EXPECT_EQ(discoverSortName(DiscoverSort::Az), "az");
  // Matching is exact, so another case or a leading space is enough to make a name unknown, and
  // unknown names mean Curated.
  for (const char *name : {"Rating", "bogus", "", " rating", "AZ"}) {
    EXPECT_EQ(discoverSortFromName(QString::fromLatin1(name)), DiscoverSort::Curated) << name;
  }
}

TEST(DiscoverSort, YearIsTheFirstStandaloneYearOfTheTwoCenturies) {
  const struct {
    const char *text;
    std::optional<int> year;
  } cases[] = {
      {"2019", 2019},         {"2019\u20132021", 2019}, {"1999-", 1999},   {"(1987)", 1987},
      {"a2019", std::nullopt}, {"19999", std::nullopt}, {"2019a", std::nullopt}, {"1899", std::nullopt},
      {"2100", std::nullopt}, {"", std::nullopt},       {"x 2005 2007", 2005}, {"_2019", std::nullopt},
      {"\u00e92019", 2019},   {"\u0662\u0660\u0661\u0669", std::nullopt},
  };
  // The hand-written scan agrees with the pattern itself, ASCII \b and \d.
  static const QRegularExpression pattern(QStringLiteral("\\b(19|20)\\d\\d\\b"));
  for (const auto &c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(yearOf(text), c.year) << c.text;
    // Checks the table against the pattern too, so a wrong expectation cannot hide behind a scan
    // that makes the same mistake.
    const QRegularExpressionMatch match = pattern.match(text);
    EXPECT_EQ(match.hasMatch() ? std::optional<int>(match.captured(0).toInt()) : std::nullopt, c.year) << c.text;
  }
  EXPECT_EQ(previewYear(title("a")), std::nullopt);
}

TEST(DiscoverSort, RatingReadsOnlyFiniteDecimals) {
  // Surrounding white space is dropped, including the no-break space and U+FEFF, but U+0085 is not
  // and spoils the number. The whole remaining text must be a decimal, so "7.5/10" and "7,5" are
  // refused instead of being cut to 7. "1e400" has a valid form but exceeds the range of a double,
  // so it is not finite.
  const struct {
    const char *text;
    std::optional<double> rating;
  } cases[] = {
      {"7.5", 7.5},       {" 8 ", 8.0},      {"\u00a06.1\ufeff", 6.1}, {"\u2003-1\n", -1.0},
      {"+2.", 2.0},       {".5", 0.5},       {"1e1", 10.0},           {"7E-1", 0.7},
      {"NaN", std::nullopt}, {"Infinity", std::nullopt}, {"-Infinity", std::nullopt}, {"0x1A", std::nullopt},
      {"7,5", std::nullopt}, {"N/A", std::nullopt},      {"", std::nullopt},          {"  ", std::nullopt},
      {"1e", std::nullopt},  {".", std::nullopt},        {"1e400", std::nullopt},     {"7.5/10", std::nullopt},
      {"\u00857", std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(readDecimal(QString::fromUtf8(c.text)), c.rating) << c.text;
  EXPECT_EQ(previewRating(title("a")), std::nullopt);
}

TEST(DiscoverSort, OrdersTitles) {
  // By design the list has ties and unreadable values. t1 and t4 share the rating 7.0, t4 and t6
  // the year 2019, and t2 and t7 the same name once case is folded. "a2019" holds no standalone
  // year, so t5 counts as undated like t3, and undated titles come last in Newest and in Oldest
  // alike.
  const QList<MetaPreview> items{
      title("t1", "beta", "2001", "7.0"),   title("t2", "Alpha", "1999\u20132003", "NaN"),
      title("t3", std::nullopt, std::nullopt, "8.5"), title("t4", "\u00e9clair", "2019", "7.0"),
      title("t5", "zeta", "a2019", "Infinity"), title("t6", "Gamma", "2019", "0x1A"),
      title("t7", "alpha", "2001", "7,5"),
  };
  const struct {
    DiscoverSort sort;
    QStringList order;
  } cases[] = {
      // Unrated titles last, in the order given; equal ratings keep their order.
      {DiscoverSort::Rating, {"t3", "t1", "t4", "t2", "t5", "t6", "t7"}},
      {DiscoverSort::Newest, {"t4", "t6", "t1", "t7", "t2", "t3", "t5"}},
      {DiscoverSort::Oldest, {"t2", "t1", "t7", "t4", "t6", "t3", "t5"}},
      // Case folded; the id stands in for a missing name; letters past basic Latin after "z".
      {DiscoverSort::Az, {"t2", "t7", "t1", "t6", "t3", "t5", "t4"}},
      {DiscoverSort::Curated, {"t1", "t2", "t3", "t4", "t5", "t6", "t7"}},
  };
  // In Az, t3 has no name and sorts as "t3", between "gamma" and "zeta".
  for (const auto &c : cases) {
    EXPECT_EQ(ids(sortPreviews(items, c.sort)), c.order) << discoverSortName(c.sort).toStdString();
  }
  // The argument is never changed.
  EXPECT_EQ(ids(items), (QStringList{"t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
}

TEST(DiscoverSort, CuratedOrShortListsComeBackAsTheSameList) {
  const QList<MetaPreview> many{title("a", "b"), title("b", "a")};
  const QList<MetaPreview> one{title("a")};
  const QList<MetaPreview> none;
  // isSharedWith tells whether two lists use the same data, so this proves that nothing was
  // copied, which equal contents alone would not show.
  EXPECT_TRUE(sortPreviews(many, DiscoverSort::Curated).isSharedWith(many));
  for (DiscoverSort sort : ui::discoverSorts) {
    EXPECT_TRUE(sortPreviews(one, sort).isSharedWith(one));
    EXPECT_TRUE(sortPreviews(none, sort).isEmpty());
  }
  // A real sort must work on its own data, or it would reorder the caller's list.
  EXPECT_FALSE(sortPreviews(many, DiscoverSort::Az).isSharedWith(many));
}

TEST(DiscoverSort, StableOnEqualKeysWithManyTitles) {
  // Enough titles for the sort to take its unstable paths; every key equal or missing.
  QList<MetaPreview> items;
  // The id is the original position, which makes lost stability visible later. Titles 0, 3, 6 and
  // so on have an empty year text, and even numbers have an unreadable rating, so Rating splits
  // the list into 200 rated titles followed by 200 unrated ones.
  for (int i = 0; i < 400; ++i) {
    items.append(title(QString::number(i), QStringLiteral("same"), i % 3 ? QStringLiteral("2000") : QString(),
                       i % 2 ? QStringLiteral("5") : QStringLiteral("NaN")));
  }
  for (DiscoverSort sort : ui::discoverSorts) {
    const QList<MetaPreview> sorted = sortPreviews(items, sort);
    ASSERT_EQ(sorted.size(), items.size());
    for (qsizetype i = 1; i < sorted.size(); ++i) {
      const MetaPreview &a = sorted[i - 1];
      const MetaPreview &b = sorted[i];
      // Neighbours with equal keys must keep rising ids. Two missing values compare equal as
      // optionals, so the undated and unrated titles at the end are held to the same rule. Pairs
      // with different keys are left to the table in OrdersTitles.
      const bool sameKey = sort == DiscoverSort::Rating   ? previewRating(a) == previewRating(b)
                           : sort == DiscoverSort::Az      ? true
                           : sort == DiscoverSort::Curated ? true
                                                           : previewYear(a) == previewYear(b);
      if (sameKey) {
        EXPECT_LT(a.id.toInt(), b.id.toInt()) << discoverSortName(sort).toStdString() << " at " << i;
      }
    }
  }
}

TEST(CatalogArgsLink, ReadsDiscoverLinks) {
  using ui::CatalogArgs;
  // The add-on address is one percent-encoded path segment, followed by type and catalogue id; a
  // further segment is ignored. Without a genre the list is empty, while "genre=" gives a list
  // with one empty entry. A missing id, another scheme, another first segment or an ftp address
  // gives nullopt.
  const struct {
    const char *link;
    std::optional<CatalogArgs> args;
  } cases[] = {
      {"stremio:///discover/https%3A%2F%2Fa.example%2Fpath%2Fmanifest.json/movie/top?genre=Action",
       CatalogArgs{"https://a.example/path/manifest.json", "movie", "top", "T", {"Action"}}},
      {"stremio:///discover/http%3A%2F%2F127.0.0.1%3A9%2Fmanifest.json/series/shows",
       CatalogArgs{"http://127.0.0.1:9/manifest.json", "series", "shows", "T", {}}},
      {"stremio:///discover/http%3A%2F%2Fa/movie/top/extra?genre=Sci-Fi%20%26%20Fantasy",
       CatalogArgs{"http://a", "movie", "top", "T", {"Sci-Fi & Fantasy"}}},
      // An empty genre still makes one chip.
      {"stremio:///discover/http%3A%2F%2Fa/movie/top?genre=", CatalogArgs{"http://a", "movie", "top", "T", {""}}},
      {"stremio:///discover/http%3A%2F%2Fa/movie", std::nullopt},
      {"https:///discover/http%3A%2F%2Fa/movie/top", std::nullopt},
      {"stremio:///browse/http%3A%2F%2Fa/movie/top", std::nullopt},
      {"stremio:///discover/ftp%3A%2F%2Fa/movie/top", std::nullopt},
      {"stremio:///discover/drama", std::nullopt},
      {"", std::nullopt},
  };
  // "T" is the title handed in by the caller, since the links carry none, and it has to come back
  // unchanged in the arguments.
  for (const auto &c : cases) EXPECT_EQ(CatalogArgs::fromDiscoverLink(QString::fromLatin1(c.link), "T"), c.args) << c.link;
}

}  // namespace
}  // namespace tavro
