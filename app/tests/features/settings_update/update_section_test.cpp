// The about section's update block over a real update service on the real
// core, its feed on a loopback server: the status rules in order, the switch,
// Check now while a check runs, the Download link, and the Store package.
#include "bridge/core_lib.h"
#include "features/settings_update/update_section.h"
#include "model/core_native.h"
#include "services/update_service.h"
#include "settings_rig.h"
#include "testing/http_fixture.h"
#include "ui/theme/styled_text.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::HttpReply;
using testing::SettingsRig;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Build 120 is newer than the 100 that open() gives the service, so this reply counts as an offer.
const std::string kOffer =
    R"({"version":"1.2.0","build":120,"url":"https://get.example.test/tavro-1.2.0.exe","kind":"stable"})";

// The feed server, the core and its data directory are shared by the suite; each test builds its
// own service and page. Checks are started by the test or through the block's controls and
// answered over real HTTP.
class UpdateBlockOnRealCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server has to exist first, since its address goes into the environment before any
    // service is made.
    feed_ = new testing::HttpFixtureServer();
    qputenv("TAVRO_UPDATE_URL", QByteArray::fromStdString(feed_->url("/feed.json")));
    qputenv("TAVRO_CORE_LIB_DIR", TAVRO_REAL_CORE_DIR);
    waitFor(CoreLib::instance().init());
    dataDir_ = new QTemporaryDir();
    waitFor(bridge::initCore(dataDir_->path()));
  }
  static void TearDownTestSuite() {
    delete dataDir_;
    dataDir_ = nullptr;
    delete feed_;
    feed_ = nullptr;
  }
  // Tests replace the feed's reply and turn the switch off, and both would carry over through the
  // shared server and core. Each test therefore starts with the offer and with checks on.
  void SetUp() override {
    feed().route("GET", "/feed.json", HttpReply::json(kOffer));
    waitFor(TavroCore::settingsSet("update.check", "1"));
  }
  void TearDown() override {
    // The section holds a bare pointer to the service, so the page must be gone before the service
    // is.
    rig.reset();
    service.reset();
  }

  static testing::HttpFixtureServer &feed() { return *feed_; }
  // Requests add up over the whole suite because the server is shared. Callers compare with an
  // earlier count and not with a fixed number.
  static int feedRequests() {
    int n = 0;
    for (const auto &request : feed().requests()) n += request.path() == "/feed.json" ? 1 : 0;
    return n;
  }

  // The page with the block, over a service of build 100 whose own timer never fires in a test.
  void open(bool storePackage = false) {
    UpdateOps ops = UpdateOps::core();
    // The only call replaced; the rest of the service runs on the real core.
    ops.buildNumber = [] { return qint64(100); };
    service = std::make_unique<UpdateService>(ops, std::chrono::hours(1), std::chrono::hours(24));
    waitFor(service->start());
    rig = std::make_unique<SettingsRig>([this, storePackage](SettingsScreenOps &ops) {
      ops.storePackage = [storePackage] { return storePackage; };
      ops.blocks[SettingsSlot::Update] = [this](SettingsScreen &) {
        // Runs only if the page asks for the block; otherwise section stays null. The opener
        // records the address, so no browser is started.
        section = new UpdateSection(service.get(), [this](QWidget *, const QString &url) { opened.append(url); });
        return section;
      };
    });
  }
  // A hidden text reads as empty, so an old text left in a hidden label doesn't count as a status.
  QString status() const { return section->statusText()->isVisible() ? section->statusText()->text() : QString(); }

  static QTemporaryDir *dataDir_;
  static testing::HttpFixtureServer *feed_;
  std::unique_ptr<UpdateService> service;
  std::unique_ptr<SettingsRig> rig;
  UpdateSection *section = nullptr;
  QStringList opened;
};
QTemporaryDir *UpdateBlockOnRealCore::dataDir_ = nullptr;
testing::HttpFixtureServer *UpdateBlockOnRealCore::feed_ = nullptr;

TEST_F(UpdateBlockOnRealCore, TheStatusFollowsTheRulesInOrder) {
  open();
  // No check has succeeded yet: no text, Check now only.
  EXPECT_TRUE(section->statusRow()->isVisible());
  EXPECT_EQ(status(), QString());
  EXPECT_FALSE(section->downloadButton()->isVisible());
  EXPECT_TRUE(section->checkNowButton()->isVisible());

  // Checking.
  feed().route("GET", "/feed.json", HttpReply::json(kOffer).withDelay(600ms));
  // The future is kept and not awaited at once: the 600 ms delay leaves the check running while
  // the next two lines look at the block.
  Future<void> check = service->checkNow();
  EXPECT_EQ(status(), "Checking for updates\u2026");
  EXPECT_FALSE(section->checkNowButton()->isEnabled());
  waitFor(check, 30s);
  // An offer, in the accent colour, with its download.
  EXPECT_EQ(status(), "Tavro 1.2.0 is available");
  EXPECT_TRUE(section->downloadButton()->isVisible());
  EXPECT_TRUE(section->checkNowButton()->isEnabled());

  // A failure after the offer still shows the offer.
  feed().route("GET", "/feed.json", HttpReply::of(500));
  // The wait ends normally even though the feed answers 500; the failure is read from failed().
  waitFor(service->checkNow(), 30s);
  EXPECT_TRUE(service->failed());
  EXPECT_EQ(status(), "Tavro 1.2.0 is available");

  // Nothing newer: up to date.
  feed().route("GET", "/feed.json",
               HttpReply::json(R"({"version":"1.0.0","build":100,"url":"https://get.example.test/a.exe"})"));
  waitFor(service->checkNow(), 30s);
  // Build 100 equals the running build, so it is no offer. A successful check also clears the
  // earlier offer of 120, which the failure before it had left standing.
  EXPECT_EQ(status(), "Tavro is up to date");
  EXPECT_FALSE(section->downloadButton()->isVisible());
}

TEST_F(UpdateBlockOnRealCore, AFailureWithNothingFoundSaysSo) {
  // Set before the page opens, so no earlier offer exists that could take precedence over the
  // failure text.
  feed().route("GET", "/feed.json", HttpReply::of(503));
  open();
  waitFor(service->checkNow(), 30s);
  EXPECT_EQ(status(), "Couldn't check for updates");
  EXPECT_FALSE(section->downloadButton()->isVisible());
}

TEST_F(UpdateBlockOnRealCore, TheSwitchHidesTheRowStoresTheFlagAndChecksWhenTurnedOn) {
  open();
  EXPECT_TRUE(section->switchRow()->isOn());
  section->switchRow()->activate();
  // The flag is stored asynchronously, so the test reads it back from the core until it is "0".
  ASSERT_TRUE(waitUntil([&] { return waitFor(TavroCore::settingsGet("update.check")) == QString("0"); }));
  EXPECT_FALSE(section->statusRow()->isVisible());
  EXPECT_TRUE(section->switchRow()->isVisible());
  EXPECT_FALSE(section->switchRow()->isOn());
  const int before = feedRequests();
  section->switchRow()->activate();
  // Turning the switch on must start a check by itself, without Check now. With 3 requests so far,
  // the count has to reach 4.
  ASSERT_TRUE(waitUntil([&] { return feedRequests() == before + 1; }, 30s));
  EXPECT_EQ(waitFor(TavroCore::settingsGet("update.check")), QString("1"));
  EXPECT_TRUE(section->statusRow()->isVisible());
}

TEST_F(UpdateBlockOnRealCore, TwoPressesOfCheckNowMakeOneRequest) {
  // The delay keeps the first check running when the second press comes.
  feed().route("GET", "/feed.json", HttpReply::json(kOffer).withDelay(500ms));
  open();
  const int before = feedRequests();
  section->checkNowButton()->activate();
  section->checkNowButton()->activate();
  // Waits for the offer as well as for the end of checking, so the count below is taken after a
  // completed check.
  ASSERT_TRUE(waitUntil([&] { return !service->checking() && service->available().has_value(); }, 30s));
  EXPECT_EQ(feedRequests(), before + 1);
}

TEST_F(UpdateBlockOnRealCore, DownloadHandsTheOffersAddressToTheOpener) {
  open();
  waitFor(service->checkNow(), 30s);
  ASSERT_TRUE(section->downloadButton()->isVisible());
  section->downloadButton()->activate();
  EXPECT_EQ(opened, QStringList({"https://get.example.test/tavro-1.2.0.exe"}));
}

TEST_F(UpdateBlockOnRealCore, AStorePackageHasNoUpdateBlock) {
  open(true);
  // Null from its initialiser: the page never called the function that builds the block.
  EXPECT_EQ(section, nullptr);
  EXPECT_FALSE(rig->screen->slot(SettingsSlot::Update)->isVisible());
}

TEST_F(UpdateBlockOnRealCore, TextsFollowTheLanguage) {
  open();
  EXPECT_EQ(section->switchRow()->title(), "Check for updates");
  waitFor(rig->settings->setLocale("de"));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  // Asks only that the title changed, so rewording the German text doesn't break the test.
  EXPECT_NE(section->switchRow()->title(), "Check for updates");
  EXPECT_FALSE(section->checkNowButton()->text().isEmpty());
}

}  // namespace
}  // namespace tavro
