/*
 * Pins down the written form of pairing codes and what the keys derived from them guarantee. Codes
 * go from generateCode through normaliseCode and back through displayCode; the normal form,
 * without hyphens, is what HouseholdKeys takes. Keys from one code must agree, while a code that
 * differs in its last symbol must give another space and other relay keys. A sealed payload is
 * tied to its header, so the last test alters one header field at a time and expects open to
 * refuse.
 */
#include "sync/sync_crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace tavro::sync {
namespace {

TEST(SyncCode, NewCodesAreFourGroupsOfFiveCrockfordSymbols) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto code = generateCode();
    // Four groups of five symbols and three hyphens make 23, with the hyphens at 5, 11 and 17.
    ASSERT_EQ(code.size(), 23u) << code;
    for (size_t at : {5u, 11u, 17u}) EXPECT_EQ(code[at], '-') << code;
    const auto normal = normaliseCode(code);
    ASSERT_TRUE(normal) << code;
    EXPECT_EQ(displayCode(*normal), code);
    seen.insert(code);
  }
  // A symbol carries 5 bits, so twenty make 100 bits and a repeat among fifty codes would mean a
  // broken generator.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SyncCode, InputIsNormalisedOrRefused) {
  const std::string plain = "0123456789ABCDEFGHJK";
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"01234-56789-ABCDE-FGHJK", plain},
      {"o1234 56789 abcde fghjk", plain},
      {"OI234-5678 9-abcde-fghjk", std::string("01234") + "56789ABCDEFGHJK"},
      {"L1234-56789-ABCDE-FGHJK", std::string("11234") + "56789ABCDEFGHJK"},
      {"01234-56789-ABCDE-FGHJU", std::nullopt},   // U is not a symbol
      {"01234-56789-ABCDE-FGHJ", std::nullopt},    // 19 symbols
      {"01234-56789-ABCDE-FGHJKM", std::nullopt},  // 21 symbols
      {"01234_56789-ABCDE-FGHJK", std::nullopt},
      {"01234-56789-ABCDE-FGHJ\xC3\x89", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseCode(c.input), c.expected) << c.input;
}

TEST(HouseholdKeys, OneCodeGivesOneSpaceAndKeysThatHideTheRecordKey) {
  const HouseholdKeys a("0123456789ABCDEFGHJK");
  const HouseholdKeys again("0123456789ABCDEFGHJK");
  const HouseholdKeys other("0123456789ABCDEFGHJM");
  EXPECT_EQ(a.space(), again.space());
  EXPECT_NE(a.space(), other.space());
  EXPECT_EQ(a.space().size(), 64u);
  EXPECT_EQ(a.space().find_first_not_of("0123456789abcdef"), std::string::npos);

  const auto key = a.relayKey("lib", "movie\x1ftt0111161");
  EXPECT_EQ(key, again.relayKey("lib", "movie\x1ftt0111161"));
  // The same record key under another entity must give an unrelated relay key.
  EXPECT_NE(key, a.relayKey("prog", "movie\x1ftt0111161"));
  EXPECT_NE(key, other.relayKey("lib", "movie\x1ftt0111161"));
  EXPECT_EQ(key.size(), 22u);
  EXPECT_EQ(key.find("tt0111161"), std::string::npos);
  // The entity and key are hashed apart: "ab"+"c" is not "a"+"bc".
  EXPECT_NE(a.relayKey("ab", "c"), a.relayKey("a", "bc"));
}

TEST(HouseholdKeys, APayloadOpensOnlyUnderItsOwnHeader) {
  const HouseholdKeys keys("0123456789ABCDEFGHJK");
  const HouseholdKeys stranger("0123456789ABCDEFGHJM");
  const std::string plain = R"({"k":"movie\u001ftt1","v":{"name":"A title"}})";
  const HouseholdKeys::Header header{"lib", "abc", 1700000000000, false, "device-a"};
  const auto payload = keys.seal(header, plain);
  ASSERT_EQ(payload.rfind("v1.", 0), 0u);
  EXPECT_EQ(payload.find("A title"), std::string::npos);
  EXPECT_NE(payload, keys.seal(header, plain)) << "a fresh nonce each time";
  EXPECT_EQ(keys.open(header, payload), plain);
  EXPECT_FALSE(stranger.open(header, payload));

  // Edits a copy of the header and opens the untouched payload, so a refusal can only come from
  // the one changed field.
  auto changed = [&](auto edit) {
    auto h = header;
    edit(h);
    return keys.open(h, payload);
  };
  EXPECT_FALSE(changed([](auto& h) { h.entity = "prog"; }));
  EXPECT_FALSE(changed([](auto& h) { h.relayKey = "abd"; }));
  EXPECT_FALSE(changed([](auto& h) { h.updatedAt += 1; }));
  EXPECT_FALSE(changed([](auto& h) { h.deleted = true; }));
  EXPECT_FALSE(changed([](auto& h) { h.deviceId = "device-b"; }));

  std::string flipped = payload;
  // Index 10 lies behind the three-character prefix, so the sealed data itself changes; the choice
  // of letter makes sure of a real change.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(keys.open(header, flipped));
  // A missing prefix, an empty body and characters outside the encoding must all give nothing.
  EXPECT_FALSE(keys.open(header, payload.substr(3)));
  EXPECT_FALSE(keys.open(header, "v1."));
  EXPECT_FALSE(keys.open(header, "v1.!!!"));
}

}  // namespace
}  // namespace tavro::sync
