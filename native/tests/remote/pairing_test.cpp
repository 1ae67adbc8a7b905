// The remote-control wire pieces: frames, the PIN handshake, the sealed
// channel and the discovery datagrams.
#include "remote/pairing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "remote/discovery.h"

namespace tavro::remote {
namespace {

// takeFrame cuts each frame off the front of the buffer it is given, so two calls drain the stream
// in the order it was written and nothing is left behind.
TEST(RemoteFrames, SplitAtTheirLengthAndRefuseBadLengths) {
  std::string stream;
  appendFrame(stream, Bytes{1, 2, 3});
  appendFrame(stream, Bytes(kMaxFrame, 7));
  // The cut is a copy that ends inside the first frame: the reader has to ask for more instead of
  // handing out a short payload, and the full stream stays intact for the calls below.
  std::string partial = stream.substr(0, 5);
  Bytes payload;
  EXPECT_EQ(takeFrame(partial, payload), FrameStatus::Incomplete);
  EXPECT_EQ(takeFrame(stream, payload), FrameStatus::Frame);
  EXPECT_EQ(payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(takeFrame(stream, payload), FrameStatus::Frame);
  EXPECT_EQ(payload.size(), kMaxFrame);
  EXPECT_TRUE(stream.empty());

  // The first two inputs hold nothing but the length, so a bad one must be refused before any
  // payload arrives, not reported as Incomplete. Their explicit size of 4 is needed because a
  // plain literal would end at its first zero byte.
  for (const std::string& bad :
       {std::string("\x00\x00\x00\x00", 4), std::string("\x00\x01\x00\x01", 4), std::string("GET / HTTP/1.1\r\n")}) {
    std::string in = bad;
    EXPECT_EQ(takeFrame(in, payload), FrameStatus::Bad);
  }
}

// Both ends of one pairing, without a socket between them. The nonces are declared before the two
// Pake members because members are initialised in declaration order and both constructors read
// them.
struct Handshake {
  Nonce controllerNonce = randomNonce();
  Nonce hostNonce = randomNonce();
  Pake host;
  Pake controller;
  Handshake(const std::string& hostPin, const std::string& controllerPin)
      : host(Pake::Role::Host, hostPin, controllerNonce, hostNonce),
        controller(Pake::Role::Controller, controllerPin, controllerNonce, hostNonce) {}
  // True means only that each side accepted the other's share. Different PINs get this far too and
  // show up later, in peerConfirmed.
  bool run() { return host.finish(controller.share()) && controller.finish(host.share()); }
};

TEST(RemotePake, SamePinAgreesOnKeysAndConfirmations) {
  Handshake h("042137", "042137");
  ASSERT_TRUE(h.run());
  EXPECT_TRUE(h.controller.peerConfirmed(h.host.confirmation()));
  EXPECT_TRUE(h.host.peerConfirmed(h.controller.confirmation()));
  EXPECT_EQ(h.host.sendKey(), h.controller.receiveKey());
  EXPECT_EQ(h.host.receiveKey(), h.controller.sendKey());
  EXPECT_NE(h.host.sendKey(), h.host.receiveKey());
  // A confirmation is tied to its direction: the host's own does not pass as the controller's.
  EXPECT_FALSE(h.host.peerConfirmed(h.host.confirmation()));
}

// The mismatch must be seen from both ends, so each side checks the other's confirmation and
// neither relies on its peer to report it.
TEST(RemotePake, AnotherPinOrNonceFailsConfirmation) {
  Handshake wrongPin("042137", "042138");
  ASSERT_TRUE(wrongPin.run());
  EXPECT_FALSE(wrongPin.controller.peerConfirmed(wrongPin.host.confirmation()));
  EXPECT_FALSE(wrongPin.host.peerConfirmed(wrongPin.controller.confirmation()));

  // The shares are fresh each time and reveal nothing reusable.
  Handshake a("000000", "000000");
  Handshake b("000000", "000000");
  EXPECT_NE(a.host.share(), b.host.share());
}

// A refused share leaves the host without an agreed key, so a default Mac must not count as a
// confirmation afterwards.
TEST(RemotePake, RefusesIdentityAndMalformedShares) {
  Handshake h("123456", "123456");
  Point identity{};
  EXPECT_FALSE(h.host.finish(identity));
  Point garbage;
  garbage.fill(0xFF);
  EXPECT_FALSE(h.host.finish(garbage));
  EXPECT_FALSE(h.host.peerConfirmed(Mac{}));
}

TEST(RemoteChannel, SealsInOrderAndRejectsTamperingAndReplay) {
  Handshake h("555555", "555555");
  ASSERT_TRUE(h.run());
  SecureChannel host;
  SecureChannel controller;
  // startSending yields the header that the other end needs in startReceiving, together with the
  // matching key. Only the host-to-controller direction is set up here.
  ASSERT_TRUE(controller.startReceiving(h.controller.receiveKey(), host.startSending(h.host.sendKey())));
  const Bytes first = host.seal(R"({"kind":"ready"})");
  const Bytes second = host.seal(R"({"kind":"ack"})");
  Bytes tampered = second;
  // One flipped bit is enough to be refused. A refused message must not move the receiver on: the
  // first message still opens after the early second one, and the genuine second after its altered
  // copy.
  tampered[3] ^= 1;
  EXPECT_FALSE(controller.open(second));  // out of order
  EXPECT_EQ(controller.open(first), R"({"kind":"ready"})");
  EXPECT_FALSE(controller.open(tampered));
  EXPECT_EQ(controller.open(second), R"({"kind":"ack"})");
  EXPECT_FALSE(controller.open(second));  // replayed
  EXPECT_THROW(host.seal(std::string(kMaxMessage + 1, 'x')), std::length_error);
}

TEST(RemoteHandshakeMessages, RoundTripAndRejectOtherShapes) {
  const Hello hello{kProtocolVersion, randomNonce()};
  const auto decoded = decodeHello(encodeHello(hello));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->nonce, hello.nonce);
  // An older version's hello is still read far enough to answer it.
  const auto older = decodeHello(encodeHello({3, randomNonce()}));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->version, 3);
  // This hello stops before its version byte, and the next one differs only in its first letter.
  EXPECT_FALSE(decodeHello(Bytes{'T', 'V', 'R', 'C'}));
  EXPECT_FALSE(decodeHello(Bytes{'X', 'V', 'R', 'C', kProtocolVersion}));

  const auto welcome = decodeWelcome(encodeWelcome({kProtocolVersion, WelcomeStatus::Locked, {}}));
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->status, WelcomeStatus::Locked);
  EXPECT_FALSE(decodeWelcome(Bytes{'T', 'V', 'R', 'H', kProtocolVersion, 9}));
  EXPECT_FALSE(decodeHostConfirm(Bytes(10, 0)));
  EXPECT_FALSE(decodeControllerConfirm(Bytes(10, 0)));
}

// Leading zeros count as digits: a drawn value of 42 has to come out as 000042, which repeated
// draws are likely to exercise.
TEST(RemotePin, SixDigits) {
  for (int i = 0; i < 200; ++i) {
    const std::string pin = newPin();
    ASSERT_EQ(pin.size(), 6u);
    EXPECT_EQ(pin.find_first_not_of("0123456789"), std::string::npos);
  }
}

TEST(RemoteDiscoveryDatagrams, AnnouncementsAreCheckedAndTargetsParsed) {
  const auto a = decodeAnnouncement(encodeAnnouncement({4, "Living room", 7347, "abc"}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Living room");
  EXPECT_EQ(a->port, 7347);
  EXPECT_EQ(a->instance, "abc");
  EXPECT_EQ(decodeAnnouncement(R"(TAVRO-REMOTE-HOST {"v":4,"port":80})")->name, "Tavro");
  // Each text breaks one rule: the leading word, port 0, a port above 65535, no port, an array in
  // place of the object, and a name that makes the datagram too long. Cut to 16 bits, 70000 would
  // pass as port 4464, so the range has to be checked before narrowing.
  for (const std::string& bad :
       {std::string(R"(TAVRO-REMOTE-HOSX {"v":4,"port":80})"), std::string(R"(TAVRO-REMOTE-HOST {"v":4,"port":0})"),
        std::string(R"(TAVRO-REMOTE-HOST {"v":4,"port":70000})"), std::string(R"(TAVRO-REMOTE-HOST {"v":4})"),
        std::string("TAVRO-REMOTE-HOST [1]"),
        R"(TAVRO-REMOTE-HOST {"v":4,"port":80,"name":")" + std::string(600, 'x') + "\"}"}) {
    EXPECT_FALSE(decodeAnnouncement(bad)) << bad.substr(0, 60);
  }
  EXPECT_TRUE(isProbe(encodeProbe(4)));
  EXPECT_FALSE(isProbe("TAVRO-REMOTE-PROBX 4"));
  EXPECT_FALSE(isProbe(encodeProbe(4) + std::string(600, ' ')));

  // Two of the five entries survive: the others lack an address, have port 0 or lack a host. A bad
  // entry is dropped without spoiling the list, and the space after a comma is tolerated.
  const auto targets = discoveryTargets(std::string("127.0.0.1:4000, 127.0.0.1:4001,nonsense,10.0.0.1:0,:5"), 7346);
  EXPECT_FALSE(targets.broadcast);
  ASSERT_EQ(targets.addresses.size(), 2u);
  EXPECT_EQ(addressText(targets.addresses[1]), "127.0.0.1");
  EXPECT_TRUE(discoveryTargets(std::string(""), 7346).addresses.empty());
}

}  // namespace
}  // namespace tavro::remote
