// The directory page over the real core: the SDK directory add-on (chips,
// entries, install, the needs-setup entry) and directories served by the
// loopback fixture (the filter threshold and matching, failures of the index
// and of a list, overlapping catalogue loads, leaving during an install), plus
// the filter rules as a table.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/addon_directory/directory_filter.h"
#include "features/addon_directory/directory_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "qt_printers.h"
#include "sdk_peer.h"
#include "services/addons_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Drives the directory page through its chips, buttons and filter field down to the real core and
// back, and checks the filter rules on their own. The fixture builds an AddonsService over the
// core and opens a DirectoryScreen whose link, snack and back actions are recorded in test
// members. The page reads its directory from an SDK peer or from routes on a local HTTP server,
// which a test sets up before it opens the page. Replies arrive later, so tests wait for a state
// of the page or service before checking it. Installed add-ons live in the core, so each test
// begins by removing them.
DirectoryEntry entryOf(const QString &name, std::optional<QString> description) {
  DirectoryEntry e;
  e.name = name;
  e.description = std::move(description);
  return e;
}

TEST(DirectoryFilter, ThresholdAndMatching) {
  EXPECT_FALSE(directory::showsFilterField(0));
  EXPECT_FALSE(directory::showsFilterField(8));
  EXPECT_TRUE(directory::showsFilterField(9));
  EXPECT_EQ(directory::filterOf(QStringLiteral("  Torr ")), QStringLiteral("torr"));
  // The filters here are already trimmed and in lower case, the form filterOf() returns; the
  // entries keep their capitals to show that their side is matched in any case.
  const struct {
    const char *name;
    DirectoryEntry entry;
    QString filter;
    bool matches;
  } cases[] = {
      {"empty filter", entryOf("A", std::nullopt), QString(), true},
      {"name, any case", entryOf("Torrent Finder", std::nullopt), "torr", true},
      {"description", entryOf("X", QStringLiteral("Finds SUBTITLES")), "subtitles", true},
      {"no description, name only", entryOf("Plain", std::nullopt), "subtitles", false},
      {"nothing matches", entryOf("A", QStringLiteral("b")), "zzz", false},
      {"empty name", entryOf(QString(), QStringLiteral("something")), "some", true},
  };
  for (const auto &c : cases) EXPECT_EQ(directory::entryMatches(c.entry, c.filter), c.matches) << c.name;
  DirectoryEntry web = entryOf("W", std::nullopt);
  web.transportUrl = QStringLiteral("https://w.test/abc");
  EXPECT_EQ(directory::configurePage(web), QStringLiteral("https://w.test/abc/configure"));
  web.transportUrl = QStringLiteral("stremio://w.test/abc");
  // Only the scheme differs from the address above: a stremio address gives no page to open.
  EXPECT_EQ(directory::configurePage(web), std::nullopt);
  DirectoryCatalog catalog;
  catalog.name = QStringLiteral("All");
  catalog.mediaType = QStringLiteral("other");
  EXPECT_EQ(directory::catalogLabel(catalog), QStringLiteral("All \u00B7 other"));
}

// A directory manifest with the given catalogues.
std::string directoryManifest(const QStringList &catalogues, const char *name = "Fixture Directory") {
  QStringList items;
  // The id doubles as the name, so "eight" is both the chip's text and the last part of the list's
  // path, /addon_catalog/other/eight.json.
  for (const QString &id : catalogues) {
    items << QStringLiteral(R"({"type":"other","id":"%1","name":"%1"})").arg(id);
  }
  // Both values go in through one arg() call, so a percent sign inside the name is not taken for a
  // placeholder. An empty list leaves "addonCatalogs" as an empty array.
  return QStringLiteral(R"({"id":"org.test.fixture.dir","version":"1.0.0","name":"%1","resources":["addon_catalog"],)"
                        R"("types":["other"],"catalogs":[],"addonCatalogs":[%2]})")
      .arg(QString::fromUtf8(name), items.join(','))
      .toStdString();
}

// `count` entries; the first has no description, every logo is outside the web.
std::string entriesJson(const QString &prefix, int count) {
  QStringList items;
  for (int i = 0; i < count; ++i) {
    // For the first entry the whole key is left out, not set to an empty text. Entry 1 of "Nine"
    // reads "About Nine number 1".
    const QString description = i == 0 ? QString() : QStringLiteral(R"(,"description":"About %1 number %2")").arg(prefix).arg(i);
    // Each arg() fills the lowest placeholder left, wherever it occurs, so the order below
    // matters: prefix, number, description. With "Nine" and 3 the name is "Nine 3" and the version
    // 0.3.0.
    items << QStringLiteral(R"({"transportName":"http","transportUrl":"http://127.0.0.1:9/%1/%2/manifest.json",)"
                            R"("manifest":{"id":"org.test.%1.%2","name":"%1 %2","version":"0.%2.0","resources":["stream"],)"
                            R"("types":["movie"],"logo":"file:///tmp/logo.png"%3}})")
                 .arg(prefix)
                 .arg(i)
                 .arg(description);
  }
  return QStringLiteral(R"({"addons":[%1]})").arg(items.join(',')).toStdString();
}

// Owns the service, window and local server of a test. The screen belongs to the window once it is
// in the layout; the fixture only watches it.
class DirectoryOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    // An empty answer means the peer can run. The reason is kept instead of failing here, because
    // tests that use only the local server do not need the peer.
    const std::string why = SdkPeer::prepare();
    peerReady = why.empty();
    peerWhy = why;
    // Leftover add-ons would show as installed and break the checks that exactly one is there at
    // the end.
    for (const AddonView &a : waitFor(TavroCore::addonsList(), 20s)) {
      waitFor(AddonsOps::core().addonRemove(a.transportUrl), 20s);
    }
    AddonsOps ops = AddonsOps::core();
    // No board exists in these tests, so its refresh is replaced by nothing before the service is
    // built from these operations.
    ops.refreshBoard = [] {};
    service = std::make_unique<AddonsService>(ops);
    window = std::make_unique<QWidget>();
    // These objects have the window as parent and are deleted with it. The locale is fixed to
    // English because the tests compare whole texts.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1300, 1000);
  }
  void TearDown() override {
    // The screen goes first, as it uses the service through a plain pointer. If a test has deleted
    // it already, the QPointer is null and this does nothing.
    delete screen;
    window.reset();
    // With no page left, a last refresh is waited for before the service is destroyed.
    waitFor(service->refresh(), 20s);
  }

  // Starts from the application's operations and replaces those that would reach outside the page.
  // The returned pointer is valid until the test deletes the screen; a second screen needs the
  // first one deleted, or both would sit in the same layout.
  DirectoryScreen *open(const QString &address, const std::function<void(DirectoryScreenOps &)> &tweak = {}) {
    DirectoryScreenOps ops = DirectoryScreenOps::app();
    ops.addons = service.get();
    // Records the address and answers with a finished future, so the page carries on as if the
    // link had opened.
    ops.openLink = [this](QWidget *, const QString &url) {
      opened.append(url);
      return Future<void>::ready();
    };
    ops.snack = [this](const QString &text) { snacks.append(text); };
    ops.back = [this] { ++backs; };
    // Runs after the replacements and before the screen is built, so a test can wrap or override
    // any operation.
    if (tweak) tweak(ops);
    screen = new DirectoryScreen(address, ops);
    window->layout()->addWidget(screen);
    window->show();
    QApplication::setActiveWindow(window.get());
    return screen;
  }

  // Takes the folder part: "/dir" becomes the server's address followed by /dir/manifest.json.
  QString fixtureDirectory(const QString &path) const {
    return QString::fromStdString(fixture.url(path.toStdString() + "/manifest.json"));
  }

  bool peerReady = false;
  std::string peerWhy;
  HttpFixtureServer fixture;
  std::unique_ptr<AddonsService> service;
  std::unique_ptr<QWidget> window;
  // A QPointer becomes null when the screen is deleted, whether by a test or along with the
  // window.
  QPointer<DirectoryScreen> screen;
  QStringList opened;
  QStringList snacks;
  int backs = 0;
};

TEST_F(DirectoryOnRealCore, SdkDirectoryChipsEntriesInstallAndSetup) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  // The listed add-on is started first, because the directory is given its manifest address.
  SdkPeer listed("main");
  SdkPeer dir("directory", 0, listed.manifestUrl());
  auto *page = open(QString::fromStdString(dir.manifestUrl()));
  // The index has not arrived yet, so the title is still the fallback; the manifest's own name
  // replaces it below.
  EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Directory"));
  // isVisibleTo(page) asks whether the widget would show within the page, whatever the state of
  // the window around it.
  EXPECT_FALSE(page->spinner()->isVisibleTo(page));
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 2; }, 20s));
  EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Test Directory"));
  ASSERT_EQ(page->chips().size(), 1);
  EXPECT_EQ(page->chips()[0]->text(), QStringLiteral("All add-ons \u00B7 other"));
  EXPECT_TRUE(page->chips()[0]->isSelected());
  // Two entries are far below the nine that bring up the filter row.
  EXPECT_FALSE(page->filterRow()->isVisibleTo(page));
  // Tiles are found by the add-on's base address, not by the address of its manifest.
  const QString listedUrl = QString::fromStdString(listed.base());
  QWidget *tile = page->tileFor(listedUrl);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->findChild<ui::StyledLabel *>("entryName")->text(), QStringLiteral("Listed"));
  EXPECT_EQ(tile->findChild<ui::StyledLabel *>("entryVersion")->text(), QStringLiteral("v2.0.0"));
  EXPECT_EQ(tile->findChild<ui::StyledLabel *>("entryResources")->text(), QStringLiteral("stream"));

  // The needs-setup entry opens its page and never enters the installing set.
  QWidget *setup = page->tileFor(QStringLiteral("http://127.0.0.1:9/other"));
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(setup->findChild<QWidget *>("entrySetup"), nullptr);
  auto *configure = setup->findChild<ui::TvButton *>("entryButton");
  EXPECT_EQ(configure->text(), QStringLiteral("Configure"));
  configure->activate();
  // Checked before any event runs, so even a brief entry in the installing set would be seen.
  EXPECT_TRUE(page->installing().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
  EXPECT_EQ(opened, QStringList{QStringLiteral("http://127.0.0.1:9/other/configure")});
  EXPECT_EQ(snacks.back(), L10nX::t(page).needsConfigSnack());
  EXPECT_TRUE(configure->isEnabled());

  // Install: the tile is busy, then "Installed" after the catalogue's reload.
  auto *install = tile->findChild<ui::TvButton *>("entryButton");
  install->activate();
  // The set and the button change within activate() itself, before the core has answered; a second
  // press finds the button disabled.
  EXPECT_TRUE(page->installing().contains(listedUrl));
  EXPECT_FALSE(install->isEnabled());
  // The configure step left one snack, so the install's own is the second.
  ASSERT_TRUE(waitUntil([&] { return snacks.size() == 2; }, 20s));
  EXPECT_EQ(snacks.back(), QStringLiteral("Installed Listed"));
  EXPECT_TRUE(page->installing().isEmpty());
  // The reload may have replaced the tiles, so the tile is looked up again and the earlier tile
  // and install pointers are not used from here on.
  QWidget *after = page->tileFor(listedUrl);
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->findChild<ui::StyledLabel *>("entryInstalled"), nullptr);
  EXPECT_EQ(after->findChild<ui::TvButton *>("entryButton"), nullptr);
  // Only the listed add-on counts: the entry that needs setup was opened in a link and not
  // installed.
  EXPECT_EQ(service->addons().size(), 1);
}

TEST_F(DirectoryOnRealCore, FilterFieldFromNineLoadedEntries) {
  // The three lists lie around the limits: 8 is the most without a filter field, 9 the least with
  // one, and 500 is more than one page of tiles.
  fixture.route("GET", "/dir/manifest.json", HttpReply::json(directoryManifest({"eight", "nine", "many"})));
  fixture.route("GET", "/dir/addon_catalog/other/eight.json", HttpReply::json(entriesJson("Eight", 8)));
  fixture.route("GET", "/dir/addon_catalog/other/nine.json", HttpReply::json(entriesJson("Nine", 9)));
  fixture.route("GET", "/dir/addon_catalog/other/many.json", HttpReply::json(entriesJson("Many", 500)));
  auto *page = open(fixtureDirectory("/dir"));
  // Opening the page loads the first catalogue with no chip pressed. Both conditions are needed,
  // because the entries alone do not say that loading has ended.
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 8 && !page->loading(); }, 20s));
  EXPECT_FALSE(page->filterRow()->isVisibleTo(page));
  // A logo outside the web: the placeholder, no request.
  EXPECT_NE(page->shownTiles()[0]->findChild<QWidget *>("logoFallback"), nullptr);
  // Entry 0 carries no description, so its tile has no label for one.
  EXPECT_EQ(page->shownTiles()[0]->findChild<QWidget *>("entryDescription"), nullptr);

  page->chips()[1]->activate();
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 9 && !page->loading(); }, 20s));
  ASSERT_TRUE(page->filterRow()->isVisibleTo(page));
  // "number" is in every description but the first entry's, which has none.
  page->filterField()->setText(QStringLiteral("  NUMBER "));
  EXPECT_EQ(page->filter(), QStringLiteral("number"));
  // Nine entries less the first, which has no description and whose name lacks the word, leave 8.
  EXPECT_EQ(page->shownTiles().size(), 8);
  // Matches the name "Nine 0" alone: the descriptions have "number" between the word and the
  // digit.
  page->filterField()->setText(QStringLiteral("nine 0"));
  EXPECT_EQ(page->shownTiles().size(), 1);
  page->filterField()->setText(QStringLiteral("no such thing"));
  EXPECT_TRUE(page->shownTiles().isEmpty());
  // The row depends on how many entries are loaded, not on how many match; otherwise a filter
  // without matches would hide the field needed to change it.
  EXPECT_TRUE(page->filterRow()->isVisibleTo(page));

  // Another catalogue clears the filter and its field.
  page->chips()[0]->activate();
  // The count tells the lists apart: 8 entries mean the nine of the previous catalogue are gone.
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 8 && !page->loading(); }, 20s));
  EXPECT_TRUE(page->filter().isEmpty());
  EXPECT_TRUE(page->filterField()->text().isEmpty());
  EXPECT_EQ(page->shownTiles().size(), 8);

  page->chips()[2]->activate();
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 500 && !page->loading(); }, 30s));
  // Tiles come a page at a time, more as the view nears its end.
  EXPECT_EQ(page->shownTiles().size(), DirectoryScreen::kPageOfTiles);
  ui::ScrollView *view = page->findChild<ui::ScrollView *>("directoryScroll");
  // The end moves while the list lays out: jump to wherever it is now.
  ASSERT_TRUE(waitUntil([&] {
    view->jumpTo(view->maxExtent());
    return page->shownTiles().size() > DirectoryScreen::kPageOfTiles;
  }));
  // The filter runs over all 500 entries, including those whose tiles have not been made yet.
  page->filterField()->setText(QStringLiteral("many 49"));
  EXPECT_EQ(page->shownTiles().size(), 11);  // 49 and 490–499
  EXPECT_TRUE(page->errorLabel()->isHidden());
}

TEST_F(DirectoryOnRealCore, FailuresShowTheErrorWhichStaysAfterALaterSuccess) {
  // Three ways for an index to fail: an HTTP error, text that is not JSON, and a valid manifest
  // that offers no add-on catalogues.
  fixture.route("GET", "/down/manifest.json", HttpReply::of(500, "boom"));
  fixture.route("GET", "/garbled/manifest.json", HttpReply::json("{not json"));
  fixture.route("GET", "/plain/manifest.json", HttpReply::json(R"({"id":"x","version":"1.0.0","name":"Plain",)"
                                                               R"("resources":["stream"],"types":["movie"],"catalogs":[]})"));
  for (const char *path : {"/down", "/garbled", "/plain"}) {
    auto *page = open(fixtureDirectory(path));
    ASSERT_TRUE(waitUntil([&] { return page->errorLabel()->isVisibleTo(page); }, 20s)) << path;
    EXPECT_FALSE(page->errorLabel()->text().isEmpty());
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Directory"));
    EXPECT_TRUE(page->chips().isEmpty());
    EXPECT_FALSE(page->spinner()->isVisibleTo(page));
    // Makes room for the next address; open() would otherwise add a second screen beside this one.
    delete screen;
  }

  // A list that fails once, then answers: the chip retries, the error stays.
  int calls = 0;
  fixture.route("GET", "/flaky/manifest.json", HttpReply::json(directoryManifest({"one"}, "")));
  fixture.route("GET", "/flaky/addon_catalog/other/one.json", [&](const testing::RecordedRequest &) {
    // Only the first request fails, so pressing the chip again is what brings the entries.
    return ++calls == 1 ? HttpReply::of(500, "later") : HttpReply::json(entriesJson("Flaky", 3));
  });
  auto *page = open(fixtureDirectory("/flaky"));
  // Here the index loads and only its list fails, so the chip is there to press, unlike in the
  // loop above.
  ASSERT_TRUE(waitUntil([&] { return page->errorLabel()->isVisibleTo(page) && !page->loading(); }, 20s));
  // An empty name shows the fallback title.
  EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Directory"));
  const QString error = page->errorLabel()->text();
  EXPECT_TRUE(page->shownTiles().isEmpty());
  // The chip is the chosen one already; pressing it still starts a new load.
  page->chips()[0]->activate();
  EXPECT_TRUE(page->spinner()->isVisibleTo(page));
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 3 && !page->loading(); }, 20s));
  EXPECT_EQ(page->shownTiles().size(), 3);
  EXPECT_TRUE(page->errorLabel()->isVisibleTo(page));
  EXPECT_EQ(page->errorLabel()->text(), error);

  // An index without catalogues: no chips, no indicator, no entries.
  fixture.route("GET", "/empty/manifest.json", HttpReply::json(directoryManifest({})));
  delete screen;
  page = open(fixtureDirectory("/empty"));
  // With no catalogues there are no entries to wait for, so the wait looks at the index itself or
  // at an error.
  ASSERT_TRUE(waitUntil([&] { return page->index().has_value() || page->errorLabel()->isVisibleTo(page); }, 20s));
  EXPECT_TRUE(page->chips().isEmpty());
  EXPECT_FALSE(page->spinner()->isVisibleTo(page));
  EXPECT_TRUE(page->entries().isEmpty());
}

TEST_F(DirectoryOnRealCore, TheLastChipPressedDecidesOverlappingLoads) {
  fixture.route("GET", "/dir/manifest.json", HttpReply::json(directoryManifest({"slow", "fast"})));
  // The delay makes the first list answer long after the second, although it was asked for first.
  fixture.route("GET", "/dir/addon_catalog/other/slow.json", HttpReply::json(entriesJson("Slow", 4)).withDelay(1500ms));
  fixture.route("GET", "/dir/addon_catalog/other/fast.json", HttpReply::json(entriesJson("Fast", 2)));
  int answered = 0;
  auto *page = open(fixtureDirectory("/dir"), [&](DirectoryScreenOps &ops) {
    // The original is copied before it is replaced; the wrapper would otherwise call itself
    // without end.
    const auto list = ops.directoryList;
    ops.directoryList = [&answered, list](const QString &a, const QString &t, const QString &id) {
      Future<QList<DirectoryEntry>> out = list(a, t, id);
      // Counts an answer whether it succeeded or failed, then passes the same future on to the
      // page.
      out.then([&answered](const QList<DirectoryEntry> &) { ++answered; }, [&answered](std::exception_ptr) { ++answered; });
      return out;
    };
  });
  // Still loading means the slow list is under way, so the next press really does overlap it.
  ASSERT_TRUE(waitUntil([&] { return page->chips().size() == 2 && page->loading(); }, 20s));
  page->chips()[1]->activate();
  ASSERT_TRUE(waitUntil([&] { return answered == 2; }, 20s));
  // The counter's handler is attached before the page's own, so one more pass lets the page deal
  // with the last answer.
  QApplication::processEvents();
  EXPECT_EQ(page->chosenCatalog(), 1);
  EXPECT_FALSE(page->loading());
  // The slow list's 4 entries came last and had to be dropped: the 2 fast ones remain.
  ASSERT_EQ(page->entries().size(), 2);
  EXPECT_EQ(page->entries()[0].name, QStringLiteral("Fast 0"));
  EXPECT_TRUE(page->chips()[1]->isSelected());
  EXPECT_FALSE(page->chips()[0]->isSelected());
}

TEST_F(DirectoryOnRealCore, LeavingDuringAnInstallChangesNothing) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer listed("main", 800);
  SdkPeer dir("directory", 0, listed.manifestUrl());
  auto *page = open(QString::fromStdString(dir.manifestUrl()));
  ASSERT_TRUE(waitUntil([&] { return page->entries().size() == 2; }, 20s));
  page->tileFor(QString::fromStdString(listed.base()))->findChild<ui::TvButton *>("entryButton")->activate();
  // The install must still be running when the page is deleted, or the test would show nothing.
  ASSERT_TRUE(service->installing());
  delete screen;
  // The service owns the install, so it runs to its end without the page.
  ASSERT_TRUE(waitUntil([&] { return !service->installing(); }, 20s));
  QApplication::processEvents();
  // No snack may come from a page that is gone, while the add-on itself is installed all the same.
  EXPECT_TRUE(snacks.isEmpty());
  EXPECT_EQ(service->addons().size(), 1);
}

}  // namespace
}  // namespace tavro
