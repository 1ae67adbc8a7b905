// End to end: the board and add-on services over the real core and a real SDK
// add-on on 127.0.0.1.
#include "bridge/core_lib.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/downloads_service.h"
#include "testing/http_fixture.h"
#include "sdk_peer.h"
#include "testing/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::testing::SdkPeer;
using testing::waitFor;
using testing::waitUntil;

class ServicesOnRealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
  }
  static QTemporaryDir *dataDir_;
};

QTemporaryDir *ServicesOnRealCore::dataDir_ = nullptr;

QStringList keysOf(const QList<CatalogRow> &rows) {
  QStringList keys;
  for (const auto &r : rows) keys.append(r.key);
  return keys;
}

TEST_F(ServicesOnRealCore, BoardFollowsInstallsAndRemembersHiddenRows) {
  if (auto why = SdkPeer::prepare(); !why.empty()) GTEST_SKIP() << "SDK add-on peer unavailable: " << why;
  SdkPeer peer("main");
  SdkPeer second("streams2");

  BoardService board;
  int boardRefreshes = 0;
  AddonsOps ops = AddonsOps::core();
  ops.refreshBoard = [&] {
    ++boardRefreshes;
    board.refresh().then([] {}, [](std::exception_ptr) {});
  };
  AddonsService addons(ops);
  waitFor(addons.install(QString::fromStdString(peer.manifestUrl())));
  EXPECT_EQ(boardRefreshes, 1);
  EXPECT_TRUE(addons.loaded());

  waitFor(board.start());
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready; }, std::chrono::seconds(20)));
  const QStringList keys = keysOf(board.rows());
  ASSERT_GE(keys.size(), 2) << keys.join(",").toStdString();

  waitFor(board.setCatalogHidden(keys.front(), true));
  EXPECT_FALSE(keysOf(board.rows()).contains(keys.front()));
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready; }, std::chrono::seconds(20)));
  EXPECT_FALSE(keysOf(board.rows()).contains(keys.front()));
  EXPECT_TRUE(waitFor(board.hiddenCatalogs()).contains(keys.front()));

  // A new service over the same core still hides it.
  BoardService again;
  waitFor(again.start());
  ASSERT_TRUE(waitUntil([&] { return again.status() == BoardStatus::ready; }, std::chrono::seconds(20)));
  EXPECT_EQ(keysOf(again.rows()), keysOf(board.rows()));
  EXPECT_FALSE(keysOf(again.rows()).contains(keys.front()));

  waitFor(addons.install(QString::fromStdString(second.manifestUrl())));
  EXPECT_EQ(boardRefreshes, 2);
  EXPECT_EQ(addons.addons().size(), 2);
}

TEST_F(ServicesOnRealCore, AFinishedDownloadIsAnnouncedOnce) {
  testing::HttpFixtureServer server;
  auto reply = testing::HttpReply::of(200, std::string(4 << 20, 'x'));
  reply.delay = std::chrono::milliseconds(1500);
  server.route("GET", "/film.mp4", reply);

  DownloadsService downloads;
  QStringList notices;
  downloads.setNotifier([&](const DownloadNotice &n) { notices.append(n.name + (n.done ? " done" : " failed")); });
  waitFor(downloads.start("tt77", "tt77", "movie", QString("Film"), std::nullopt, std::nullopt, std::nullopt,
                          QString::fromStdString(server.url("/film.mp4"))));
  EXPECT_TRUE(downloads.polling());
  ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(waitUntil([&] { return !downloads.polling(); }, std::chrono::seconds(5)));
  EXPECT_EQ(notices, QStringList{"Film done"});

  // Already done at a new service's first refresh: not announced.
  DownloadsService later;
  QStringList laterNotices;
  later.setNotifier([&](const DownloadNotice &n) { laterNotices.append(n.name); });
  waitFor(later.refresh());
  EXPECT_TRUE(laterNotices.isEmpty());
  EXPECT_FALSE(later.items().isEmpty());
}

}  // namespace
}  // namespace tavro
