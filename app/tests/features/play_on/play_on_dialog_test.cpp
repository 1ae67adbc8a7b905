// The play-on dialog over stand-in core functions (offscreen): the command
// text, closing, wrong PINs, unconfirmed sends, closing mid-send, scans.
#include "features/play_on/play_on_dialog.h"
#include "l10n/l10n.h"
#include "remote_stand_in.h"
#include "model/errors.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace tavro {
namespace {

using testing::waitFor;
using testing::waitUntil;

using testing::coreError;
using testing::device;
using testing::settle;

struct StandIn : testing::RemoteStandIn {
  PlayOnOps ops() {
    PlayOnOps ops;
    ops.discover = discover();
    ops.client = client();
    return ops;
  }
};

// Matches by the start of the text and skips hidden labels, so a message that is set but not shown
// does not count.
bool showsText(QWidget *root, const QString &start) {
  for (const ui::StyledLabel *label : root->findChildren<ui::StyledLabel *>()) {
    if (label->isVisible() && label->text().startsWith(start)) return true;
  }
  return false;
}

// The spaces around the stream name are there to be trimmed: the payload carries "Addon 1080p".
// Season, episode, poster and headers stay unset and must come out as null.
json::Json filmPayload() {
  StreamEntry stream;
  stream.url = QStringLiteral("https://cdn.example/film.mkv");
  stream.name = QStringLiteral("  Addon 1080p ");
  PlayRequest request;
  request.mediaType = "movie";
  request.videoId = "tt1";
  request.metaId = "tt1";
  request.metaName = "Film";
  request.title = "Film";
  return playOnPayload(stream, request);
}

class PlayOn : public ::testing::Test {
 protected:
  void SetUp() override {
    new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QWidget);
    window.resize(900, 600);
    messenger = new ui::Messenger(&window);
    window.show();
    settle();
  }

  // Returns with the first scan still unanswered, or with null if no modal entry is open. The
  // future is kept in closed so that a test can wait for the dialog's end.
  PlayOnDialog *open(json::Json payload = filmPayload()) {
    closed = showPlayOnDialog(&window, std::move(payload), core.ops());
    settle();
    ui::ModalEntry *entry = ui::ModalLayer::find(&window)->top();
    return entry != nullptr ? entry->findChild<PlayOnDialog *>() : nullptr;
  }

  static void choose(PlayOnDialog *dialog, int row) {
    static_cast<ui::TvControl *>(dialog->rowAt(row))->activate();
    settle();
  }
  // Settles only briefly. Connecting may take longer, so callers that expect a connection wait for
  // a recorded PIN or stream before they go on.
  static void playThere(PlayOnDialog *dialog, const QString &pin) {
    dialog->pinField()->setText(pin);
    dialog->playThereButton()->activate();
    settle();
  }

  QWidget window;
  ui::Messenger *messenger = nullptr;
  StandIn core;
  Future<void> closed;
};

// Comparing the dumped text checks the order of the members and the explicit nulls, which
// comparing parsed objects could miss.
TEST_F(PlayOn, PayloadMembersInOrderWithNulls) {
  EXPECT_EQ(filmPayload().dump(),
            R"({"url":"https://cdn.example/film.mkv","title":"Film","streamName":"Addon 1080p","videoId":"tt1",)"
            R"("metaId":"tt1","metaName":"Film","mediaType":"movie","poster":null,"season":null,"episode":null,)"
            R"("httpHeaders":null})");

  // This stream has no name, so streamName falls back to "Stream". Its headers are nested under
  // proxyHeaders.request in the hints and end up as httpHeaders.
  StreamEntry stream;
  stream.url = QStringLiteral("http://10.0.0.2/e.mp4");
  stream.behaviorHints = std::make_shared<const json::Json>(
      json::Json::parse(R"({"proxyHeaders":{"request":{"Referer":"https://a.example","X-Key":"k"}}})"));
  PlayRequest episode;
  episode.mediaType = "series";
  episode.videoId = "tt2:1:3";
  episode.metaId = "tt2";
  episode.metaName = "Show";
  episode.title = "Show — Pilot";
  episode.poster = "https://img.example/p.jpg";
  episode.season = 1;
  episode.episode = 3;
  EXPECT_EQ(playOnPayload(stream, episode).dump(),
            R"({"url":"http://10.0.0.2/e.mp4","title":"Show — Pilot","streamName":"Stream","videoId":"tt2:1:3",)"
            R"("metaId":"tt2","metaName":"Show","mediaType":"series","poster":"https://img.example/p.jpg",)"
            R"("season":1,"episode":3,"httpHeaders":{"Referer":"https://a.example","X-Key":"k"}})");
}

TEST_F(PlayOn, SendsTheExactCommandThenClosesAndTellsTheName) {
  PlayOnDialog *dialog = open();
  ASSERT_NE(dialog, nullptr);
  // The scan starts by itself on opening, and without a chosen device there is nothing to play on.
  EXPECT_TRUE(dialog->scanning());
  EXPECT_FALSE(dialog->playThereButton()->isEnabled());
  core.answer({device("Den", "127.0.0.1", 4000), device("Kitchen", "127.0.0.2", 4001)});
  EXPECT_FALSE(dialog->scanning());
  choose(dialog, 1);
  EXPECT_EQ(dialog->chosenRow(), 1);

  playThere(dialog, "   ");  // blank PIN: nothing happens
  EXPECT_EQ(core.reserves, 0);
  EXPECT_FALSE(dialog->sending());

  // The PIN is trimmed before it is used: " 123456 " reaches the core as "123456".
  playThere(dialog, " 123456 ");
  EXPECT_TRUE(dialog->sending());
  EXPECT_FALSE(dialog->playThereButton()->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !core.pins.isEmpty(); }));
  EXPECT_EQ(core.pins, QStringList{"123456"});
  // Row 1 is the second device of the answer, so its host and port are the ones used.
  EXPECT_EQ(core.hosts, QStringList{"127.0.0.2:4001"});
  // The first connection is stream 1 and is cancelled as "op1" below. The command goes out only
  // after this "ready".
  core.stream(1).add(R"({"kind":"ready"})");
  waitFor(closed);
  EXPECT_EQ(core.sent, QStringList{QStringLiteral(R"({"cmd":"open","payload":)") +
                                   QString::fromStdString(filmPayload().dump()) + "}"});
  EXPECT_EQ(core.cancelled, QStringList{"op1"});  // one disconnect
  EXPECT_EQ(messenger->currentText(), "Request sent to Kitchen");
}

TEST_F(PlayOn, AWrongPinLeavesTheDialogUsable) {
  PlayOnDialog *dialog = open();
  core.answer({device("Den", "127.0.0.1", 4000)});
  choose(dialog, 0);
  playThere(dialog, "111111");
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  // The error comes before any "ready", so the host cannot have received the request. That is why
  // the dialog stays usable and connectedOnce() stays false.
  core.stream(1).addError(coreError("remoteAuth"));
  ASSERT_TRUE(waitUntil([&] { return !dialog->sending(); }));
  EXPECT_EQ(dialog->errorText(), "Wrong PIN");
  EXPECT_FALSE(dialog->connectedOnce());
  EXPECT_EQ(dialog->pinField()->text(), "111111");
  EXPECT_TRUE(dialog->pinField()->isEnabled());
  EXPECT_TRUE(dialog->rowAt(0)->isEnabled());
  EXPECT_TRUE(dialog->playThereButton()->isEnabled());
  EXPECT_TRUE(dialog->scanAgainButton()->isEnabled());
  EXPECT_TRUE(core.sent.isEmpty());

  // The next try clears the error and goes through.
  playThere(dialog, "222222");
  EXPECT_FALSE(dialog->errorText());
  // Each try opens a connection of its own, so the second answer goes to stream 2.
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 2; }));
  core.stream(2).add(R"({"kind":"ready"})");
  waitFor(closed);
  EXPECT_EQ(core.sent.size(), 1);
  EXPECT_EQ(messenger->currentText(), "Request sent to Den");
}

TEST_F(PlayOn, AFailureAfterTheConnectionLocksTheDialog) {
  PlayOnDialog *dialog = open();
  core.answer({device("Den", "127.0.0.1", 4000)});
  choose(dialog, 0);
  // Set before connecting, so that pairing succeeds and the send itself then fails.
  core.sendFailure = coreError("timeout");
  playThere(dialog, "123456");
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  core.stream(1).add(R"({"kind":"ready"})");
  ASSERT_TRUE(waitUntil([&] { return !dialog->sending(); }));
  // After a connection a timeout does not tell whether the host took the request. Sending again
  // could start it twice, so everything except Cancel is disabled.
  EXPECT_TRUE(dialog->connectedOnce());
  EXPECT_EQ(dialog->errorText(),
            "The request may already have been accepted. Check the other device before sending it again.");
  EXPECT_FALSE(dialog->rowAt(0)->isEnabled());
  EXPECT_FALSE(dialog->pinField()->isEnabled());
  EXPECT_FALSE(dialog->scanAgainButton()->isEnabled());
  EXPECT_FALSE(dialog->playThereButton()->isEnabled());
  EXPECT_TRUE(dialog->cancelButton()->isEnabled());
  EXPECT_EQ(core.cancelled, QStringList{"op1"});  // still disconnected
  EXPECT_TRUE(messenger->currentText().isEmpty());

  dialog->cancelButton()->activate();
  waitFor(closed);
}

TEST_F(PlayOn, ClosingByTheBarrierDuringConnectShowsNothingAndCancels) {
  PlayOnDialog *dialog = open();
  core.answer({device("Den", "127.0.0.1", 4000)});
  choose(dialog, 0);
  playThere(dialog, "123456");
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));

  ui::ModalEntry *entry = ui::ModalLayer::find(&window)->top();
  // In the entry's own coordinates, near its top left corner.
  const QPointF corner(2, 2);  // outside the dialog's frame
  QMouseEvent press(QEvent::MouseButtonPress, corner, entry->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The barrier is clicked with a full press and release, both sent straight to the entry.
  QMouseEvent release(QEvent::MouseButtonRelease, corner, entry->mapToGlobal(corner), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(entry, &press);
  QApplication::sendEvent(entry, &release);
  waitFor(closed);
  // The cancel may come after the dialog has closed, so it is waited for instead of being checked
  // at once.
  EXPECT_TRUE(waitUntil([&] { return core.cancelled == QStringList{"op1"}; }));
  // Gives a late message the chance to appear before the test checks that there is none.
  settle();
  EXPECT_TRUE(core.sent.isEmpty());
  EXPECT_TRUE(messenger->currentText().isEmpty());
}

// The choice is held apart from the list and matched by host and port, not by name or row. An
// empty list or a failed scan keeps it; a list with devices but without that address clears it.
TEST_F(PlayOn, ScansKeepTheChoiceByAddress) {
  PlayOnDialog *dialog = open();
  // Two devices at one address are two rows; a device without a name shows as "Tavro".
  const DiscoveredDevice unnamed = DiscoveredDevice::fromJson(json::Json{{"host", "127.0.0.3"}, {"port", 4002}});
  core.answer({device("Den", "127.0.0.1", 4000), device("Den again", "127.0.0.1", 4000), unnamed});
  ASSERT_NE(dialog->rowAt(2), nullptr);
  EXPECT_EQ(dialog->rowAt(2)->accessibleName(), "Tavro");
  choose(dialog, 2);

  // Nothing found: the earlier choice still plays.
  dialog->scanAgainButton()->activate();
  settle();
  EXPECT_TRUE(dialog->scanning());
  EXPECT_TRUE(dialog->playThereButton()->isEnabled());  // scanning does not disable it
  core.answer({});
  EXPECT_TRUE(showsText(dialog, "No Tavro devices found on this network."));
  // No row is marked because the list is empty, yet the chosen device remains and can still be
  // played on.
  EXPECT_EQ(dialog->chosenRow(), -1);
  ASSERT_TRUE(dialog->chosenDevice());
  EXPECT_TRUE(dialog->playThereButton()->isEnabled());

  // The same address again, renamed, at another place: that row is chosen.
  dialog->scanAgainButton()->activate();
  settle();
  core.answer({device("Den", "127.0.0.1", 4000), device("Attic", "127.0.0.3", 4002)});
  EXPECT_EQ(dialog->chosenRow(), 1);
  EXPECT_EQ(dialog->chosenDevice()->name, "Attic");
  EXPECT_TRUE(static_cast<ui::TvControl *>(dialog->rowAt(1))->toggled().value_or(false));

  // A failed scan shows the error and keeps the list and the choice; the next
  // list without the device clears the choice.
  dialog->scanAgainButton()->activate();
  settle();
  core.fail(coreError("offline"));
  // The two devices of the last good scan stay listed, with row 1 still chosen.
  EXPECT_TRUE(dialog->errorText());
  EXPECT_EQ(dialog->devices().size(), 2);
  EXPECT_EQ(dialog->chosenRow(), 1);
  dialog->scanAgainButton()->activate();
  settle();
  core.answer({device("Den", "127.0.0.1", 4000)});
  EXPECT_TRUE(dialog->errorText());  // only a send clears it
  // Unlike the empty answer earlier, this list has a device but not the chosen one, so the choice
  // goes and the button is disabled.
  EXPECT_FALSE(dialog->chosenDevice());
  EXPECT_FALSE(dialog->playThereButton()->isEnabled());
  dialog->dismiss();
  waitFor(closed);
}

TEST_F(PlayOn, APortOutsideTheRangeIsAFriendlyError) {
  PlayOnDialog *dialog = open();
  // 70000 is above 65535, the highest TCP port. The device is still listed and can be chosen; the
  // error comes only on sending.
  core.answer({device("Odd", "127.0.0.1", 70000)});
  choose(dialog, 0);
  playThere(dialog, "123456");
  ASSERT_TRUE(waitUntil([&] { return !dialog->sending(); }));
  ASSERT_TRUE(dialog->errorText());
  EXPECT_FALSE(dialog->errorText()->isEmpty());
  EXPECT_FALSE(dialog->connectedOnce());
  // The port is refused before anything is reserved in the core. As no connection was made, the
  // dialog stays usable.
  EXPECT_EQ(core.reserves, 0);
  EXPECT_TRUE(dialog->playThereButton()->isEnabled());
}

}  // namespace
}  // namespace tavro
