// The sync and update services over the real core: a second device (a core in
// this process) and the real relay on 127.0.0.1 for sync, a loopback feed for
// updates.
#include "bridge/core_lib.h"
#include "model/core_native.h"
#include "services/library_service.h"
#include "services/services.h"
#include "services/sync_service.h"
#include "services/update_service.h"
#include "sync_test_support.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using tavro::testing::waitFor;
using tavro::testing::waitUntil;

class SyncAndUpdateOnRealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Both devices sync by hand.
    qputenv("TAVRO_SYNC_PULL_SECS", "3600");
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

QTemporaryDir *SyncAndUpdateOnRealCore::dataDir_ = nullptr;

TEST_F(SyncAndUpdateOnRealCore, ATitleAddedOnTheOtherDeviceReachesTheLibrary) {
  testing::Relay relay;
  testing::Device other;
  const std::string code = other.h.call<testing::Op::syncGenerateCode>().expectOk().string();
  other.configure(relay.url() + "/", code);

  // The client joins the household through its own core.
  waitFor(TavroCore::syncConfigure(QString::fromStdString(relay.url() + "/"), QString::fromStdString(code),
                                   QStringLiteral("merge")),
          30s);
  LibraryService &library = Services::library();
  waitFor(library.refresh(), 30s);
  EXPECT_FALSE(library.contains(QStringLiteral("tt0101"), QStringLiteral("movie")));

  SyncService sync;
  sync.start();
  ASSERT_TRUE(sync.listening());
  other.addTitle("tt0101", "Synced film");
  other.syncNow();

  const SyncSummary summary = waitFor(sync.syncNow(), 30s);
  EXPECT_GE(summary.pulled, 1);
  // The core's event reloads the library without anyone asking.
  ASSERT_TRUE(waitUntil([&] { return library.contains(QStringLiteral("tt0101"), QStringLiteral("movie")); }, 30s));
  EXPECT_GE(sync.lastRevision(), 0);
  ASSERT_TRUE(waitUntil([&] { return !sync.reloading(); }, 30s));

  // And back: what the client adds reaches the other device.
  waitFor(library.add(QStringLiteral("tt0202"), QStringLiteral("movie"), QStringLiteral("Added here"), std::nullopt),
          30s);
  waitFor(sync.syncNow(), 30s);
  other.syncNow();
  EXPECT_EQ(other.titles().count("tt0202"), 1u);
}

TEST_F(SyncAndUpdateOnRealCore, AnOfferOfTheFeedShowsUntilDismissed) {
  testing::HttpFixtureServer feed;
  feed.route("GET", "/feed.json",
             testing::HttpReply::json(R"({"version":"1.4.0","build":120,)"
                                      R"("url":"https://get.example/tavro-1.4.0.exe","kind":"stable"})"));
  qputenv("TAVRO_UPDATE_URL", QByteArray::fromStdString(feed.url("/feed.json")));
  UpdateOps ops = UpdateOps::core();
  ops.buildNumber = [] { return qint64(119); };

  UpdateService updates(ops);
  waitFor(updates.start(), 30s);
  waitFor(updates.checkNow(), 30s);
  ASSERT_TRUE(updates.offer().has_value());
  EXPECT_EQ(updates.offer()->build, 120);
  EXPECT_EQ(updates.offer()->version, QStringLiteral("1.4.0"));
  EXPECT_EQ(updates.offer()->url, QStringLiteral("https://get.example/tavro-1.4.0.exe"));
  EXPECT_FALSE(updates.failed());
  waitFor(updates.dismiss(), 30s);
  EXPECT_FALSE(updates.offer().has_value());

  // The dismissal is the core's setting: a new service reads it back.
  UpdateService again(ops);
  waitFor(again.start(), 30s);
  waitFor(again.checkNow(), 30s);
  EXPECT_TRUE(again.available().has_value());
  EXPECT_FALSE(again.offer().has_value());
  EXPECT_EQ(again.dismissedBuild(), 120);

  // A newer build is offered again; a feed that fails leaves no offer.
  feed.route("GET", "/feed.json",
             testing::HttpReply::json(R"({"version":"1.5.0","build":130,"url":"https://get.example/tavro-1.5.0.exe"})"));
  waitFor(again.checkNow(), 30s);
  ASSERT_TRUE(again.offer().has_value());
  EXPECT_EQ(again.offer()->build, 130);
  feed.route("GET", "/feed.json", testing::HttpReply::of(500));
  waitFor(again.checkNow(), 30s);
  EXPECT_TRUE(again.failed());
  qputenv("TAVRO_UPDATE_URL", "");
}

}  // namespace
}  // namespace tavro
