/*
 * Drives a router set up by configureRouter, with a plain QLabel standing for each pattern's
 * screen. The label's object name is its pattern, so a test navigates and then asks which pattern
 * is shown and which arguments its factory received. The record grows by one for each screen built
 * from the table, so an unchanged size means that no factory ran. The last test checks the form
 * encoding by itself, without a router.
 */
#include "app/route_table.h"
#include "ui/focus/route_scope.h"
#include "ui/router/location.h"
#include "ui/router/router.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using ui::Location;
using ui::RouteArgs;
using ui::Router;

// A router whose screens record what they received.
struct Rig {
  Router router;
  std::vector<RouteArgs> built;
  Rig() {
    RouteScreens screens;
    for (const QString &pattern : routePatterns()) {
      // The factories keep a pointer to this Rig, so it has to stay at one address while the
      // router can still build pages.
      screens.factories[pattern] = [this, pattern](const RouteArgs &args) {
        built.push_back(args);
        auto *page = new QLabel(pattern);
        page->setObjectName(pattern);
        return page;
      };
    }
    configureRouter(router, screens);
    router.view()->resize(800, 600);
  }
  // Needs at least one built screen. A navigation that builds nothing leaves the previous
  // arguments here, which is why the tests for misses compare the size of the record instead.
  const RouteArgs &last() { return built.back(); }
  QString shown() const { return router.currentPage() ? router.currentPage()->objectName() : QString(); }
};

TEST(RouteTable, MatchesAndValues) {
  Rig rig;
  rig.router.go("/details/series/tt0000002/episode/tt0000002:1:3?autoplay=1");
  EXPECT_EQ(rig.shown(), "/details/:type/:id/episode/:vid");
  EXPECT_EQ(rig.last().param("vid"), "tt0000002:1:3");
  EXPECT_TRUE(ui::autoplayValue(rig.last().location));
  // "11" rules out a prefix match on "1", and the empty value shows that the key's presence alone
  // is not enough.
  for (const char *value : {"true", "yes", "", "11"}) {
    rig.router.go(QStringLiteral("/details/series/a/episode/b?autoplay=") + value);
    EXPECT_FALSE(ui::autoplayValue(rig.last().location)) << value;
  }
  struct SeasonCase {
    const char *query;
    std::optional<qint64> season;
  } seasons[] = {{"?season=x", std::nullopt}, {"?season=3", 3}, {"?season=3.5", std::nullopt}, {"?season=", std::nullopt}, {"", std::nullopt}};
  // A season that is no whole number still opens the details page, just without a value: 3.5 gives
  // nullopt and is not cut to 3.
  for (const auto &c : seasons) {
    rig.router.go(QStringLiteral("/details/movie/tt0000001") + c.query);
    EXPECT_EQ(rig.shown(), "/details/:type/:id");
    EXPECT_EQ(ui::seasonValue(rig.last().location), c.season) << c.query;
  }
  rig.router.go("/addons");
  // A missing key gives nullopt, while a key with nothing after the equals sign gives an empty
  // string.
  EXPECT_EQ(ui::installValue(rig.last().location), std::nullopt);
  rig.router.go("/addons?install=");
  EXPECT_EQ(ui::installValue(rig.last().location), QString(""));
  for (const char *miss : {"/Search", "/details/movie", "/details/movie/", "/nowhere"}) {
    const auto before = rig.built.size();
    rig.router.go(miss);
    EXPECT_EQ(rig.built.size(), before) << miss;  // not found: no screen of the table
  }
  rig.router.go("");
  EXPECT_EQ(rig.shown(), "/");
}

TEST(RouteTable, IdsReachTheScreenUnchanged) {
  Rig rig;
  // Put into the path unescaped, "%41" would come back as "A", "a/b" would split into two
  // segments, and "x?autoplay=1" would lose its tail to the query.
  for (const QString &id : {QStringLiteral("%41"), QStringLiteral("a/b"), QStringLiteral("x?autoplay=1"), QStringLiteral("tt1:2-3_4.5")}) {
    rig.router.go(ui::episodePath("series", "show", id));
    EXPECT_EQ(rig.last().param("vid"), id);
    EXPECT_FALSE(ui::autoplayValue(rig.last().location));
    rig.router.go(ui::detailsPath("movie", id));
    EXPECT_EQ(rig.last().param("id"), id);
  }
  EXPECT_EQ(ui::detailsPath("movie", "tt1:2-3_4.5"), "/details/movie/tt1:2-3_4.5");
}

TEST(LinkRedirect, OwnAndStremioSchemesLandOnTheAddonsPage) {
  Rig rig;
  rig.router.go("TAVRO://anything");
  EXPECT_EQ(rig.shown(), "/addons");
  // The upper-case scheme is recognised and comes out in lower case.
  EXPECT_EQ(ui::installValue(rig.last().location), QString("tavro://anything"));
  EXPECT_TRUE(rig.router.currentLocation().startsWith("/addons?install=tavro%3A%2F%2Fanything"));
  EXPECT_EQ(rig.router.shellPath(), "/addons");

  const QString link = QString::fromUtf8("stremio://host/a%20b+c/\xC3\xA9/manifest.json");
  rig.router.go(link);
  // The existing %20 is not encoded a second time, the plus stays a plus, and only the é gains an
  // escape.
  EXPECT_EQ(ui::installValue(rig.last().location), QString("stremio://host/a%20b+c/%C3%A9/manifest.json"));
  // The location holds the plus as %2B, because a bare plus in a form-encoded query is read back
  // as a space.
  EXPECT_TRUE(rig.router.currentLocation().contains("%2B"));

  const auto before = rig.built.size();
  rig.router.go("https://example.com/manifest.json");
  EXPECT_EQ(rig.built.size(), before);  // not redirected, not found
}

TEST(RouteTable, ArgumentPagesAndStacks) {
  Rig rig;
  rig.router.go("/library");
  QPointer<QWidget> library = rig.router.currentPage();
  rig.router.push(ui::detailsPath("movie", "tt1"));
  EXPECT_EQ(rig.router.shellDepth(), 2);
  EXPECT_FALSE(ui::RouteScope::of(library)->isCurrent());
  ASSERT_TRUE(rig.router.pop());
  EXPECT_EQ(rig.router.currentPage(), library.data());  // the same instance, state kept
  EXPECT_TRUE(ui::RouteScope::of(library)->isCurrent());

  const auto before = rig.built.size();
  rig.router.push("/catalog");  // without its argument object
  EXPECT_EQ(rig.built.size(), before);
  EXPECT_EQ(rig.router.currentPage()->metaObject()->className(), std::string("tavro::TavroErrorScreen"));
  rig.router.pop();

  rig.router.push("/player", std::any(42));
  // The player lands on the root stack, above the whole shell, so the library page stops being
  // current although it is still the shell's page.
  EXPECT_EQ(rig.router.rootDepth(), 2);
  EXPECT_EQ(rig.router.currentPath(), "/player");
  EXPECT_EQ(std::any_cast<int>(rig.last().argument), 42);
  EXPECT_FALSE(ui::RouteScope::of(library)->isCurrent());
  rig.router.pushReplacement("/player", std::any(43));
  // The replacement takes the top entry's place, so the depth stays 2 and a single pop is enough
  // to reach the library again.
  EXPECT_EQ(rig.router.rootDepth(), 2);
  ASSERT_TRUE(rig.router.pop());
  EXPECT_EQ(rig.router.currentPath(), "/library");
  EXPECT_FALSE(rig.router.pop());
}

TEST(FormEncoding, RoundTripsAndPlusIsNeverASpaceInTheLink) {
  const QString text = QString::fromUtf8("a b+c/\xC3\xA9:~");
  EXPECT_EQ(ui::formEncode(text), "a+b%2Bc%2F%C3%A9%3A~");
  EXPECT_EQ(ui::formDecode(ui::formEncode(text)), text);
  // The malformed escape %zz is kept as it stands, while the plus becomes a space and %41 becomes
  // A.
  EXPECT_EQ(ui::formDecode("%zz+%41"), "%zz A");
}

}  // namespace
}  // namespace tavro
