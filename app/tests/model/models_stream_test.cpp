/*
 * Checks how JSON text becomes stream events, stream entries, groups, subtitles and trailers, and
 * what their getters derive from it. Event text goes through parseStreamsEvent, which yields one
 * alternative of a variant, while the other tests parse text with J and hand it to a fromJson
 * function. The cases fix the border between odd input that is tolerated, such as a list item that
 * is not an object, and input that throws.
 */
#include "model/models_stream.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::J;

// A wrong alternative is recorded by EXPECT_TRUE, then std::get throws and ends the test. The
// reference points into the argument, so with a temporary event it must be used or copied before
// the full expression ends.
template <class T>
const T &as(const StreamsEvent &e) {
  EXPECT_TRUE(std::holds_alternative<T>(e));
  return std::get<T>(e);
}

TEST(StreamsEventParse, Kinds) {
  // The list item 5 is dropped, which leaves one stream. Fractions are cut off (12.9 gives 12, 2.9
  // gives 2), and a "sources" value that is not a list reads as empty instead of failing.
  const auto group = as<StreamsGroupEvent>(parseStreamsEvent(
      R"({"kind":"group","addonName":"A","transportUrl":"https://a","elapsedMs":12.9,
          "streams":[5,{"url":"https://x","fileIdx":2.9,"sources":"tracker:x"}],"bridged":true,"bridgedId":"kitsu:1"})"));
  EXPECT_EQ(group.group.elapsedMs, 12);
  ASSERT_EQ(group.group.streams.size(), 1);
  EXPECT_EQ(group.group.streams[0].fileIdx, 2);
  EXPECT_TRUE(group.group.streams[0].sources.isEmpty());
  EXPECT_EQ(group.group.key(), "https://a|bridged");

  EXPECT_EQ(as<StreamsGroupErrorEvent>(parseStreamsEvent(R"({"kind":"groupError","error":"boom"})")).error, "boom");
  EXPECT_EQ(as<StreamsSkippedEvent>(parseStreamsEvent(R"({"kind":"skipped","reason":"r"})")).reason, "r");
  EXPECT_EQ(as<StreamsProviderDoneEvent>(parseStreamsEvent(R"({"kind":"providerDone","transportUrl":"t"})"))
                .transportUrl,
            "t");
  // An unknown, missing or non-string kind is read as the done event, and a missing total counts
  // as 0.
  EXPECT_EQ(as<StreamsDoneEvent>(parseStreamsEvent(R"({"kind":"other","totalStreams":7})")).totalStreams, 7);
  EXPECT_EQ(as<StreamsDoneEvent>(parseStreamsEvent("{}")).totalStreams, 0);
  EXPECT_EQ(as<StreamsDoneEvent>(parseStreamsEvent(R"({"kind":3,"totalStreams":1.5})")).totalStreams, 1);

  // A present field of the wrong type fails the whole event, even one far from the main payload.
  // The row with only "groups" has no kind, so it is checked as a done event.
  const char *failing[] = {
      R"({"kind":"group"})",                                   // streams required
      R"({"kind":"group","streams":{}})",                      // must be a list
      R"({"kind":"group","streams":[{"behaviorHints":[]}]})",  // hints must be an object
      R"({"kind":"group","streams":[{"url":1}]})",
      R"({"kind":"groupError","elapsedMs":"1"})",              // checked only
      R"({"kind":"skipped","transportUrl":false})",
      R"({"groups":"2"})",
      "[]",
      "not json",
  };
  for (const char *text : failing) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(parseStreamsEvent(text));
  }
  // Hints are copied whole: nesting deep enough to overflow the stack is refused first.
  std::string deep;
  // Each opening adds one level and has its own closing brace, so the text is well formed and only
  // its depth can be the reason for FormatError.
  for (int i = 0; i < 200'000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(200'000, '}');
  EXPECT_THROW(parseStreamsEvent(R"({"kind":"group","streams":[{"url":"u","behaviorHints":)" + deep + "}]}"),
               FormatError);
}

StreamEntry entry(const char *json) { return StreamEntry::fromJson(J(json)); }

TEST(StreamEntryGetters, Table) {
  // No-break space, byte order mark and tab all count as blank, so nothing is left and the
  // fallback label is used.
  EXPECT_EQ(entry(R"({"name":" \u00a0\ufeff\t"})").primaryLabel(), "Stream");
  EXPECT_EQ(entry("{}").primaryLabel(), "Stream");
  EXPECT_EQ(entry(R"({"name":"\u3000 4K HDR \n"})").primaryLabel(), "4K HDR");

  // The prefix is matched with its case: "TRACKER:y" is skipped like "dht:x", while a bare
  // "tracker:" still yields an empty string.
  EXPECT_EQ(entry(R"({"sources":["tracker:udp://t:1","dht:x","TRACKER:y","tracker:"]})").trackers(),
            QStringList({"udp://t:1", ""}));

  EXPECT_TRUE(entry(R"({"url":"https://x"})").isPlayable());
  EXPECT_FALSE(entry(R"({"url":"HTTP://x"})").isPlayable());
  EXPECT_FALSE(entry(R"({"url":"ftp://x"})").isPlayable());
  // Only an empty hash is refused; a single blank is enough to count as a torrent.
  EXPECT_TRUE(entry(R"({"infoHash":" "})").isTorrent());
  EXPECT_FALSE(entry(R"({"infoHash":""})").isTorrent());

  // An http external link wins. Otherwise a non-empty ytId is used, percent-encoded so that "/"
  // and "&" stay inside the v parameter.
  EXPECT_FALSE(entry(R"({"externalUrl":"ftp://x","ytId":""})").openExternalUrl());
  EXPECT_EQ(entry(R"({"externalUrl":"ftp://x","ytId":"a/b&c"})").openExternalUrl(),
            "https://www.youtube.com/watch?v=a%2Fb%26c");
  EXPECT_EQ(entry(R"({"externalUrl":"http://x","ytId":"y"})").openExternalUrl(), "http://x");

  // Header values that are numbers or booleans become text and null ones are left out. An empty
  // filename reads as absent, but bingeGroup keeps its blanks.
  const StreamEntry hinted = entry(R"({"behaviorHints":{"filename":"","bingeGroup":" g ","proxyHeaders":
      {"request":{"User-Agent":"UA","X-N":5,"X-Null":null,"X-B":true,"Accept":"*/*"}}}})");
  EXPECT_FALSE(hinted.filenameHint());
  EXPECT_EQ(hinted.bingeGroup(), " g ");
  const HeaderList headers{{"User-Agent", "UA"}, {"X-N", "5"}, {"X-B", "true"}, {"Accept", "*/*"}};
  EXPECT_EQ(hinted.requestHeaders(), headers);
  // When no header survives, the result is absent, not an empty list.
  EXPECT_FALSE(entry(R"({"behaviorHints":{"proxyHeaders":{"request":{"a":null}}}})").requestHeaders());
  EXPECT_FALSE(entry(R"({"behaviorHints":{"proxyHeaders":{"request":[]}}})").requestHeaders());
  EXPECT_FALSE(entry(R"({"behaviorHints":{"proxyHeaders":"x"}})").requestHeaders());
  EXPECT_FALSE(entry("{}").requestHeaders());
}

TEST(StreamGroup, KeyAndWithStreams) {
  const StreamGroup g = StreamGroup::fromJson(J(R"({"bridged":true,"streams":[]})"));
  EXPECT_EQ(g.key(), "|bridged");
  const StreamGroup direct = StreamGroup::fromJson(J(R"({"transportUrl":"t","addonName":"A","streams":[{}]})"));
  EXPECT_EQ(direct.key(), "t|direct");
  // withStreams works on a copy, so the group it is called on keeps its one stream.
  const StreamGroup copy = direct.withStreams({});
  EXPECT_TRUE(copy.streams.isEmpty());
  EXPECT_EQ(copy.addonName, "A");
  EXPECT_EQ(direct.streams.size(), 1);
}

TEST(SubtitlesAndTrailers, Decode) {
  // The text item "x" is dropped, but an object without "url" fails the whole group, as the
  // TypeError case below shows.
  const SubtitleGroup g = SubtitleGroup::fromJson(J(R"({"subtitles":[{"url":"u","lang":"en","id":"1"},"x"]})"));
  EXPECT_EQ(g.addonName, "");
  ASSERT_EQ(g.subtitles.size(), 1);
  EXPECT_EQ(g.subtitles[0].lang, "en");
  EXPECT_TRUE(SubtitleGroup::fromJson(J(R"({"subtitles":"x"})")).subtitles.isEmpty());
  EXPECT_THROW(SubtitleGroup::fromJson(J(R"({"subtitles":[{"lang":"en"}]})")), TypeError);
  EXPECT_THROW(SubtitleEntry::fromJson(J(R"({"url":"u","id":1})")), TypeError);

  // A missing quality becomes empty text while a missing audioUrl stays absent; videoUrl is
  // required.
  const TrailerStream t = TrailerStream::fromJson(J(R"({"videoUrl":"v","durationSecs":12.5,"title":"T"})"));
  EXPECT_EQ(t.quality, "");
  EXPECT_FALSE(t.audioUrl);
  EXPECT_THROW(TrailerStream::fromJson(J(R"({"audioUrl":"a"})")), TypeError);
  EXPECT_THROW(TrailerStream::fromJson(J(R"({"videoUrl":"v","durationSecs":"1"})")), TypeError);
}

} // namespace
} // namespace tavro
