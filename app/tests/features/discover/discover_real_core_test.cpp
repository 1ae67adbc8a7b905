// The discover page over the real core and three SDK add-ons: two catalogues of
// 300 titles with ratings, years and mixed-case genres that share half their
// titles, and one that answers its first page to every skip. The peers' own
// logs show what reached them.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/genre_chip.h"
#include "features/discover/discover_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "sdk_peer.h"
#include "services/addons_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"

#include <QApplication>
#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

struct Served {
  QString path;
  qint64 start = 0;
  qint64 end = 0;
};

// The catalogue requests a peer served, from its own log.
std::vector<Served> servedBy(const SdkPeer &peer) {
  QNetworkAccessManager network;
  QNetworkReply *reply =
      network.get(QNetworkRequest(QUrl(QString::fromStdString(peer.base() + "/stats.json"))));
  waitUntil([reply] { return reply->isFinished(); }, 10s);
  const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).object().value("catalog").toArray();
  reply->deleteLater();
  std::vector<Served> out;
  for (const QJsonValue &value : list) {
    const QJsonObject entry = value.toObject();
    out.push_back(Served{entry.value("path").toString(), qint64(entry.value("start").toDouble()),
                         qint64(entry.value("end").toDouble())});
  }
  return out;
}

// The most requests that were open at one moment.
int mostAtOnce(const std::vector<Served> &served) {
  std::vector<std::pair<qint64, int>> edges;
  for (const Served &s : served) {
    edges.emplace_back(s.start, +1);
    // An end at the same millisecond as a start counts first: that request was done.
    edges.emplace_back(s.end, -1);
  }
  std::sort(edges.begin(), edges.end());
  int open = 0;
  int most = 0;
  for (const auto &[time, step] : edges) {
    open += step;
    most = std::max(most, open);
  }
  return most;
}

class DiscoverOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    const std::string why = SdkPeer::prepare();
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
    for (const AddonView &addon : waitFor(TavroCore::addonsList())) waitFor(bridge::addonRemove(addon.transportUrl));
    // Artwork stays on loopback.
    qputenv("PEER_ARTWORK_BASE", QByteArray::fromStdString(fixture.url("/art")));
    library = std::make_unique<LibraryService>();
    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1400, 900);
  }
  void TearDown() override {
    delete screen;
    window.reset();
    for (const char *name : {"PEER_ARTWORK_BASE", "PEER_IGNORE_SKIP", "PEER_NAME", "PEER_OFFSET"}) qunsetenv(name);
    if (library) waitFor(library->refresh(), 20s);
  }

  std::unique_ptr<SdkPeer> peer(const char *name, int offset, bool ignoreSkip = false) {
    qputenv("PEER_NAME", name);
    qputenv("PEER_OFFSET", QByteArray::number(offset));
    if (ignoreSkip) qputenv("PEER_IGNORE_SKIP", "1");
    auto started = std::make_unique<SdkPeer>("many", 60);
    qunsetenv("PEER_IGNORE_SKIP");
    waitFor(TavroCore::addonInstall(QString::fromStdString(started->manifestUrl())), 20s);
    return started;
  }

  DiscoverScreen *open() {
    waitFor(Services::addons().refresh(), 20s);
    DiscoverOps ops = DiscoverOps::core();
    const CatalogPageSource core = ops.page;
    ops.page = [this, core](const CatalogPageRequest &request) {
      ++asked;
      return core(request);
    };
    ops.push = [](const QString &) {};
    ops.library = library.get();
    ops.settingsSet = [](const QString &, const QString &) { return Future<void>::ready(); };
    screen = new DiscoverScreen(ops);
    window->layout()->addWidget(screen);
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    return screen;
  }

  // Scrolled to the end as the user would, until paging of this restart ends.
  bool pageToTheEnd() {
    return waitUntil(
        [&] {
          screen->scrollView()->jumpTo(screen->scrollView()->maxExtent());
          return screen->pager()->exhausted() && !screen->pager()->loading();
        },
        60s);
  }

  HttpFixtureServer fixture;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  QPointer<DiscoverScreen> screen;
  int asked = 0;
};

TEST_F(DiscoverOnRealCore, ThreeAddOnsArePagedWithinTheBudgetsAndTheirSharedTitlesShowOnce) {
  auto first = peer("first", 0);
  auto second = peer("second", 150);
  auto same = peer("same", 1000, true);
  DiscoverScreen *page = open();
  ASSERT_TRUE(waitUntil([&] { return page->pager()->cursors().size() == 3; }, 30s));
  ASSERT_TRUE(pageToTheEnd());

  const std::vector<Served> a = servedBy(*first);
  const std::vector<Served> b = servedBy(*second);
  const std::vector<Served> c = servedBy(*same);
  std::vector<Served> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(asked, 30);
  EXPECT_LE(all.size(), 30u);
  EXPECT_LE(mostAtOnce(all), 3);
  // Three catalogues: ten pages each at most; the one that ignores skip stops there.
  EXPECT_LE(a.size(), 10u);
  EXPECT_LE(b.size(), 10u);
  EXPECT_LE(c.size(), 10u);
  EXPECT_EQ(page->pager()->cursors()[2]->pages, 10);
  EXPECT_EQ(page->pager()->cursors()[2]->skip, 200u);

  // Each title once, although the first two share 150 and the third repeats itself.
  QStringList seen;
  for (const MetaPreview &item : page->grid()->items()) seen.append(item.id);
  EXPECT_EQ(seen.size(), QSet<QString>(seen.begin(), seen.end()).size());
  // Ten pages of 20 from each of the first two less the 50 they share, and the third's 20.
  EXPECT_EQ(page->grid()->itemCount(), 200 + 200 - 50 + 20);

  // One genre, chosen as the chips write it, is sent as each catalogue writes it.
  catalog::GenreChip *drama = nullptr;
  for (catalog::GenreChip *chip : page->genreChips()) {
    if (chip->text().compare("drama", Qt::CaseInsensitive) == 0) drama = chip;
  }
  ASSERT_NE(drama, nullptr);
  EXPECT_EQ(drama->text(), "drama");
  asked = 0;
  drama->activate();
  ASSERT_TRUE(pageToTheEnd());
  EXPECT_LE(asked, 30);
  const std::vector<Served> after = servedBy(*first);
  ASSERT_GT(after.size(), a.size());
  EXPECT_TRUE(after.back().path.contains("genre=drama")) << after.back().path.toStdString();
  for (const MetaPreview &item : page->grid()->items()) {
    const bool carries = std::any_of(item.genres.begin(), item.genres.end(),
                                     [](const QString &g) { return g.compare("drama", Qt::CaseInsensitive) == 0; });
    EXPECT_TRUE(carries) << item.id.toStdString();
  }
}

TEST_F(DiscoverOnRealCore, ASortedViewCollectsThenShowsAndNothingPassingShowsTheNoMatchText) {
  auto first = peer("first", 0);
  auto second = peer("second", 150);
  auto third = peer("third", 300);
  waitFor(TavroCore::settingsSet("discover.sort", "rating"));
  DiscoverScreen *page = open();
  // Three batches come without scrolling; then the sorted view shows at once.
  ASSERT_TRUE(waitUntil([&] { return page->grid()->itemCount() > 0; }, 30s));
  EXPECT_EQ(page->pager()->sort(), DiscoverSort::Rating);
  EXPECT_EQ(page->pager()->batches(), 3);
  QStringList shown;
  for (const MetaPreview &item : page->grid()->items()) shown.append(item.id);
  QStringList sorted;
  for (const MetaPreview &item : sortPreviews(page->pager()->collected(), DiscoverSort::Rating)) sorted.append(item.id);
  EXPECT_EQ(shown, sorted);
  // One catalogue per add-on: never two of its pages at once.
  EXPECT_EQ(mostAtOnce(servedBy(*first)), 1);

  // A lower year bound above the upper one: paging runs to its end, then the text.
  page->pager()->setYearFrom(2010);
  page->pager()->setYearTo(2000);
  ASSERT_TRUE(pageToTheEnd());
  ASSERT_NE(page->noMatches(), nullptr);
  EXPECT_EQ(page->grid()->itemCount(), 0);
  EXPECT_EQ(page->loadingRow(), nullptr);
  waitFor(TavroCore::settingsSet("discover.sort", "curated"));
}

}  // namespace
}  // namespace tavro
