/*
 * Drives the remote host service, the client lifecycle and the message codec with the core calls
 * replaced by scripted ones. For the host, lambdas log each call and the test completes the start
 * and renew replies by hand. For the client, a scripted core hands out ids and one stream per id,
 * into which the test feeds peer messages. Results arrive through the Qt event loop, so a test
 * waits until the call or stream it needs exists, answers it, then checks the outcome.
 */
#include "services/remote_client.h"
#include "services/remote_host_service.h"
#include "services/remote_messages.h"
#include "model/errors.h"
#include "service_fakes.h"
#include "testing/wait.h"

#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

using testing::FakeSettings;
using testing::waitFor;
using testing::waitUntil;

// Used before checks that nothing more happened, where there is no condition to wait for. Repeated
// passes also let through work that an earlier pass posted.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Only the pin varies, so a test can tell from it which reply the service is showing.
RemoteInfo running(const QString &pin) {
  RemoteInfo info;
  info.running = true;
  info.port = 4242;
  info.pin = pin;
  info.pairingAvailable = true;
  return info;
}

// The lambdas capture the fixture, so host is declared last: it is destroyed first, while the log,
// completers and settings they use still exist.
class Host : public ::testing::Test {
 protected:
  Host() {
    RemoteHostOps ops;
    ops.remoteStart = [this](const QString &) {
      calls.append("start");
      // Each start gets a new completer, so a later start can be answered too. A test must see
      // "start" in the log before completing it; a completer answered earlier would be thrown away
      // by this assignment.
      startReply = Completer<RemoteInfo>();
      return startReply.future();
    };
    ops.remoteStop = [this] {
      calls.append("stop");
      return Future<void>::ready();
    };
    ops.remoteRenewPairing = [this] {
      calls.append("renew");
      renewReply = Completer<RemoteInfo>();
      return renewReply.future();
    };
    ops.remoteInfo = [this] {
      calls.append("info");
      // This pin differs from those the tests pass to start and renew, so an unexpected info call
      // would show up in the state as well as in the log.
      return Future<RemoteInfo>::ready(running("111111"));
    };
    ops.remoteCommands = [this] {
      // Logged per subscription, not per command, which lets a test count how often the service
      // subscribed.
      calls.append("commands");
      return commandTexts.stream();
    };
    ops.remoteBroadcast = [this](const json::Json &) {
      calls.append("broadcast");
      return Future<void>::ready();
    };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    host = std::make_unique<RemoteHostService>(ops);
  }
  QStringList calls;
  Completer<RemoteInfo> startReply;
  Completer<RemoteInfo> renewReply;
  StreamController<QString> commandTexts = StreamController<QString>::broadcast();
  FakeSettings settings;
  std::unique_ptr<RemoteHostService> host;
};

// All three operations are requested before start is answered, so stop and refresh have to wait
// behind it. The expected log shows the command subscription following the start reply, then stop,
// and no "info".
TEST_F(Host, StartThenStopRunInOrderAndTheStaleInfoIsNeverShown) {
  bool shownPin = false;
  // The flag accumulates over all notifications, so a pin visible for just one of them still fails
  // the test.
  QObject::connect(host.get(), &RemoteHostService::changed, [&] { shownPin |= !host->info().pin.isEmpty(); });
  auto started = host->start("Living room");
  auto stopped = host->stop();
  auto refreshed = host->refresh();  // returns the queue: no remoteInfo call
  ASSERT_TRUE(waitUntil([&] { return calls.contains("start"); }));
  startReply.complete(running("123456"));
  waitFor(started);
  waitFor(stopped);
  waitFor(refreshed);
  EXPECT_EQ(calls, (QStringList{"start", "commands", "stop"}));
  EXPECT_FALSE(host->info().running);
  EXPECT_FALSE(shownPin);
  EXPECT_EQ(settings.values["remote.enabled"], "0");

  host->broadcastState(remoteState(std::nullopt, false, 0, 0));
  // Needs no wait: the core call is made inside broadcastState, as the running case in the next
  // test shows.
  EXPECT_FALSE(calls.contains("broadcast"));
}

TEST_F(Host, RenewIsSingleFlightAndCommandsReachEveryListener) {
  auto started = host->start("Den");
  ASSERT_TRUE(waitUntil([&] { return calls.contains("start"); }));
  startReply.complete(running("123456"));
  waitFor(started);
  EXPECT_EQ(host->info().pin, "123456");

  auto first = host->renewPairing();
  // Asked for while the first renewal is pending, this joins it: one core call settles both
  // futures.
  auto second = host->renewPairing();
  EXPECT_TRUE(host->info().pin.isEmpty());  // hidden while pending
  ASSERT_TRUE(waitUntil([&] { return calls.count("renew") == 1; }));
  renewReply.complete(running("654321"));
  waitFor(first);
  waitFor(second);
  EXPECT_EQ(calls.count("renew"), 1);
  EXPECT_EQ(host->info().pin, "654321");

  QList<json::Json> a, b;
  host->commands().listen([&](const json::Json &c) { a.append(c); });
  host->commands().listen([&](const json::Json &c) { b.append(c); });
  // "[1,2]" is valid JSON but no object, and "not json" does not parse. Both are dropped without
  // ending the stream, so just the third text reaches the two listeners.
  commandTexts.add("[1,2]");
  commandTexts.add("not json");
  commandTexts.add(R"({"cmd":"toggle"})");
  ASSERT_TRUE(waitUntil([&] { return a.size() == 1 && b.size() == 1; }));
  // Leaves time for a surplus command to arrive before the size of b is checked again.
  settle();
  EXPECT_EQ(a.front()["cmd"], "toggle");
  EXPECT_EQ(b.size(), 1);

  host->broadcastState(remoteState(QString("Film"), true, 12.9, 100));
  EXPECT_TRUE(calls.contains("broadcast"));
  // Stop and start again: still one subscription.
  waitFor(host->stop());
  auto again = host->start("Den");
  // Waiting for the second "start" ensures that startReply is the new completer, not the one
  // already completed above.
  ASSERT_TRUE(waitUntil([&] { return calls.count("start") == 2; }));
  startReply.complete(running("000000"));
  waitFor(again);
  EXPECT_EQ(calls.count("commands"), 1);
}

// A scripted core for the client: reserve hands out ids, connect opens a stream
// the test feeds, cancel records the ids given back.
struct ClientCore {
  // Also tells how many ids were reserved: 1 means none, and after two reserves ("op1", "op2") it
  // is 3.
  int nextId = 1;
  std::deque<Completer<QString>> heldReserves;
  bool holdReserve = false;
  // Keyed by reserved id. connect adds an entry, but so do cancel and stream() when they name an
  // id not yet present.
  std::map<QString, StreamController<QString>> streams;
  QStringList cancelled;
  QStringList sent;
  QStringList pins;

  RemoteClientApi api() {
    RemoteClientApi api;
    api.reserve = [this] {
      const QString id = QStringLiteral("op%1").arg(nextId++);
      if (!holdReserve) return Future<QString>::ready(id);
      heldReserves.emplace_back();
      heldReserves.back().complete(id);
      return heldReserves.back().future();
    };
    api.connect = [this](const QString &id, const QString &, const QString &pin, qint64) {
      pins.append(pin);
      return streams[id].stream();
    };
    api.send = [this](const QString &, const QString &text) {
      sent.append(text);
      return Future<void>::ready();
    };
    api.cancel = [this](const QString &id) {
      cancelled.append(id);
      // Closing the stream makes a cancel visible to whoever listens to it, besides being
      // recorded.
      streams[id].close();
      return Future<void>::ready();
    };
    return api;
  }
  // Wait for the expected streams.size() before calling this; the lookup itself creates a missing
  // entry and would make that wait succeed too early.
  StreamController<QString> &stream(int n) { return streams[QStringLiteral("op%1").arg(n)]; }
};

// An exception_ptr can be examined only by rethrowing it. The pointer must not be null, since
// rethrowing null is undefined.
bool isCancelled(const std::exception_ptr &e) {
  try {
    std::rethrow_exception(e);
  } catch (const RemoteClientCancelled &) {
    return true;
  } catch (...) {
    return false;
  }
}

// Waits for the future and returns its failure text. A failure of a type other than E gets the
// prefix "other: ", so an exact comparison checks type and message together, and success gives "no
// failure".
template <class E>
std::string failureText(const Future<void> &f) {
  try {
    waitFor(f);
  } catch (const E &e) {
    return e.what();
  } catch (const std::exception &e) {
    return std::string("other: ") + e.what();
  }
  return "no failure";
}

TEST(RemoteClient, PortsOutOfRangeFailAtOnceWithoutNotice) {
  ClientCore core;
  RemoteClientLifecycle lifecycle(core.api());
  int notes = 0;
  QObject::connect(&lifecycle, &RemoteClientLifecycle::changed, [&] { ++notes; });
  // The values just outside the valid range 1 to 65535. The checks below show that the refusal
  // comes before an id is reserved or a listener told.
  for (qint64 port : {qint64(0), qint64(65536)}) {
    EXPECT_THAT(failureText<std::out_of_range>(lifecycle.connect("h", "1234", port)), ::testing::HasSubstr("port"));
  }
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(core.nextId, 1);
}

TEST(RemoteClient, ASupersededConnectIsCancelledAndGivesItsIdBack) {
  ClientCore core;
  RemoteClientLifecycle lifecycle(core.api());
  auto first = lifecycle.connect("a", "111111", 4000);
  auto second = lifecycle.connect("b", "222222", 4000);
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 2; }));
  // Only the second connection is answered. The first must still settle, as cancelled, though its
  // own stream never said a word.
  core.stream(2).add(R"({"kind":"ready"})");
  EXPECT_EQ(failureText<RemoteClientCancelled>(first), "Remote connection cancelled");
  waitFor(second);
  EXPECT_TRUE(core.cancelled.contains("op1"));
  EXPECT_FALSE(lifecycle.connecting());
  EXPECT_TRUE(lifecycle.connected());
  // The pin is needed just for pairing and is no longer held once connected.
  EXPECT_TRUE(lifecycle.connection()->pin().isEmpty());

  core.stream(2).add(R"({"kind":"state","state":{"title":"Film","playing":true,"position":3,"duration":9}})");
  ASSERT_TRUE(waitUntil([&] { return lifecycle.connection()->state().contains("title"); }));
  waitFor(lifecycle.send(remoteToggleCommand()));
  EXPECT_EQ(core.sent, QStringList{R"({"cmd":"toggle"})"});

  // After the stream ends, send fails with a state error instead of passing text to the core.
  core.stream(2).close();  // the host went away
  ASSERT_TRUE(waitUntil([&] { return !lifecycle.connected(); }));
  EXPECT_EQ(failureText<RemoteStateError>(lifecycle.send(remoteToggleCommand())), "Remote client is not connected");
}

TEST(RemoteClient, ProtocolErrorsAndARefusedPin) {
  ClientCore core;
  RemoteClientLifecycle lifecycle(core.api());
  auto attempt = lifecycle.connect("a", "111111", 4000);
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  // A state message before "ready" comes from a peer that has not accepted the pin, so it fails
  // the attempt.
  core.stream(1).add(R"({"kind":"state","state":{}})");
  EXPECT_EQ(failureText<FormatError>(attempt), "Unauthenticated remote state");

  // A failed attempt leaves the lifecycle usable; this one reserves "op2".
  auto refused = lifecycle.connect("a", "999999", 4000);
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 2; }));
  // The core's error arrives as JSON embedded in the exception text. The code "remoteAuth" in it
  // is what turns this into a WrongPinException.
  core.stream(2).addError(std::make_exception_ptr(
      std::runtime_error(R"(CoreCallException(tavro-err:{"code":"remoteAuth","msg":"wrong pin"}))")));
  EXPECT_EQ(failureText<WrongPinException>(refused), "WrongPinException");
  ASSERT_TRUE(lifecycle.lastError());
  EXPECT_EQ(core.pins.back(), "999999");
  // The refused pin did reach the core, yet the connection does not keep it.
  EXPECT_TRUE(lifecycle.connection()->pin().isEmpty());
  EXPECT_TRUE(core.cancelled.contains("op2"));
}

TEST(RemoteClient, DisposeWhileWaitingCancelsAndNotifiesNobody) {
  ClientCore core;
  auto lifecycle = std::make_unique<RemoteClientLifecycle>(core.api());
  auto attempt = lifecycle->connect("a", "111111", 4000);
  ASSERT_TRUE(waitUntil([&] { return core.streams.size() == 1; }));
  int notes = 0;
  // Attached once the attempt is under way, so the counter covers only what dispose causes.
  QObject::connect(lifecycle.get(), &RemoteClientLifecycle::changed, [&] { ++notes; });
  lifecycle->dispose();
  // outcomeOf delivers the failure as a value, so waitFor returns the exception instead of
  // throwing it.
  EXPECT_TRUE(isCancelled(waitFor(outcomeOf(attempt))));
  settle();
  EXPECT_EQ(notes, 0);
  EXPECT_TRUE(core.cancelled.contains("op1"));
  EXPECT_EQ(failureText<RemoteStateError>(lifecycle->send(remoteStopCommand())), "Remote client is not connected");
}

TEST(RemoteMessages, OpenCommandRoundTripAndUnsafePayloadsDropped) {
  RemoteOpenRequest r;
  r.url = "https://cdn.example/film.mkv";
  r.httpHeaders = {{"Referer", "https://site.example/"}};
  const json::Json cmd = remoteOpenCommand(r);
  EXPECT_EQ(cmd.begin().key(), "cmd");
  // Only the url and headers were set, yet the payload has 11 entries: unset fields are written as
  // well.
  EXPECT_EQ(cmd["payload"].size(), 11u);
  const auto back = decodeRemoteOpen(cmd);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Remote playback");
  EXPECT_EQ(back->mediaType, "movie");
  EXPECT_TRUE(back->videoId.isEmpty());
  EXPECT_EQ(back->httpHeaders.size(), 1);

  // Wraps a payload in an otherwise valid command, so that a rejection can come only from the
  // payload.
  const auto open = [](const json::Json &payload) {
    json::Json c = json::Json::object();
    c["cmd"] = "open";
    c["payload"] = payload;
    return c;
  };
  EXPECT_FALSE(decodeRemoteOpen(open("https://x.example/a")));  // payload a text
  EXPECT_FALSE(decodeRemoteOpen(open(json::Json::object())));
  // Local files, devices and bare paths give an empty result, not an exception.
  for (const char *url : {"file:///etc/passwd", "lavfi://testsrc", "av://v4l2:/dev/video0", "/etc/passwd"}) {
    EXPECT_FALSE(decodeRemoteOpen(open({{"url", url}}))) << url;
  }
  // The season 2.9 is cut to 2. Of the three headers, the first has a line break in its value and
  // the second a space in its name, so both are dropped; the third stays, its number 5 turned into
  // text.
  const auto headers = decodeRemoteOpen(open({{"url", "http://h.example/v"},
                                              {"season", 2.9},
                                              {"httpHeaders", {{"X-Bad", "a\r\nInjected: 1"}, {"Bad Name", "v"}, {"Ok", 5}}}}));
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->season, 2);
  ASSERT_EQ(headers->httpHeaders.size(), 1);
  EXPECT_EQ(headers->httpHeaders.front().second, "5");
  // A field of the wrong type throws, unlike an unusable url or payload, which gives an empty
  // result.
  EXPECT_THROW(decodeRemoteOpen(open({{"url", 5}})), TypeError);
  EXPECT_THROW(decodeRemoteOpen(open({{"url", "https://a.example/"}, {"title", 1}})), TypeError);
  // Nesting this deep must give an empty result; a parser that recursed once per bracket without a
  // limit could exhaust the stack.
  EXPECT_FALSE(parsePeerJson(std::string(200000, '[')));
}

}  // namespace
}  // namespace tavro
