// Pure parts of the torrent streams: hashes, byte ranges, file choice, playback reading.
#include <gtest/gtest.h>

#include "core/core_error.h"
#include "torrent/byte_range.h"
#include "torrent/info_hash.h"
#include "torrent/media_files.h"
#include "torrent/playback_reading.h"

namespace tavro::torrent {
namespace {

// A hash of 20 bytes is 40 hex digits or 32 base32 characters. Whatever form and case come in,
// toHex gives lower-case hex, so results can be compared as strings.
TEST(TorrentInfoHash, HexAndBase32AreAcceptedInAnyCase) {
  const std::string hex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
  ASSERT_TRUE(parseInfoHash(hex));
  EXPECT_EQ(toHex(*parseInfoHash(hex)), hex);
  EXPECT_EQ(toHex(*parseInfoHash("C12FE1C06BBA254A9DC9F519B335AA7C1367A88A")), hex);
  // The same 20 bytes in base32.
  EXPECT_EQ(toHex(*parseInfoHash("YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK")), hex);
  EXPECT_EQ(toHex(*parseInfoHash("yex6dqdlxisuvhoj6um3gnnkpqjwpkek")), hex);
  // In order: empty, 39 digits, a letter outside hex, a "1", which base32 does not have, and 41
  // digits.
  for (const char* bad : {"", "c12fe1c06bba254a9dc9f519b335aa7c1367a88", "g12fe1c06bba254a9dc9f519b335aa7c1367a88a",
                          "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKE1", "c12fe1c06bba254a9dc9f519b335aa7c1367a88a0"}) {
    EXPECT_FALSE(parseInfoHash(bad)) << bad;
  }
}

TEST(TorrentByteRange, OneRangeOfTheThreeFormsElseNone) {
  struct Case {
    const char* header;
    std::optional<ByteRange> range;
  };
  // Ends are inclusive, so the last byte of 1000 is 999. A suffix counts from the end: "-100"
  // starts at 1000 - 100 = 900, and one longer than the file, "-5000", starts at 0.
  const Case cases[] = {
      {"bytes=0-99", ByteRange{0, 99}},
      {"bytes=-100", ByteRange{900, 999}},
      {"bytes=400-", ByteRange{400, 999}},
      {"bytes=990-5000", ByteRange{990, 999}},  // the end is clamped
      {"bytes=-5000", ByteRange{0, 999}},
      {"Bytes= 5-5 ", ByteRange{5, 5}},
      {"bytes=1000-", std::nullopt},  // past the end
      {"bytes=5-2", std::nullopt},
      {"bytes=-0", std::nullopt},
      {"bytes=0-1,5-6", std::nullopt},  // several ranges
      {"bytes=a-b", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=0+1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRange(c.header, 1000), c.range) << c.header;
  // An empty file has no byte 0, so even the open range from 0 gives nothing.
  EXPECT_FALSE(parseRange("bytes=0-", 0));
}

// Where parseRange knows only a range or none, answerRange separates a header to ignore (the
// default answer) from one to refuse.
TEST(TorrentByteRange, AnswersAsHttpHas) {
  using Kind = RangeAnswer::Kind;
  struct Case {
    const char* header;
    RangeAnswer answer;
  };
  const Case cases[] = {
      {"bytes=0-99", {Kind::Part, {0, 99}}},
      {"bytes=-100", {Kind::Part, {900, 999}}},
      {"bytes=0-1,5-6", {Kind::Part, {0, 1}}},  // several ranges: the first that can be served
      {"bytes= 7-8 , 0-1", {Kind::Part, {7, 8}}},
      {"bytes=1000-1001,5-6", {Kind::Part, {5, 6}}},
      {"items=0-5", {}},  // another unit: ignored
      {"", {}},
      {"bytes=a-b", {Kind::Unsatisfiable, {}}},  // malformed ranges are refused
      {"bytes=5-2", {Kind::Unsatisfiable, {}}},
      {"bytes=0+1", {Kind::Unsatisfiable, {}}},
      {"bytes=-", {Kind::Unsatisfiable, {}}},
      {"bytes=0-1,x", {Kind::Unsatisfiable, {}}},
      {"bytes=1000-", {Kind::Unsatisfiable, {}}},
      {"bytes=1000-1001,2000-", {Kind::Unsatisfiable, {}}},
      {"bytes=-0", {Kind::Unsatisfiable, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(answerRange(c.header, 1000), c.answer) << c.header;
  EXPECT_EQ(answerRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
}

TEST(TorrentFiles, LargestVideoElseLargest) {
  // Fields are index, path, size and whether the file may be chosen. The .nfo is larger than both
  // videos and loses because it is no video; the padding file is the largest and is left out by
  // its flag.
  std::vector<TorrentFileInfo> pack{{0, "Show/Show.nfo", 5000, true},
                                    {1, "Show/Sample/sample.mkv", 900, true},
                                    {2, "Show/Show.S01E01.MP4", 800, true},
                                    {3, "Show/.pad/1", 100000, false}};
  // The sample is the bigger video here.
  EXPECT_EQ(pickFile(pack), 1);
  // 1000 now beats the sample's 900: among videos size alone decides, and "Sample" in the path
  // carries no weight.
  pack[2].size = 1000;
  EXPECT_EQ(pickFile(pack), 2);
  // With no video at all the largest file is taken; if none may be chosen, the result is empty.
  EXPECT_EQ(pickFile({{0, "a.txt", 10, true}, {1, "b.bin", 20, true}}), 1);
  EXPECT_EQ(pickFile({{0, "pad", 10, false}}), std::nullopt);
  EXPECT_EQ(contentTypeFor("x/Show.S01E01.MP4"), "video/mp4");
  EXPECT_EQ(contentTypeFor("a.mkv"), "video/x-matroska");
  EXPECT_EQ(contentTypeFor("notes"), "application/octet-stream");
}

TEST(TorrentPlaybackReading, ObservationsAreCheckedAndRead) {
  using Json = nlohmann::ordered_json;
  const Json good{{"positionSecs", 1.5}, {"durationSecs", 60}, {"playerBufferSecs", 3},
                  {"buffering", false},  {"playing", true},    {"mediaMibps", 0.5}, {"droppedFrames", 2}};
  EXPECT_NO_THROW(parseObservation(good));
  // Each turn copies `good` afresh, so just one member is broken at a time. "text" is wrong for
  // the numbers and the booleans alike.
  for (const char* member : {"positionSecs", "durationSecs", "playerBufferSecs", "buffering", "playing"}) {
    Json missing = good;
    missing.erase(member);
    EXPECT_THROW(parseObservation(missing), core::CoreError) << member;
    Json wrong = good;
    wrong[member] = "text";
    EXPECT_THROW(parseObservation(wrong), core::CoreError) << member;
  }
  // `mediaMibps` is not among the required members, but when present its type is checked too.
  Json badOptional = good;
  badOptional["mediaMibps"] = "fast";
  EXPECT_THROW(parseObservation(badOptional), core::CoreError);

  EXPECT_EQ(percentile20({}), std::nullopt);
  std::deque<double> rates;
  // Filled from 2000 down to 100, so the percentile cannot rely on sorted input. A fifth of 20
  // values is 4, and the fourth smallest is 400.
  for (int i = 20; i >= 1; --i) rates.push_back(i * 100.0);
  EXPECT_DOUBLE_EQ(*percentile20(rates), 400.0);

  // One object serves the calls below, because it compares an observation with earlier ones; the
  // last argument is the time and rises from call to call.
  PlaybackReading reading;
  PlaybackReading::Swarm swarm;
  swarm.rates = rates;
  auto o = parseObservation(good);
  o.playing = false;
  EXPECT_EQ(reading.observe(o, swarm, 0)["phase"], "starting");
  o.playing = true;
  auto steady = reading.observe(o, swarm, 1);
  EXPECT_EQ(steady["phase"], "steady");
  // 0.5 MiB/s is 524288 bytes per second, so the ratio is 400 / 524288, about 0.00076.
  EXPECT_DOUBLE_EQ(steady["throughputRatioP20"].get<double>(), 400.0 / (0.5 * 1048576));
  EXPECT_FALSE(steady.contains("downloadLimitBps"));
  EXPECT_EQ(steady["resourcePressure"], "low");  // no new dropped frames
  o.buffering = true;
  o.droppedFrames = 30;
  swarm.readWaiting = true;
  swarm.downloadLimitBps = 5242880;
  // droppedFrames is a running total: it stayed at 2 before and now rises by 28 between times 1
  // and 3, which makes the pressure high.
  auto starved = reading.observe(o, swarm, 3);
  EXPECT_EQ(starved["phase"], "starved");
  EXPECT_EQ(starved["downloadLimitBps"], 5242880);
  EXPECT_EQ(starved["resourcePressure"], "high");
  // A buffering player is "starved" only while a read waits for data; without such a wait the same
  // observation is plain "buffering".
  swarm.readWaiting = false;
  EXPECT_EQ(reading.observe(o, swarm, 4)["phase"], "buffering");
}

}  // namespace
}  // namespace tavro::torrent
