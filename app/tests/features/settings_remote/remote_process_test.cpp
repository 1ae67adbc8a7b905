// The client as a process under Xvfb with a second core hosting remote control
// on 127.0.0.1 in the test: Settings → "Allow remote control" shows the PIN,
// "Control another device" finds the host, pairs by its PIN typed on the keys,
// shows what it plays and sends it play/pause by the keys and Stop by the
// mouse; going back disconnects. Walked in en, de and ja; screenshots stay in the build folder.
#include "app_process.h"
#include "core_harness.h"
#include "process_helpers.h"
#include "remote/remote_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavro {
namespace {

using testing::AppProcess;
using testing::storeSetting;
using testing::Xvfb;
using testing::xdotool;
using testing::shot;
using testing::keys;
using testing::repeat;
using testing::settle;
using testing::startOn;
using testing::openSettingsByKeys;
using Op = core::Op;

// Where the connected card's Stop button sits on the 1920 × 1080 screen.
const QString kStopX = QStringLiteral("1050");
const QString kStopY = QStringLiteral("400");

TEST(RemoteProcess, HostAndDriveAnotherDeviceByKeysAndMouse) {
  ::tavro::testing::CoreHarness host;
  host.initCore();
  const core::Json info = host.call<Op::remoteStart>(std::string("Den")).json();
  const std::string pin = info.at("pin");
  const uint16_t discovery = host.core().service<remote::RemoteService>().discoveryPort();
  ASSERT_NE(discovery, 0);
  Xvfb x;
  ASSERT_TRUE(x.ok());
  QTemporaryDir home;
  // From the chosen chip left to the first of its row, then down past the sync block to "Allow remote control".
  const struct {
    const char *locale;
    int lefts;
    int downs;
  } runs[] = {{"en", 1, 4}, {"de", 4, 4}, {"ja", 11, 3}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.locale);
    const QString name = QString::fromLatin1(run.locale);
    const QString profile = QDir(home.path()).canonicalPath() + "/profile-" + name;
    if (name != "en") {
      AppProcess first(home.path(), x.display());
      ASSERT_TRUE(startOn(first, x, profile)) << first.errText().toStdString();
      first.terminate();
      first.waitForExit();
      ASSERT_TRUE(storeSetting(profile + "/data/tavro.db", "ui.locale", run.locale));
    }
    AppProcess app(home.path(), x.display());
    app.setEnv("TAVRO_REMOTE_DISCOVERY_TARGETS", QStringLiteral("127.0.0.1:%1").arg(discovery));
    ASSERT_TRUE(startOn(app, x, profile)) << app.errText().toStdString();
    ASSERT_TRUE(openSettingsByKeys(app, x)) << app.errText().toStdString();
    ASSERT_TRUE(keys(x, repeat("Left", run.lefts)));
    ASSERT_TRUE(keys(x, repeat("Down", run.downs)));
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 1500);
    EXPECT_TRUE(x.screenshot(shot("remote-1-hosting-" + name)));

    // Focus moved to "Refresh pairing code"; two to the right is "Control another device".
    ASSERT_TRUE(keys(x, {"Right", "Right", "Return"}));
    ASSERT_TRUE(app.waitForLine("remote: scan found", 20000)) << app.errText().toStdString();
    settle(app, 800);
    EXPECT_TRUE(x.screenshot(shot("remote-2-devices-" + name)));
    // The first device has focus once the scan is in.
    ASSERT_TRUE(keys(x, {"Return"}));
    settle(app, 800);
    ASSERT_TRUE(xdotool(x, {"type", "--delay", "60", QString::fromStdString(pin)}));
    settle(app, 300);
    EXPECT_TRUE(x.screenshot(shot("remote-3-pin-" + name)));
    ASSERT_TRUE(keys(x, {"Return"}));
    ASSERT_TRUE(app.waitForLine("remote: paired", 20000)) << app.errText().toStdString();
    host.call<Op::remoteBroadcast>(std::string(R"({"title":"Clip","playing":true,"position":754,"duration":5400})"))
        .expectOk();
    settle(app, 1200);
    EXPECT_TRUE(x.screenshot(shot("remote-4-connected-" + name)));
    // Keys: play/pause has focus.
    ASSERT_TRUE(keys(x, {"Return"}));
    EXPECT_TRUE(app.waitForLine(R"(remote: sent {"cmd":"toggle"})", 10000)) << app.errText().toStdString();
    // The mouse: Stop.
    ASSERT_TRUE(xdotool(x, {"mousemove", kStopX, kStopY, "click", "1"}));
    EXPECT_TRUE(app.waitForLine(R"(remote: sent {"cmd":"stop"})", 10000)) << app.errText().toStdString();
    settle(app, 400);
    EXPECT_TRUE(x.screenshot(shot("remote-5-stop-" + name)));
    // Back leaves the page, which disconnects.
    ASSERT_TRUE(keys(x, {"XF86Back"}));
    bool left = false;
    for (int i = 0; i < 100 && !left; ++i) {
      left = host.call<Op::remoteInfo>().json().at("clients") == 0;
      if (!left) QThread::msleep(100);
    }
    EXPECT_TRUE(left);
    settle(app, 800);
    EXPECT_TRUE(x.screenshot(shot("remote-6-back-" + name)));
    EXPECT_TRUE(app.running()) << app.errText().toStdString();
    app.terminate();
    app.waitForExit();
  }
  host.shutdown();
}

}  // namespace
}  // namespace tavro
