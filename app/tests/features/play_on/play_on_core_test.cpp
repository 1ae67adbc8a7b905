// End to end: the play-on dialog over the client's real core finds a second
// core instance that hosts remote control on 127.0.0.1 (discovery aimed at its
// loopback port only), pairs with its PIN and delivers the exact "open" text.
#include "features/play_on/play_on_dialog.h"
#include "l10n/l10n.h"
#include "remote_host.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"

#include <QApplication>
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

// Plays both ends of a play-on exchange: a loopback host with a PIN and the dialog that has to
// find it, pair and send. The test listens to the host's commands, opens the dialog, waits for the
// scan, picks the host's row and enters the PIN. The dialog's closing future marks the end of the
// send, after which the host's stream shows what arrived.
class PlayOnRealCores : public testing::RealCoreBesideHost {};

TEST_F(PlayOnRealCores, TheHostReceivesTheExactOpenCommand) {
  testing::LoopbackRemoteHost den("Den");
  ::tavro::testing::CoreHarness &host = den.core;
  const std::string &pin = den.pin;
  const qint64 port = den.port;
  // Opened before the dialog exists, so the command cannot arrive before anyone listens.
  auto commands = host.stream<Op::remoteCommands>();

  QWidget window;
  new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
  auto *layout = new QVBoxLayout(&window);
  layout->addWidget(new QWidget);
  window.resize(900, 600);
  auto *messenger = new ui::Messenger(&window);
  window.show();

  StreamEntry stream;
  stream.url = QStringLiteral("https://cdn.example/film.mkv");
  stream.name = QStringLiteral("Addon\n1080p");
  PlayRequest request;
  request.mediaType = "series";
  request.videoId = "tt2:1:3";
  request.metaId = "tt2";
  request.metaName = "Show";
  request.title = QStringLiteral("Show — Pilot");
  request.season = 1;
  request.episode = 3;
  const json::Json payload = playOnPayload(stream, request);
  Future<void> closed = showPlayOnDialog(&window, stream, request);

  PlayOnDialog *dialog = nullptr;
  // The layer and its top entry may both be missing at first, so the dialog is looked up afresh on
  // each poll and accepted only once its scan has ended.
  ASSERT_TRUE(waitUntil([&] {
    ui::ModalLayer *layer = ui::ModalLayer::find(&window);
    dialog = layer && layer->top() ? layer->top()->findChild<PlayOnDialog *>() : nullptr;
    return dialog != nullptr && !dialog->scanning();
  }, std::chrono::seconds(20)));
  ASSERT_FALSE(dialog->errorText()) << dialog->errorText()->toStdString();
  int row = -1;
  // A real scan may list other devices, so name, host and port must all match. The row stays -1 if
  // none does.
  for (int i = 0; i < dialog->devices().size(); ++i) {
    const DiscoveredDevice &d = dialog->devices()[i];
    if (d.name == "Den" && d.host == "127.0.0.1" && d.port == port) row = i;
  }
  ASSERT_GE(row, 0);
  static_cast<ui::TvControl *>(dialog->rowAt(row))->activate();
  dialog->pinField()->setText(QString::fromStdString(pin));
  dialog->playThereButton()->activate();

  waitFor(closed, std::chrono::seconds(30));
  EXPECT_EQ(messenger->currentText(), "Request sent to Den");
  const auto delivered = commands.items(1, std::chrono::seconds(20));
  ASSERT_EQ(delivered.size(), 1u);
  // The prefix leaves the outer object open, and the last brace closes it after the payload.
  EXPECT_EQ(delivered[0].string(), R"({"cmd":"open","payload":)" + payload.dump() + "}");
  // Pins the payload to literal text too, since the check above compares it only with
  // playOnPayload's own result. Unset members appear as null.
  EXPECT_EQ(payload.dump(),
            R"({"url":"https://cdn.example/film.mkv","title":"Show — Pilot","streamName":"Addon\n1080p",)"
            R"("videoId":"tt2:1:3","metaId":"tt2","metaName":"Show","mediaType":"series","poster":null,)"
            R"("season":1,"episode":3,"httpHeaders":null})");
  host.shutdown();
}

}  // namespace
}  // namespace tavro
