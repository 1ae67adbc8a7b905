// Install-link recognition and the add-on tile's small facts.
#include "features/addons/clipboard_link.h"

#include <gtest/gtest.h>

namespace tavro::addons {
namespace {

// Feeds tables of inputs to the add-on helpers and compares what comes back. In the table tests
// each row has a name that is streamed into the expectation, so a failure names its row and the
// remaining rows still run. An empty optional in an expected column means the helper must give
// nothing, not an empty text. addonAt builds the small add-on values that the offer, badge, chip
// and reorder checks start from, and no state passes from one test to the next.
struct LinkCase {
  const char *name;
  std::optional<QString> input;
  std::optional<QString> expected;
};

// Fills the path with the letter a until the whole link has the wanted length. The head has 21
// characters and the tail 14, so a total of 2048 needs 2013 fill letters. A total below 35 cannot
// be met, because head and tail are kept whole.
QString longLink(int total) {
  const QString head = QStringLiteral("https://example.test/");
  const QString tail = QStringLiteral("/manifest.json");
  return head + QString(total - head.size() - tail.size(), QLatin1Char('a')) + tail;
}

TEST(AddonLinkFrom, RecognisesOnlyInstallableLinks) {
  const QString ok2048 = longLink(2048);
  const QString bad2049 = longLink(2049);
  // Guards the boundary rows: if longLink were off by one, both length cases would test the wrong
  // side of the limit.
  ASSERT_EQ(ok2048.size(), 2048);
  // Blanks at the ends are trimmed, while a blank inside rejects the link. The scheme is matched
  // without regard to case, yet the text comes back as written. A web link needs manifest.json as
  // the end of its path, so the name in the query does not count; the two app schemes need only a
  // host. The length limit applies after trimming: the last row passes in 2052 characters and
  // still yields its 2048.
  const LinkCase cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"empty", QString(), std::nullopt},
      {"blanks only", QStringLiteral(" \t\n"), std::nullopt},
      {"stremio with blanks around", QStringLiteral("  stremio://a.test/manifest.json \n"),
       QStringLiteral("stremio://a.test/manifest.json")},
      {"own scheme", QStringLiteral("tavro://a.test/x"), QStringLiteral("tavro://a.test/x")},
      {"capital scheme kept as written", QStringLiteral("STREMIO://A.test/manifest.json"),
       QStringLiteral("STREMIO://A.test/manifest.json")},
      {"mixed-case own scheme", QStringLiteral("TaVrO://h/p"), QStringLiteral("TaVrO://h/p")},
      {"https with query", QStringLiteral("https://a.test/x/manifest.json?token=1"),
       QStringLiteral("https://a.test/x/manifest.json?token=1")},
      {"http", QStringLiteral("http://127.0.0.1:7000/manifest.json"),
       QStringLiteral("http://127.0.0.1:7000/manifest.json")},
      {"query holds the name only", QStringLiteral("https://a.test/x?manifest.json"), std::nullopt},
      {"manifest.jsonx", QStringLiteral("https://a.test/manifest.jsonx"), std::nullopt},
      {"path only a slash", QStringLiteral("https://a.test/"), std::nullopt},
      {"ftp", QStringLiteral("ftp://a.test/manifest.json"), std::nullopt},
      {"stremio without host", QStringLiteral("stremio://"), std::nullopt},
      {"stremio path without host", QStringLiteral("stremio:///manifest.json"), std::nullopt},
      {"blank inside", QStringLiteral("https://a.test/my addon/manifest.json"), std::nullopt},
      {"no-break space inside", QStringLiteral("https://a.test/a\u00A0b/manifest.json"), std::nullopt},
      {"byte order mark trimmed", QStringLiteral("\uFEFFstremio://a.test/m"), QStringLiteral("stremio://a.test/m")},
      {"no scheme", QStringLiteral("a.test/manifest.json"), std::nullopt},
      {"javascript", QStringLiteral("javascript:alert(1)//manifest.json"), std::nullopt},
      {"2048 characters", ok2048, ok2048},
      {"2049 characters", bad2049, std::nullopt},
      {"2048 after trimming", QStringLiteral("  ") + ok2048 + QStringLiteral("  "), ok2048},
  };
  for (const LinkCase &c : cases) {
    EXPECT_EQ(addonLinkFrom(c.input), c.expected) << c.name;
  }
}

// Sets only the address and the name. Everything else keeps its default, so a test must set each
// further field it depends on.
AddonView addonAt(const QString &url) {
  AddonView view;
  view.transportUrl = url;
  view.name = QStringLiteral("A");
  return view;
}

TEST(ClipboardOffer, NotOfferedWhenPrefixRelatedToAnInstalledAddon) {
  // One address ends in manifest.json and the other does not, so the rows can try the prefix
  // relation in both directions: a link that extends an installed address, and a link that an
  // installed address extends.
  const QList<AddonView> installed{addonAt(QStringLiteral("https://a.test/cfg/manifest.json")),
                                   addonAt(QStringLiteral("https://b.test/x"))};
  const struct {
    const char *name;
    QString link;
    bool offered;
  } cases[] = {
      {"same address", QStringLiteral("https://a.test/cfg/manifest.json"), false},
      {"starts with an installed address", QStringLiteral("https://b.test/x/manifest.json"), false},
      {"the start of an installed address", QStringLiteral("https://a.test/"), false},
      {"unrelated", QStringLiteral("https://c.test/manifest.json"), true},
      {"differs in one letter", QStringLiteral("https://a.test/cfh/manifest.json"), true},
  };
  for (const auto &c : cases) EXPECT_EQ(offersClipboardLink(c.link, installed), c.offered) << c.name;
  // With nothing installed there is no address to be related to, so the link is offered.
  EXPECT_TRUE(offersClipboardLink(QStringLiteral("https://a.test/manifest.json"), {}));
  // The host comes back in lower case and without its port.
  EXPECT_EQ(linkHost(QStringLiteral("stremio://Host.test:9/manifest.json")), QStringLiteral("host.test"));
}

TEST(AddonFacts, HealthBadgeAndCatalogueChip) {
  AddonView addon = addonAt(QStringLiteral("https://a.test/manifest.json"));
  // The time decides whether there is a badge at all, so a failure without a time shows none. Zero
  // is a real time and gives "0 ms". An unset ok does not count as failing, and a failing add-on
  // shows the word in place of its 950 ms.
  const struct {
    const char *name;
    std::optional<qint64> lastMs;
    std::optional<bool> lastOk;
    std::optional<QString> text;
    bool failing;
  } badges[] = {
      {"no time, no ok", std::nullopt, std::nullopt, std::nullopt, false},
      {"no time, failing", std::nullopt, false, std::nullopt, false},
      {"time, ok unset", 120, std::nullopt, QStringLiteral("120 ms"), false},
      {"time, ok", 0, true, QStringLiteral("0 ms"), false},
      {"time, failing", 950, false, QStringLiteral("failing"), true},
  };
  for (const auto &b : badges) {
    addon.lastMs = b.lastMs;
    addon.lastOk = b.lastOk;
    const auto badge = healthBadgeOf(addon);
    EXPECT_EQ(badge.has_value(), b.text.has_value()) << b.name;
    // Reads the details only when both sides have a value; a mismatch is already reported above,
    // and an empty optional must not be dereferenced.
    if (badge && b.text) {
      EXPECT_EQ(badge->text, *b.text) << b.name;
      EXPECT_EQ(badge->failing, b.failing) << b.name;
    }
  }
  HomeCatalogView home;
  home.key = QStringLiteral("k");
  // The count alone decides whether the chip shows. Opening the shelves needs a home catalogue as
  // well, and a count of zero rules it out even when home ones exist.
  const struct {
    const char *name;
    qint64 count;
    bool hasHome;
    bool shown;
    bool opens;
  } chips[] = {
      {"no catalogues though home ones", 0, true, false, false},
      {"catalogues, no home ones", 3, false, true, false},
      {"catalogues and home ones", 2, true, true, true},
  };
  for (const auto &c : chips) {
    // The same add-on serves each row, so both fields are written every time and nothing carries
    // over from the row before.
    addon.catalogCount = c.count;
    addon.homeCatalogs = c.hasHome ? QList<HomeCatalogView>{home} : QList<HomeCatalogView>{};
    const CatalogChip chip = catalogChipOf(addon);
    EXPECT_EQ(chip.shown, c.shown) << c.name;
    EXPECT_EQ(chip.opensShelves, c.opens) << c.name;
  }
}

TEST(AddonFacts, WebAddressesMovesAndShelfTitles) {
  // Only http and https pass, in either case, and only with a host: three slashes in a row leave
  // the host empty.
  EXPECT_TRUE(isWebAddress(QStringLiteral("https://a.test/configure")));
  EXPECT_TRUE(isWebAddress(QStringLiteral("HTTP://a.test/logo.png")));
  EXPECT_FALSE(isWebAddress(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(isWebAddress(QStringLiteral("stremio://a.test/configure")));
  EXPECT_FALSE(isWebAddress(QStringLiteral("javascript:alert(1)")));
  EXPECT_FALSE(isWebAddress(QStringLiteral("https:///nohost")));
  EXPECT_FALSE(isWebAddress(QString()));

  const QList<AddonView> list{addonAt("a"), addonAt("b"), addonAt("c"), addonAt("d")};
  // The second index is the place in the finished list. Taking a out leaves b, c, d, and putting
  // it back at index 2 gives b, c, a, d.
  EXPECT_EQ(movedOrder(list, 0, 2), (QStringList{"b", "c", "a", "d"}));
  EXPECT_EQ(movedOrder(list, 3, 0), (QStringList{"d", "a", "b", "c"}));
  EXPECT_EQ(movedOrder(list, 1, 1), (QStringList{"a", "b", "c", "d"}));
  // A source index past the end leaves the order as it was.
  EXPECT_EQ(movedOrder(list, 5, 0), (QStringList{"a", "b", "c", "d"}));

  // The target is held within the list, and a step that would end where it began gives nothing.
  // From 1, a step of 5 aims at 6 and stops at 3, the last of four.
  EXPECT_EQ(stepTarget(0, -1, 4), std::nullopt);
  EXPECT_EQ(stepTarget(3, 1, 4), std::nullopt);
  EXPECT_EQ(stepTarget(1, -1, 4), 0);
  EXPECT_EQ(stepTarget(1, 5, 4), 3);
  EXPECT_EQ(stepTarget(0, 1, 0), std::nullopt);

  HomeCatalogView catalog;
  catalog.name = QStringLiteral("Top");
  catalog.mediaType = QStringLiteral("series");
  EXPECT_EQ(shelfRowTitle(catalog), QStringLiteral("Top \u00B7 series"));
}

}  // namespace
}  // namespace tavro::addons
