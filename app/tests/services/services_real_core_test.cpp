// End to end: the board and add-on services over the real core and a real SDK
// add-on on 127.0.0.1.
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "async/timer.h"
#include "model/core_native.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/downloads_service.h"
#include "services/remote_client.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"
#include "model/errors.h"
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

// The core is initialised once for the suite, so the tests share one data directory, and what one
// installs or downloads is still there for the next.
class ServicesOnRealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to be set before init() loads the core library.
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the directory from disk.
    delete dataDir_;
    dataDir_ = nullptr;
  }
  // Static because the suite set-up runs before a fixture object exists.
  static QTemporaryDir *dataDir_;
};

QTemporaryDir *ServicesOnRealCore::dataDir_ = nullptr;

QStringList keysOf(const QList<CatalogRow> &rows) {
  QStringList keys;
  for (const auto &r : rows) keys.append(r.key);
  return keys;
}

TEST_F(ServicesOnRealCore, BoardFollowsInstallsAndRemembersHiddenRows) {
  // An empty text means the peer can run; otherwise it holds the reason it cannot.
  const std::string why = SdkPeer::prepare();
  TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);
  SdkPeer peer("main");
  SdkPeer second("streams2");

  BoardService board;
  int boardRefreshes = 0;
  AddonsOps ops = AddonsOps::core();
  // Replaces the core's hook with one that counts and then refreshes this board. It holds the
  // board by reference, so the board is declared before the add-on service. The empty handlers let
  // the refresh run on its own without its failure disturbing the install.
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
  // With two rows or more, hiding one still leaves something on the board.
  ASSERT_GE(keys.size(), 2) << keys.join(",").toStdString();

  // The row must be gone as soon as the call completes, and still be gone when the board is ready
  // again, so a reload cannot bring it back.
  waitFor(board.setCatalogHidden(keys.front(), true));
  EXPECT_FALSE(keysOf(board.rows()).contains(keys.front()));
  ASSERT_TRUE(waitUntil([&] { return board.status() == BoardStatus::ready; }, std::chrono::seconds(20)));
  EXPECT_FALSE(keysOf(board.rows()).contains(keys.front()));
  EXPECT_TRUE(waitFor(board.hiddenCatalogs()).contains(keys.front()));

  // A new service over the same core still hides it.
  BoardService again;
  waitFor(again.start());
  ASSERT_TRUE(waitUntil([&] { return again.status() == BoardStatus::ready; }, std::chrono::seconds(20)));
  // Equal keys show that the order and the remaining rows survive too, not only the hidden one.
  EXPECT_EQ(keysOf(again.rows()), keysOf(board.rows()));
  EXPECT_FALSE(keysOf(again.rows()).contains(keys.front()));

  waitFor(addons.install(QString::fromStdString(second.manifestUrl())));
  EXPECT_EQ(boardRefreshes, 2);
  EXPECT_EQ(addons.addons().size(), 2);
}

TEST_F(ServicesOnRealCore, AFinishedDownloadIsAnnouncedOnce) {
  testing::HttpFixtureServer server;
  // The body is 4 MiB (4 << 20 bytes). Together with the delay it keeps the download unfinished
  // while polling is checked below.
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
  // Polling has to stop by itself once no download is active.
  ASSERT_TRUE(waitUntil([&] { return !downloads.polling(); }, std::chrono::seconds(5)));
  EXPECT_EQ(notices, QStringList{"Film done"});

  // Already done at a new service's first refresh: not announced.
  DownloadsService later;
  QStringList laterNotices;
  later.setNotifier([&](const DownloadNotice &n) { laterNotices.append(n.name); });
  waitFor(later.refresh());
  EXPECT_TRUE(laterNotices.isEmpty());
  // Shows that the finished download was seen, so the missing notice is not due to an empty list.
  EXPECT_FALSE(later.items().isEmpty());
}

TEST_F(ServicesOnRealCore, RemoteControlPairsByPinAndCarriesCommandsAndState) {
  // Loopback only: no broadcast, no LAN address.
  qputenv("TAVRO_REMOTE_BIND", "127.0.0.1");
  // Port 0 lets the system pick a free port; the test reads the real one from info() after the
  // start.
  qputenv("TAVRO_REMOTE_PORT", "0");
  qputenv("TAVRO_REMOTE_DISCOVERY_PORT", "0");
  qputenv("TAVRO_REMOTE_DISCOVERY_TARGETS", "");
  RemoteHostService host;
  waitFor(host.start("Test host"), std::chrono::seconds(20));
  ASSERT_TRUE(host.info().running);
  const QString pin = host.info().pin;
  const qint64 port = host.info().port;
  ASSERT_EQ(pin.size(), 6);
  QList<json::Json> commands;
  host.commands().listen([&](const json::Json &c) { commands.append(c); });

  RemoteClientLifecycle refused(TavroCore::remoteClientApi());
  QString wrong = pin;
  // Changes just the first digit, with 9 wrapping to 0: "412345" becomes "512345" and "912345"
  // becomes "012345". The result is always a different pin of the same length.
  wrong[0] = wrong[0] == QChar('9') ? QChar('0') : QChar(wrong[0].unicode() + 1);
  bool wrongPin = false;
  try {
    waitFor(refused.connect("127.0.0.1", wrong, port), std::chrono::seconds(20));
  } catch (const WrongPinException &) {
    wrongPin = true;
  }
  EXPECT_TRUE(wrongPin);
  // The refused client is released before a second one pairs with the same host.
  refused.dispose();

  RemoteClientLifecycle client(TavroCore::remoteClientApi());
  // The earlier refusal must not stop the right pin from being accepted.
  waitFor(client.connect("127.0.0.1", pin, port), std::chrono::seconds(20));
  ASSERT_TRUE(client.connected());
  waitFor(client.send(remoteToggleCommand()));
  ASSERT_TRUE(waitUntil([&] { return !commands.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(commands.front()["cmd"], "toggle");
  // The player sends its state every second; here every 100 ms.
  Timer broadcast = Timer::periodic(std::chrono::milliseconds(100),
                                    [&] { host.broadcastState(remoteState(QString("Film"), true, 5, 10)); });
  // Until the first state arrives there is no title, so value() falls back to an empty JSON value
  // instead of failing. Repeated broadcasts mean that a state sent too early does no harm.
  ASSERT_TRUE(waitUntil(
      [&] { return client.connection() && client.connection()->state().value("title", json::Json()) == "Film"; },
      std::chrono::seconds(20)));
  // The timer's callback uses the host, so it is stopped before the client and host are shut down.
  broadcast.cancel();
  client.dispose();
  waitFor(host.stop(), std::chrono::seconds(20));
  EXPECT_FALSE(host.info().running);
}

}  // namespace
}  // namespace tavro
