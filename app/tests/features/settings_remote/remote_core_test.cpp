// End to end: the remote-control page over the client's real core finds a
// second core instance hosting on 127.0.0.1 (discovery aimed at its loopback
// port only), pairs with its PIN, follows its state and drives it; the host
// receives each command in order.
#include "features/settings_remote/remote_screen.h"
#include "l10n/l10n.h"
#include "remote_host.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavro {
namespace {

using tavro::testing::waitFor;
using tavro::testing::waitUntil;
using Op = core::Op;

class RemoteRealCores : public testing::RealCoreBesideHost {};

TEST_F(RemoteRealCores, DiscoverPairFollowAndDriveTheHost) {
  testing::LoopbackRemoteHost den("Den");
  ::tavro::testing::CoreHarness &host = den.core;
  const std::string &pin = den.pin;
  const qint64 port = den.port;
  auto commands = host.stream<Op::remoteCommands>();

  QWidget window;
  new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
  auto *layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *screen = new RemoteScreen();
  layout->addWidget(screen);
  new ui::Messenger(&window);
  // The shell's page background, so the picture shows the page as the program does.
  window.setStyleSheet(QStringLiteral("background: #06070B;"));
  window.resize(1100, 760);
  window.show();

  ASSERT_TRUE(waitUntil([&] { return !screen->scanning(); }, std::chrono::seconds(20)));
  ASSERT_FALSE(screen->errorText()) << screen->errorText()->toStdString();
  int row = -1;
  for (int i = 0; i < screen->devices().size(); ++i) {
    const DiscoveredDevice &d = screen->devices()[i];
    if (d.name == "Den" && d.host == "127.0.0.1" && d.port == port) row = i;
  }
  ASSERT_GE(row, 0);
  screen->deviceCard(row)->activate();
  ui::ModalLayer *layer = ui::ModalLayer::find(&window);
  ASSERT_TRUE(waitUntil([&] { return layer && layer->top(); }));
  layer->top()->findChild<QLineEdit *>("remotePin")->setText(QString::fromStdString(pin));
  layer->top()->findChild<ui::TvControl *>("remotePinPair")->activate();
  ASSERT_TRUE(waitUntil([&] { return screen->connectedDevice().has_value(); }, std::chrono::seconds(20)))
      << (screen->errorText() ? screen->errorText()->toStdString() : "");

  host.call<Op::remoteBroadcast>(std::string(R"({"title":"Clip","playing":true,"position":754,"duration":5400})"))
      .expectOk();
  ASSERT_TRUE(waitUntil([&] { return screen->playingTitle()->text() == "Clip"; }, std::chrono::seconds(20)));
  EXPECT_EQ(screen->timesLabel()->text(), "12:34  /  1:30:00");
  EXPECT_EQ(screen->controlButton(RemoteControl::Toggle)->icon(), ui::Icon::Pause);
  QApplication::processEvents();
  QDir().mkpath(TAVRO_SCREENSHOT_DIR);
  window.grab().save(QStringLiteral(TAVRO_SCREENSHOT_DIR "/remote-connected-en.png"));

  for (RemoteControl control : {RemoteControl::Toggle, RemoteControl::Back30, RemoteControl::VolumeUp,
                                RemoteControl::Stop}) {
    screen->controlButton(control)->activate();
  }
  const auto delivered = commands.items(4, std::chrono::seconds(20));
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].string(), R"({"cmd":"toggle"})");
  EXPECT_EQ(delivered[1].string(), R"({"cmd":"seekBy","value":-30})");
  EXPECT_EQ(delivered[2].string(), R"({"cmd":"volumeBy","value":10})");
  EXPECT_EQ(delivered[3].string(), R"({"cmd":"stop"})");

  // Leaving the page disconnects: the host counts no paired controller any more.
  delete screen;
  ASSERT_TRUE(waitUntil([&] { return host.call<Op::remoteInfo>().json().at("clients") == 0; },
                        std::chrono::seconds(20)));
  host.shutdown();
}

}  // namespace
}  // namespace tavro
