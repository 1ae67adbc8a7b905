// Remote control through the core's operations: two or more cores in one
// process, hosting and controlling each other on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core_harness.h"
#include "remote/discovery.h"
#include "remote/pairing.h"
#include "remote/remote_service.h"
#include "remote_peer.h"

namespace tavro::testing {
namespace {

using remote::RemoteService;

// The variables belong to the whole process and are set before a test body creates its first
// Device, so they hold for each core in it. Port 0 lets the system pick a free port, which is why
// tests read the real one from the info they get back.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVRO_REMOTE_BIND", "127.0.0.1", 1);
    setenv("TAVRO_REMOTE_PORT", "0", 1);
    setenv("TAVRO_REMOTE_DISCOVERY_PORT", "0", 1);
    setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", "", 1);
  }
};

// One core with its own harness, so several of them in a process act as separate devices. remote()
// reaches the service directly, for settings and ports that the tests do not get through an
// operation.
struct Device {
  CoreHarness h;
  Device() { h.initCore(); }
  RemoteService& remote() { return h.core().service<RemoteService>(); }
  Json start(const std::string& name = "Living room") { return h.call<Op::remoteStart>(name).json(); }
  Json info() { return h.call<Op::remoteInfo>().json(); }
  // The id comes before the connection: connect, send and cancel all name the connection by it.
  std::string reserve() { return h.call<Op::remoteClientReserve>().string(); }
};

// A controller's connection as a test sees it. The device is borrowed, so it must outlive the
// Link.
struct Link {
  Device* device;
  std::string id;
  CoreHarness::StreamCall stream;

  // The next message of the connection: its "kind", "end", or the error code.
  std::string next() {
    // Takes one event off the stream and blocks until there is one, so successive calls check the
    // order of events as well as their content.
    const auto reply = device->h.wait(stream.itemPort());
    if (reply.ok()) return reply.json().value("kind", "?");
    if (reply.isEnd()) return "end";
    if (reply.isError()) return reply.errorCode();
    return "fault";
  }
  CoreReply send(const Json& command) { return device->h.call<Op::remoteClientSend>(link(), command.dump()); }
  void cancel() { device->h.call<Op::remoteClientCancel>(id).expectOk(); }
  const std::string& link() const { return id; }
};

// Returns without waiting for the pairing to finish; its outcome is the first event on the stream.
// Tests rely on this to play the host on the same thread or to have several pairings under way.
Link connect(Device& d, uint16_t port, const std::string& pin) {
  const auto id = d.reserve();
  return Link{&d, id, d.h.stream<Op::remoteClientConnect>(id, "127.0.0.1", port, pin)};
}

std::string otherPin(std::string pin) {
  // Changes the first digit only, so the result has the same length and is sure to differ: 042137
  // becomes 142137, and a leading 9 wraps to 0.
  pin[0] = pin[0] == '9' ? '0' : static_cast<char>(pin[0] + 1);
  return pin;
}

// Polls until `check` holds (the host counts an attempt when it sees the hang-up).
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return check();
}

// The host allows five wrong PINs in total. A successful pairing in between does not give any
// back, and the fifth miss locks out even the right PIN until the pairing is renewed.
TEST_F(RemoteTest, PinPairingIsLimitedUntilRenewed) {
  Device host, controller, older;
  older.remote().setProtocolVersion(3);
  const Json info = host.start();
  EXPECT_TRUE(info["running"].get<bool>());
  EXPECT_TRUE(info["pairingAvailable"].get<bool>());
  EXPECT_EQ(info["clients"], 0);
  const uint16_t port = info["port"].get<uint16_t>();
  const std::string pin = info["pin"];
  ASSERT_EQ(pin.size(), 6u);
  ASSERT_NE(port, 0);

  struct Step {
    const char* what;
    Device* who;
    bool rightPin;
    const char* expected;
  };
  // The steps share one host and build on each other, so their order matters: four misses, a
  // success, then the fifth miss that locks. The older device uses the right PIN and is turned
  // away for its version without adding to the count.
  const Step steps[] = {
      {"right PIN", &controller, true, "ready"},
      {"older protocol version, not an attempt", &older, true, "remoteProtocol"},
      {"wrong PIN 1", &controller, false, "remoteAuth"},
      {"wrong PIN 2", &controller, false, "remoteAuth"},
      {"wrong PIN 3", &controller, false, "remoteAuth"},
      {"wrong PIN 4", &controller, false, "remoteAuth"},
      {"right PIN after four wrong", &controller, true, "ready"},
      {"wrong PIN 5", &controller, false, "remoteAuth"},
      {"right PIN once locked", &controller, true, "remoteAuth"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto link = connect(*step.who, port, step.rightPin ? pin : otherPin(pin));
    EXPECT_EQ(link.next(), step.expected);
    if (std::string(step.expected) == "ready") {
      EXPECT_EQ(host.info()["clients"], 1);
      link.cancel();
      EXPECT_EQ(link.next(), "end");
      // The host notices the hang-up a little later. Without this wait the next step that pairs
      // could still find the old client counted and see 2 instead of 1.
      EXPECT_TRUE(eventually([&] { return host.info()["clients"] == 0; }));
    }
  }
  const Json locked = host.info();
  // Locking closes pairing only: the host keeps running, but shows no PIN.
  EXPECT_TRUE(locked["running"].get<bool>());
  EXPECT_EQ(locked["pin"], "");
  EXPECT_FALSE(locked["pairingAvailable"].get<bool>());

  const Json renewed = host.h.call<Op::remoteRenewPairing>().json();
  EXPECT_TRUE(renewed["pairingAvailable"].get<bool>());
  const std::string newPin = renewed["pin"];
  ASSERT_EQ(newPin.size(), 6u);
  // The old port still works, since renewing replaces the PIN without restarting the host.
  auto link = connect(controller, port, newPin);
  EXPECT_EQ(link.next(), "ready");
  // The new PIN is drawn at random and may happen to equal the old one, which would then rightly
  // pair.
  if (newPin != pin) {
    EXPECT_EQ(connect(controller, port, pin).next(), "remoteAuth");
  }
}

// Where a hand-driven attempt ends; abandonedAttempt takes the same path for each value up to that
// point.
enum class Stop { AfterWelcome, AfterHostConfirmation, BadShare, OversizedFrame };

// One hand-driven pairing attempt with an unknown PIN that stops at `stop`.
void abandonedAttempt(uint16_t port, Stop stop) {
  using namespace remote;
  RawPeer peer(port);
  if (stop == Stop::OversizedFrame) {
    // Only 64 bytes follow the announced length, so the host has to hang up on the length itself
    // instead of waiting for the rest.
    peer.sendRaw(std::string("\x00\x02\x00\x00", 4) + std::string(64, 'x'));
    EXPECT_TRUE(peer.closedByPeer());
    return;
  }
  const Hello hello{kProtocolVersion, randomNonce()};
  peer.sendFrame(encodeHello(hello));
  const auto frame = peer.readFrame();
  // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on with
  // its next attempt.
  ASSERT_TRUE(frame);
  const auto welcome = decodeWelcome(*frame);
  ASSERT_TRUE(welcome);
  ASSERT_EQ(welcome->status, WelcomeStatus::Ok);
  if (stop == Stop::AfterWelcome) return;
  if (stop == Stop::BadShare) {
    peer.sendFrame(Bytes(32, 0));  // the identity element
    EXPECT_TRUE(peer.closedByPeer());
    return;
  }
  // Not six digits, so it cannot match a PIN from newPin by luck.
  Pake pake(Pake::Role::Controller, "guess!", hello.nonce, welcome->nonce);
  peer.sendFrame(Bytes(pake.share().begin(), pake.share().end()));
  const auto confirm = peer.readFrame();
  ASSERT_TRUE(confirm);
  // The host's share and confirmation come in one frame. Leaving now, without sending a
  // confirmation of its own, is what has to cost an attempt.
  EXPECT_TRUE(decodeHostConfirm(*confirm));
}

// Hello and welcome carry versions, a status and nonces but nothing derived from the PIN, so
// leaving after them is free. A refused share or an oversized frame costs an attempt as well,
// although the host has sent no confirmation by then.
TEST_F(RemoteTest, AbandonedHandshakesSpendAnAttemptOnceTheHostHasConfirmed) {
  struct Case {
    const char* what;
    Stop stop;
    bool spends;
  };
  const Case cases[] = {
      {"hangs up after the welcome", Stop::AfterWelcome, false},
      {"hangs up after the host's share and confirmation", Stop::AfterHostConfirmation, true},
      {"sends the identity as its share", Stop::BadShare, true},
      {"sends an oversized frame", Stop::OversizedFrame, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New devices for each case, so that a lock from one case does not carry over into the next.
    Device host, controller;
    const Json info = host.start();
    const uint16_t port = info["port"].get<uint16_t>();
    // Five is the whole allowance: if each attempt counts, the right PIN below is refused, and if
    // none does, it still pairs.
    for (int i = 0; i < 5; ++i) abandonedAttempt(port, c.stop);
    if (c.spends) {
      EXPECT_TRUE(eventually([&] { return !host.info()["pairingAvailable"].get<bool>(); }));
      EXPECT_EQ(connect(controller, port, info["pin"]).next(), "remoteAuth");
    } else {
      EXPECT_EQ(connect(controller, port, info["pin"]).next(), "ready");
      EXPECT_TRUE(host.info()["pairingAvailable"].get<bool>());
    }
  }
}

std::vector<std::string> logMessages(const std::filesystem::path& dataDir) {
  std::vector<std::string> messages;
  // A file that cannot be opened gives an empty list, which is why the caller first checks that
  // there are messages at all.
  std::ifstream in(dataDir / "tavro.log");
  for (std::string line; std::getline(in, line);) {
    // Without the timestamp, whose digits could hold any six-digit run.
    const auto space = line.find(' ');
    messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return messages;
}

TEST_F(RemoteTest, CommandsArriveOnceInOrderAndStateComesBack) {
  Device host, controller;
  const Json info = host.start();
  const uint16_t port = info["port"].get<uint16_t>();
  const std::string pin = info["pin"];
  auto commands = host.h.stream<Op::remoteCommands>();
  // Commands that arrive before anyone listens go nowhere: the subscription
  // (in place once its call returned) comes first, as in the app.
  ASSERT_TRUE(commands.reply().ok());
  auto link = connect(controller, port, pin);
  ASSERT_EQ(link.next(), "ready");

  const Json sent[] = {
      Json{{"cmd", "toggle"}},
      Json::array({1, 2}),  // not a command: acknowledged, never delivered
      Json{{"cmd", "seekBy"}, {"value", -10}},
      Json{{"cmd", "open"},
           {"payload", {{"url", "http://127.0.0.1:9/secret-stream.mkv"}, {"httpHeaders", {{"Cookie", "k=v"}}}}}},
  };
  // Dispatched back to back: the core keeps their order.
  std::vector<int64_t> replies;
  for (const auto& command : sent) {
    // dispatchRaw hands back the reply port without waiting, so all four commands are under way
    // together. Link::send would wait for each reply and could not show that the order is kept.
    replies.push_back(controller.h.dispatchRaw(wire::OpInfo<Op::remoteClientSend>::id,
                                               encodeArgs<Op::remoteClientSend>(link.id, command.dump())));
  }
  for (const auto port : replies) EXPECT_TRUE(controller.h.wait(port).ok());
  // Three items for four commands: the array was acknowledged but dropped, so from there on the
  // delivered index is one behind the sent one.
  const auto delivered = commands.items(3);
  EXPECT_EQ(delivered[0].json(), sent[0]);
  EXPECT_EQ(delivered[1].json(), sent[2]);
  EXPECT_EQ(delivered[2].json(), sent[3]);

  host.h.call<Op::remoteBroadcast>(R"({"title":"Clip","playing":true,"position":12,"duration":60})").expectOk();
  // States arrive on the same stream that announced "ready", with the broadcast object nested
  // under "state".
  const Json state = controller.h.wait(link.stream.itemPort()).json();
  EXPECT_EQ(state["kind"], "state");
  EXPECT_EQ(state["state"]["title"], "Clip");
  EXPECT_EQ(state["state"]["position"], 12);

  // Sent and closed at once: the command still reaches the host.
  controller.h.dispatchRaw(wire::OpInfo<Op::remoteClientSend>::id,
                           encodeArgs<Op::remoteClientSend>(link.id, R"({"cmd":"pause"})"));
  link.cancel();
  EXPECT_EQ(commands.items(1)[0].json(), (Json{{"cmd", "pause"}}));
  EXPECT_EQ(link.next(), "end");
  link.cancel();  // again: harmless
  // Cancelling forgets the id, hence "notFound". A connection ended by the host keeps its id until
  // it is cancelled and answers "network" instead.
  EXPECT_EQ(link.send(Json{{"cmd", "play"}}).errorCode(), "notFound");
  // Nothing is left over, so no command was delivered twice.
  EXPECT_FALSE(host.h.hasMessage(commands.itemPort()));

  // The logs are read once both cores are done. Neither side may have written the PIN, the opened
  // address or the cookie, although all of them passed through.
  host.h.shutdown();
  controller.h.shutdown();
  for (auto* device : {&host, &controller}) {
    const auto messages = logMessages(device->h.dataDir());
    EXPECT_FALSE(messages.empty());
    for (const auto& message : messages) {
      EXPECT_EQ(message.find(pin), std::string::npos) << message;
      EXPECT_EQ(message.find("secret-stream"), std::string::npos) << message;
      EXPECT_EQ(message.find("k=v"), std::string::npos) << message;
    }
  }
}

TEST_F(RemoteTest, BroadcastReachesPairedControllersOnly) {
  Device host, first, second;
  const Json info = host.start();
  const uint16_t port = info["port"].get<uint16_t>();
  // Each broadcast carries its number as the position.
  std::atomic<int> sent{0};
  std::atomic<bool> pumping{true};
  // Broadcasts keep flowing while the connections below are still pairing, so a state sent too
  // early would have every chance to show up.
  std::thread pump([&] {
    while (pumping) {
      // The number is taken before the broadcast goes out, so `sent` can be one ahead of the last
      // broadcast made.
      const int n = sent++;
      host.h.call<Op::remoteBroadcast>(
          Json{{"title", nullptr}, {"playing", false}, {"position", n}, {"duration", 0}}.dump());
      std::this_thread::sleep_for(2ms);
    }
  });
  auto a = connect(first, port, info["pin"]);
  auto b = connect(second, port, info["pin"]);
  auto refused = connect(second, port, otherPin(info["pin"]));
  // Half-way through pairing: hears nothing of the host's state.
  RawPeer lurker(port);
  // With the three connections above this makes at most four pairings at once, which the host
  // still serves together. Reading the welcome proves that the lurker has got its place.
  lurker.sendFrame(remote::encodeHello({remote::kProtocolVersion, remote::randomNonce()}));
  ASSERT_TRUE(lurker.readFrame());
  // With a value of 40 here, number 39 may still be on its way, but 40 and later are sent after
  // the welcome was read. Waiting for 43 therefore leaves several broadcasts that the lurker could
  // have heard.
  const int lurking = sent;

  for (auto* link : {&a, &b}) {
    // The first event must be "ready" even with broadcasts running: no state may come before it.
    EXPECT_EQ(link->next(), "ready");
    // States until ones broadcast well after the lurker was there.
    int position = -1;
    // Asks only that the number is reached, not that each broadcast arrives. The cap keeps a
    // position that never advances from looping forever.
    for (int i = 0; i < 100000 && position < lurking + 3; ++i) {
      const auto reply = link->device->h.wait(link->stream.itemPort());
      ASSERT_TRUE(reply.ok());
      ASSERT_EQ(reply.json().value("kind", ""), "state");
      position = reply.json()["state"].value("position", -1);
    }
    EXPECT_GE(position, lurking + 3);
  }
  // Those broadcasts went out after the lurker's hello: none reached it.
  EXPECT_FALSE(lurker.readFrame(1ms));
  EXPECT_EQ(refused.next(), "remoteAuth");
  // The thread uses the host and both atomics by reference, so it has to be finished before they
  // go out of scope.
  pumping = false;
  pump.join();
  // The refused controller and the half-paired lurker do not count as clients.
  EXPECT_EQ(host.info()["clients"], 2);
}

TEST_F(RemoteTest, StopEndsControllersAndKeepsTheCommandStream) {
  Device host, controller;
  Json info = host.start();
  auto commands = host.h.stream<Op::remoteCommands>();
  auto link = connect(controller, info["port"].get<uint16_t>(), info["pin"]);
  ASSERT_EQ(link.next(), "ready");

  host.h.call<Op::remoteStop>().expectOk();
  EXPECT_EQ(link.next(), "end");
  // The host ended this connection and nobody cancelled it, so its id is still known and the error
  // is "network", not "notFound".
  EXPECT_EQ(link.send(Json{{"cmd", "play"}}).errorCode(), "network");
  const Json stopped = host.info();
  EXPECT_FALSE(stopped["running"].get<bool>());
  EXPECT_EQ(stopped["port"], 0);
  EXPECT_EQ(stopped["pin"], "");
  EXPECT_EQ(stopped["clients"], 0);
  host.h.call<Op::remoteStop>().expectOk();  // already stopped
  // Stopping ends the controllers' streams but not this one: no end message may be waiting here.
  EXPECT_FALSE(host.h.hasMessage(commands.itemPort()));

  // Port and PIN are read again, as a stopped host gives up both.
  info = host.start("Renamed");
  auto again = connect(controller, info["port"].get<uint16_t>(), info["pin"]);
  ASSERT_EQ(again.next(), "ready");
  EXPECT_TRUE(again.send(Json{{"cmd", "play"}}).ok());
  // Arrives on the subscription made before the stop, so the app need not subscribe again after a
  // restart.
  EXPECT_EQ(commands.items(1)[0].json(), (Json{{"cmd", "play"}}));
  // Starting while running keeps the port and the pairing.
  const Json same = host.start("Den");
  EXPECT_EQ(same["port"], info["port"]);
  EXPECT_EQ(same["pin"], info["pin"]);
  // The controller stayed connected through the second start.
  EXPECT_EQ(same["clients"], 1);
}

TEST_F(RemoteTest, DiscoveryListsOtherHostsOnLoopbackOnly) {
  Device den, kitchen, self;
  const uint16_t denPort = den.start("Den")["port"].get<uint16_t>();
  const uint16_t kitchenPort = kitchen.start("Kitchen")["port"].get<uint16_t>();
  // This device hosts as well and its own port is among the targets below, so finding it in the
  // result would mean that a host lists itself.
  self.start("Self");

  // A host of another version, and two answers to ignore.
  const int fake = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in fakeAddress{};
  fakeAddress.sin_family = AF_INET;
  fakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof fakeAddress;
  // The port in the address is still zero, so the system picks one; getsockname then reads it back
  // for the target list.
  ASSERT_EQ(::bind(fake, reinterpret_cast<sockaddr*>(&fakeAddress), sizeof fakeAddress), 0);
  ::getsockname(fake, reinterpret_cast<sockaddr*>(&fakeAddress), &length);
  // Answers a single probe and ends. The five-second limit on poll lets the join below return even
  // if no probe ever comes.
  std::thread answer([&] {
    pollfd pfd{fake, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) return;
    char buffer[600];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fake, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0 || !remote::isProbe(std::string_view(buffer, static_cast<size_t>(n)))) return;
    // The first has the wrong leading word and the second is too long, so both are dropped. The
    // third is from an older version, which is still listed.
    const std::string answers[] = {
        R"(NOT-TAVRO {"v":4,"name":"Wrong magic","port":4000})",
        remote::encodeAnnouncement({4, std::string(600, 'x'), 4001, "big"}),
        remote::encodeAnnouncement({3, "Old box", 4242, "old"}),
        remote::encodeAnnouncement({3, "Old box", 4242, "old"}),  // twice: listed once
    };
    for (const auto& a : answers) {
      ::sendto(fake, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  });

  std::string targets;
  for (const uint16_t p : {den.remote().discoveryPort(), kitchen.remote().discoveryPort(),
                           self.remote().discoveryPort(), ntohs(fakeAddress.sin_port)}) {
    ASSERT_NE(p, 0);
    targets += (targets.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
  }
  // The ports are known only now that the hosts are running, so the list is set just before
  // discovery. SetUp clears it again for the next test.
  setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", targets.c_str(), 1);
  const auto parsed = remote::discoveryTargets(std::string(std::getenv("TAVRO_REMOTE_DISCOVERY_TARGETS")), 7346);
  EXPECT_FALSE(parsed.broadcast);
  ASSERT_EQ(parsed.addresses.size(), 4u);
  for (const auto& address : parsed.addresses) EXPECT_EQ(remote::addressText(address), "127.0.0.1");

  Json found = self.h.call<Op::remoteDiscover>(4).json();
  // The thread has to be done with the socket before it is closed.
  answer.join();
  ::close(fake);
  ASSERT_TRUE(found.is_array());
  std::vector<std::tuple<std::string, std::string, int>> devices;
  for (const auto& d : found) devices.emplace_back(d["name"], d["host"], d["port"]);
  // Answers arrive in no fixed order, so the list is sorted before it is compared.
  std::sort(devices.begin(), devices.end());
  // An announcement has no address field, so the host comes from the datagram's sender, while the
  // port is the announced one: 4242 here, not the port the fake answered from.
  const std::vector<std::tuple<std::string, std::string, int>> expected = {
      {"Den", "127.0.0.1", denPort}, {"Kitchen", "127.0.0.1", kitchenPort}, {"Old box", "127.0.0.1", 4242}};
  EXPECT_EQ(devices, expected);
}

TEST_F(RemoteTest, BadInputFromTheClient) {
  Device d;
  const std::string id = d.reserve();
  // A bad port is refused without using up the id, which still serves for the connection attempt
  // below.
  EXPECT_EQ(d.h.stream<Op::remoteClientConnect>(id, "127.0.0.1", 0, "123456").reply().errorCode(), "invalid");
  EXPECT_EQ(d.h.stream<Op::remoteClientConnect>("987654", "127.0.0.1", 7347, "123456").reply().errorCode(), "notFound");
  EXPECT_EQ(d.h.call<Op::remoteClientSend>("987654", R"({"cmd":"play"})").errorCode(), "notFound");
  // Cancelling is forgiving: an id that was never reserved, or is no number at all, still
  // succeeds.
  d.h.call<Op::remoteClientCancel>("987654").expectOk();
  d.h.call<Op::remoteClientCancel>("not a number").expectOk();
  EXPECT_EQ(d.h.call<Op::remoteBroadcast>("[1]").errorCode(), "invalid");
  EXPECT_EQ(d.h.call<Op::remoteDiscover>(0).errorCode(), "invalid");
  d.h.call<Op::remoteBroadcast>("{}").expectOk();  // not hosting: nothing happens

  // Nobody listens there.
  Link unreachable{&d, id, d.h.stream<Op::remoteClientConnect>(id, "127.0.0.1", unusedPort(), "123456")};
  EXPECT_EQ(unreachable.next(), "network");
  // An id serves one connection. Once used it is "invalid" for another, even though the first
  // failed, and after the cancel it is "notFound".
  EXPECT_EQ(d.h.stream<Op::remoteClientConnect>(id, "127.0.0.1", 7347, "123456").reply().errorCode(), "invalid");
  d.h.call<Op::remoteClientCancel>(id).expectOk();
  EXPECT_EQ(d.h.stream<Op::remoteClientConnect>(id, "127.0.0.1", 7347, "123456").reply().errorCode(), "notFound");
  const Json info = d.info();
  // Nothing the client side did has started hosting.
  EXPECT_FALSE(info["running"].get<bool>());
  EXPECT_FALSE(info["pairingAvailable"].get<bool>());
}

// Each host accepts, reads the hello and then goes wrong. Broken data is reported as
// "remoteProtocol", while a busy or vanished host counts as "network" trouble.
TEST_F(RemoteTest, MisbehavingHostsFailTheConnection) {
  struct Case {
    const char* what;
    std::function<void(RawPeer&)> host;
    const char* expected;
  };
  const Case cases[] = {
      {"answers with an oversized frame", [](RawPeer& p) { p.sendRaw(std::string("\xff\xff\xff\xff", 4)); },
       "remoteProtocol"},
      {"answers with something else",
       [](RawPeer& p) {
         p.sendFrame(remote::Bytes{'H', 'T', 'T', 'P'});
       },
       "remoteProtocol"},
      {"refuses, busy",
       [](RawPeer& p) {
         p.sendFrame(remote::encodeWelcome({remote::kProtocolVersion, remote::WelcomeStatus::Busy, {}}));
       },
       "network"},
      {"hangs up", [](RawPeer& p) { p.close(); }, "network"},
      {"never answers", [](RawPeer&) {}, "timeout"},
  };
  Device controller;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawListener listener;
    // The connection must be started before accept, and both run on this thread, which works
    // because connect does not wait for the pairing.
    auto link = connect(controller, listener.port(), "123456");
    // Lives until the end of the round, so the host that never answers keeps its connection open
    // and the controller runs into its timeout instead of a hang-up.
    RawPeer host(listener.accept());
    ASSERT_TRUE(host.readFrame());  // the hello
    c.host(host);
    EXPECT_EQ(link.next(), c.expected);
  }
}

// A host paired by hand, which then says whatever a case wants.
struct HandHost {
  // The constructor plays the host's side of the handshake step by step. It returns early when a
  // step fails and leaves `paired` false, so a test must check that flag before it calls say().
  RawPeer peer;
  remote::SecureChannel channel;
  bool paired = false;

  HandHost(int fd, const std::string& pin) : peer(fd) {
    using namespace remote;
    const auto helloFrame = peer.readFrame();
    const auto hello = helloFrame ? decodeHello(*helloFrame) : std::nullopt;
    if (!hello) return;
    const Nonce hostNonce = randomNonce();
    peer.sendFrame(encodeWelcome({kProtocolVersion, WelcomeStatus::Ok, hostNonce}));
    const auto shareFrame = peer.readFrame();
    // The size is checked before the copy, which would otherwise write past the fixed-size Point.
    if (!shareFrame || shareFrame->size() != sizeof(Point)) return;
    Point share;
    std::copy(shareFrame->begin(), shareFrame->end(), share.begin());
    // Can be made only now, as it needs the controller's nonce from the hello as well as the
    // host's own.
    Pake pake(Pake::Role::Host, pin, hello->nonce, hostNonce);
    if (!pake.finish(share)) return;
    peer.sendFrame(encodeHostConfirm({pake.share(), pake.confirmation(), channel.startSending(pake.sendKey())}));
    const auto confirmFrame = peer.readFrame();
    const auto confirm = confirmFrame ? decodeControllerConfirm(*confirmFrame) : std::nullopt;
    // The order counts: the channel starts receiving only after the controller's confirmation has
    // passed.
    paired = confirm && pake.peerConfirmed(confirm->mac) && channel.startReceiving(pake.receiveKey(), confirm->header);
  }
  void say(const std::string& text) { peer.sendFrame(channel.seal(text)); }
};

TEST_F(RemoteTest, ControllersCheckWhatTheHostSays) {
  const std::string ready = R"({"kind":"ready"})";
  struct Case {
    const char* what;
    std::function<void(HandHost&, Link&)> script;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"state before ready", [&](HandHost& h, Link&) { h.say(R"({"kind":"state","state":{}})"); }, {"remoteProtocol"}},
      {"ready twice",
       [&](HandHost& h, Link&) {
         h.say(ready);
         h.say(ready);
       },
       {"ready", "remoteProtocol"}},
      {"a state that is not an object",
       [&](HandHost& h, Link&) {
         h.say(ready);
         h.say(R"({"kind":"state","state":5})");
       },
       {"ready", "remoteProtocol"}},
      {"a frame that does not authenticate",
       [&](HandHost& h, Link&) {
         h.say(ready);
         // Sent around the channel, so it is a well-formed frame whose content was never sealed.
         // The controller must give up instead of skipping it.
         h.peer.sendFrame(remote::Bytes(40, 1));
       },
       {"ready", "remoteProtocol"}},
      {"kinds it does not know are skipped",
       [&](HandHost& h, Link&) {
         h.say(ready);
         // Skipped without an event or an error, so the state that follows is the next thing the
         // controller reports.
         h.say(R"({"kind":"later"})");
         h.say(R"({"kind":"state","state":{"title":"A"}})");
       },
       {"ready", "state"}},
      {"a command never acknowledged times out",
       [&](HandHost& h, Link& link) {
         h.say(ready);
         // Taken here because the command can be sent only once the connection is ready; that is
         // why this case expects nothing but the state afterwards.
         EXPECT_EQ(link.next(), "ready");
         // Waits out the full timeout, since this host never acknowledges. The command did arrive,
         // as the frame read next shows, and the connection stays up: a later state still gets
         // through.
         EXPECT_EQ(link.send(Json{{"cmd", "stop"}}).errorCode(), "timeout");
         const auto frame = h.peer.readFrame();
         ASSERT_TRUE(frame);
         EXPECT_EQ(h.channel.open(*frame), R"({"cmd":"stop"})");
         h.say(R"({"kind":"state","state":{}})");
       },
       {"state"}},
  };
  Device controller;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawListener listener;
    auto link = connect(controller, listener.port(), "314159");
    // Runs the whole handshake before it returns, while the controller's core does its part in the
    // background.
    HandHost host(listener.accept(), "314159");
    ASSERT_TRUE(host.paired);
    c.script(host, link);
    for (const auto& expected : c.expected) EXPECT_EQ(link.next(), expected);
    link.cancel();
  }
}

TEST_F(RemoteTest, PairingsUnderWayAreLimitedToFourAndOthersWait) {
  Device host, controller;
  const Json info = host.start();
  const uint16_t port = info["port"].get<uint16_t>();
  std::vector<std::unique_ptr<RawPeer>> lurkers;
  for (int i = 0; i < 4; ++i) {
    lurkers.push_back(std::make_unique<RawPeer>(port));
    lurkers.back()->sendFrame(remote::encodeHello({remote::kProtocolVersion, remote::randomNonce()}));
    // Waiting for each welcome makes sure that all four places are taken before the fifth peer
    // comes.
    ASSERT_TRUE(lurkers.back()->readFrame());
  }
  RawPeer fifth(port);
  fifth.sendFrame(remote::encodeHello({remote::kProtocolVersion, remote::randomNonce()}));
  // The fifth can connect and send its hello but gets no answer yet: it is held back, not refused.
  EXPECT_FALSE(fifth.readFrame(300ms));
  auto waiting = connect(controller, port, info["pin"]);
  // The right PIN gives no precedence; this controller waits like any other.
  EXPECT_FALSE(controller.h.hasMessage(waiting.stream.itemPort()));

  // Dropping the four peers frees their places, and both waiting connections go on without having
  // to connect again.
  lurkers.clear();
  EXPECT_TRUE(fifth.readFrame());
  EXPECT_EQ(waiting.next(), "ready");
  EXPECT_TRUE(host.info()["pairingAvailable"].get<bool>());
}

TEST_F(RemoteTest, ShutdownWithLiveConnectionsEndsStreams) {
  // Held by pointer so that it can be destroyed in the middle of the test, while the controller
  // lives on.
  auto host = std::make_unique<Device>();
  Device controller;
  const Json info = host->start();
  const uint16_t port = info["port"].get<uint16_t>();
  auto commands = host->h.stream<Op::remoteCommands>();
  ASSERT_TRUE(commands.reply().ok());
  auto link = connect(controller, port, info["pin"]);
  ASSERT_EQ(link.next(), "ready");
  // A connection that is still pairing, so that shutdown has to close this kind as well as the
  // paired one.
  RawPeer halfway(port);
  halfway.sendFrame(remote::encodeHello({remote::kProtocolVersion, remote::randomNonce()}));
  ASSERT_TRUE(halfway.readFrame());

  host->h.shutdown();
  // The subscriber gets a proper end as its last message instead of a stream that just falls
  // silent.
  EXPECT_TRUE(commands.all().back().isEnd());
  EXPECT_EQ(link.next(), "end");
  EXPECT_TRUE(halfway.closedByPeer());
  host.reset();

  // A controller whose core shuts down mid-connection ends its stream too.
  Device other;
  const Json otherInfo = other.start();
  auto second = connect(controller, otherInfo["port"].get<uint16_t>(), otherInfo["pin"]);
  ASSERT_EQ(second.next(), "ready");
  controller.h.shutdown();
  EXPECT_EQ(second.next(), "end");
  // The host on the other side must notice the lost controller and drop it from its count.
  EXPECT_TRUE(eventually([&] { return other.info()["clients"] == 0; }));
}

}  // namespace
}  // namespace tavro::testing
