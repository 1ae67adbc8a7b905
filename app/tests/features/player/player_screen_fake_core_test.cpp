// The player route with an engine that never comes up (a stand-in libmpv) and
// the scriptable fake core: failures reach the banner as readable text and the
// route stays leavable.
#include "engine_test_support.h"
#include "features/player/player_error_banner.h"
#include "model/core_fake_test_support.h"
#include "player_screen_support.h"
#include "trace/trace.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::PlayerRig;
using testing::waitUntil;
using wire::Op;

// Returns once a timer started now for `span` has fired: every timer of the
// screen started earlier and due within `span` has fired before it.
void afterTimersDueWithin(std::chrono::milliseconds span) {
  bool fired = false;
  Timer marker = Timer::singleShot(span, [&fired] { fired = true; });
  ASSERT_TRUE(waitUntil([&] { return fired; }, 60s));
}

class PlayerFailures : public testing::OnFakeCore {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }
  static QString bannerText(PlayerScreen *screen) {
    auto *banner = screen->findChild<PlayerErrorBanner *>();
    return banner && banner->isVisible() ? banner->text() : QString();
  }
  static PlayArgs args() {
    PlayArgs a;
    a.url = "http://127.0.0.1:9/clip.mp4";
    a.title = "Clip";
    a.mediaType = "movie";
    return a;
  }
};

TEST_F(PlayerFailures, AnEngineThatCannotStartShowsTheBannerAndBackPops) {
  PlayerRig rig;
  PlayerScreen *screen = rig.push(args());
  ASSERT_TRUE(waitUntil([&] { return !bannerText(screen).isEmpty(); }, 10s));
  EXPECT_TRUE(bannerText(screen).contains("stub engine refuses to start")) << bannerText(screen).toStdString();
  EXPECT_FALSE(screen->inTransition());
  EXPECT_TRUE(rig.back());
  EXPECT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 10s));
}

TEST_F(PlayerFailures, AFailedTorrentStopIsShownReadablyAndRetried) {
  replyError(Op::torrentStreamStop, R"(tavro-err:{"code":"network","msg":"socket closed"})");
  PlayerRig rig;
  PlayArgs a = args();
  a.torrentSessionId = 12;  // no lease: the screen makes one over the core's stop
  PlayerScreen *screen = rig.push(a);
  ASSERT_TRUE(waitUntil([&] { return !bannerText(screen).isEmpty(); }, 10s));
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStop) == 1 && !screen->exiting(); }, 10s));
  const QString shown = bannerText(screen);
  EXPECT_FALSE(shown.contains("tavro-err")) << shown.toStdString();
  EXPECT_EQ(shown, friendlyError(screen, std::make_exception_ptr(std::runtime_error(
                                             R"(tavro-err:{"code":"network","msg":"socket closed"})"))));
  EXPECT_EQ(rig.router.rootDepth(), 2);
  // Unscripted, the next stop succeeds.
  EXPECT_TRUE(rig.back());
  ASSERT_TRUE(waitUntil([&] { return rig.router.rootDepth() == 1; }, 10s));
  EXPECT_EQ(callsOf(Op::torrentStreamStop), 2);
}


TEST_F(PlayerFailures, SwarmPollingOnlyForTorrentsAndOneAtATime) {
  {
    const qsizetype lines = Trace::local().size();
    PlayerRig rig;
    PlayerScreen *screen = rig.push(args());
    // Polling would start right after the screen logs its opening.
    ASSERT_TRUE(waitUntil([&] { return !Trace::local().mid(lines).filter("open videoId=").isEmpty(); }, 10s));
    afterTimersDueWithin(1500ms);
    EXPECT_EQ(callsOf(Op::torrentStreamStatus), 0);
    EXPECT_TRUE(screen->swarmStatus().is_null());
  }
  fake.hold(Op::torrentStreamStatus);
  PlayerRig rig;
  PlayArgs a = args();
  a.torrentSessionId = 4;
  PlayerScreen *screen = rig.push(a);
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::torrentStreamStatus) == 1; }, 10s));
  // Two more ticks come while the first status is held: neither asks again.
  afterTimersDueWithin(2500ms);
  EXPECT_EQ(callsOf(Op::torrentStreamStatus), 1);
  // A reply that is not an object keeps the last (empty) status.
  fake.post(fake.callPort(lastCallOf(Op::torrentStreamStatus)), testing::okString("[1]"));
  replyText(Op::torrentStreamStatus, R"({"peers":3,"downloadMbps":1.5})");
  replyText(Op::torrentStreamObserve, R"({"phase":"steady"})");
  // The engine here never answers its reads: they give up after a while.
  EXPECT_TRUE(waitUntil([&] { return screen->swarmStatus().is_object(); }, 20s));
  EXPECT_EQ(screen->swarmStatus().value("peers", 0), 3);
  EXPECT_EQ(screen->swarmStatus()["playback"].value("phase", ""), "steady");
}

}  // namespace
}  // namespace tavro
