/*
 * Checks how a chosen stream is remembered and found again in later results. fromStream reduces a
 * stream to normalized traits, and toJsonText and decode carry them through storage. matchScore
 * then rates one entry against the remembered source, matchDecision turns the scores of all groups
 * into one candidate or a reason, and selectResumeSource decides whether enough add-ons have
 * answered to act on that.
 */
#include "model/playback_source.h"
#include "test_json.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::J;

StreamEntry sourceEntry(const std::string &json) { return StreamEntry::fromJson(J(json)); }

// The streams may stay empty where only the transport matters, as for matchScore, which gets the
// entry as a separate argument.
StreamGroup group(const QString &transport, QList<StreamEntry> streams = {}) {
  StreamGroup g;
  g.transportUrl = transport;
  g.streams = std::move(streams);
  return g;
}

// Lowercase hex of the SHA-256 digest, the form in which urlFingerprint is kept.
QString sha(const char *text) {
  return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

TEST(PlaybackSourceStored, FromStreamToJsonAndBack) {
  // The values are padded and in upper case on purpose: both hashes must come out trimmed and in
  // lower case, and the size 4.0 as the integer 4.
  const StreamEntry e = sourceEntry(R"({"url":" https://cdn/x.mkv ","infoHash":" ABCD ","fileIdx":3,"name":" N ",
      "title":"  ","description":"D","behaviorHints":{"bingeGroup":"bg","filename":"x.mkv",
      "videoHash":" F00D ","videoSize":4.0}})");
  const PlaybackSource s = PlaybackSource::fromStream(group("https://addon"), e);
  EXPECT_EQ(s.infoHash, "abcd");
  // The fingerprint is taken from the trimmed URL; with the blanks left in, the digest would
  // differ and the same link would not be found again.
  EXPECT_EQ(s.urlFingerprint, sha("https://cdn/x.mkv"));
  EXPECT_EQ(s.videoHash, "f00d");
  EXPECT_EQ(s.videoSize, 4);
  EXPECT_EQ(s.name, "N");
  EXPECT_FALSE(s.title); // blank title wins over the description
  // Comparing text also fixes the order of the keys and shows that absent fields are omitted. The
  // URL itself is not stored, only its digest.
  EXPECT_EQ(s.toJsonText(),
            QString(R"({"transportUrl":"https://addon","bingeGroup":"bg","infoHash":"abcd","fileIdx":3,)"
                    R"("filename":"x.mkv","urlFingerprint":")") +
                sha("https://cdn/x.mkv") + R"(","videoHash":"f00d","videoSize":4,"name":"N"})");
  const auto back = PlaybackSource::decode(s.toJsonText());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJsonText(), s.toJsonText());

  EXPECT_EQ(PlaybackSource::fromStream(group("t"), sourceEntry(R"({"description":" D "})")).title, "D");
  // Only a positive whole number in range is kept as a size. Here a bad one is just dropped, and
  // the source is still built.
  for (const char *size : {"1.5", "-3", "0", "\"4\"", "1e300"}) {
    EXPECT_FALSE(PlaybackSource::fromStream(group("t"),
                                            sourceEntry(std::string(R"({"behaviorHints":{"videoSize":)") + size + "}}"))
                     .videoSize)
        << size;
  }
  EXPECT_EQ(PlaybackSource::fromStream(group("t"), {}).toJsonText(), R"({"transportUrl":"t"})");
}

TEST(PlaybackSourceStored, DecodeNeverThrows) {
  // A stored source needs a non-empty transportUrl. An optional field of the wrong type or out of
  // range rejects the whole record, unlike fromStream, which drops a size of 1e300 and goes on.
  const std::optional<QString> absent[] = {std::nullopt, QString(), "{}", "[]", "{nope", R"({"transportUrl":""})",
                                           R"({"transportUrl":"t","fileIdx":"1"})", R"({"transportUrl":5})",
                                           R"({"transportUrl":"t","videoSize":1e300})"};
  for (const auto &text : absent) {
    EXPECT_FALSE(PlaybackSource::decode(text)) << text.value_or("(none)").toStdString();
  }
  const auto s = PlaybackSource::decode(R"({"transportUrl":"t","fileIdx":2.9,"urlIdentity":"u"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fileIdx, 2);
  EXPECT_EQ(s->urlIdentity, "u");
}

TEST(PlaybackSourceStored, SettingsKey) {
  // The id is appended as base64url of its UTF-8 bytes without padding: "a" would be "YQ==" and
  // becomes "YQ". An empty id leaves the bare prefix.
  EXPECT_EQ(PlaybackSource::settingsKey(""), "player.lastSource.");
  EXPECT_EQ(PlaybackSource::settingsKey("a"), "player.lastSource.YQ");
  // "\xfb\xff" in base64url uses "-" and "_": the id "\u00fb\u00ff" is c3 bb c3 bf.
  EXPECT_EQ(PlaybackSource::settingsKey(QString::fromUtf8("\xc3\xbb\xc3\xbf")), "player.lastSource.w7vDvw");
  EXPECT_EQ(PlaybackSource::settingsKey("tt1:1:2"), "player.lastSource.dHQxOjE6Mg");
  // The bytes ef bf be split into the 6-bit values 59, 59, 62, 62, which gives "77--"; plain
  // base64 would write "+" for 62.
  EXPECT_EQ(PlaybackSource::settingsKey(QString::fromUtf8("\xef\xbf\xbe?")), "player.lastSource.77--Pw");
}

// The transport comes last and has a default, so only a row about another add-on needs to name it.
struct ScoreCase {
  const char *name;
  std::string remembered; // stored JSON
  std::string entry;
  qint64 score;
  const char *transport = "A";
};

TEST(PlaybackSourceMatch, ScoreTable) {
  const std::string fpX = sha("https://x").toStdString();
  // Left open inside the fingerprint string: a row either closes it with a quote and brace or goes
  // on with more fields.
  const std::string withFp = R"({"transportUrl":"A","urlFingerprint":")" + fpX;
  // A torrent hash with an equal file index scores 1000, and so does a video hash together with
  // its size. An equal URL adds 100 to the latter (1100) or scores 900 alone, and a filename alone
  // scores 800. A trait known on both sides that differs gives -1 even if the URL is equal, while
  // one missing on a side is mostly no conflict. The file index is stricter: 0 against absent is a
  // mismatch.
  const ScoreCase cases[] = {
      {"other add-on", R"({"transportUrl":"A","urlFingerprint":"x"})", R"({"url":"https://x"})", -1, "B"},
      {"hash case and blanks", R"({"transportUrl":"A","infoHash":" ABC "})", R"({"infoHash":"abc"})", 1000},
      {"hash with equal index", R"({"transportUrl":"A","infoHash":"abc","fileIdx":1})",
       R"({"infoHash":"ABC","fileIdx":1.2})", 1000},
      {"hash, index 0 vs absent", R"({"transportUrl":"A","infoHash":"abc","fileIdx":0})", R"({"infoHash":"abc"})", -1},
      {"torrent source vs url entry", R"({"transportUrl":"A","infoHash":"abc"})", R"({"url":"https://x"})", -1},
      {"url source vs torrent entry", withFp + R"("})", R"({"url":"https://x","infoHash":"abc"})", -1},
      {"hash and size", R"({"transportUrl":"A","videoHash":"H","videoSize":10})",
       R"({"url":"https://y","behaviorHints":{"videoHash":" h ","videoSize":10.0}})", 1000},
      {"hash, size and url", withFp + R"(","videoHash":"h","videoSize":10})",
       R"({"url":" https://x\t","behaviorHints":{"videoHash":"h","videoSize":10}})", 1100},
      {"url only", withFp + R"("})", R"({"url":"https://x"})", 900},
      {"hash without remembered size falls to url", withFp + R"(","videoHash":"h"})",
       R"({"url":"https://x","behaviorHints":{"videoHash":"h","videoSize":10}})", 900},
      {"hash without size and nothing else", R"({"transportUrl":"A","videoHash":"h"})",
       R"({"url":"https://x","behaviorHints":{"videoHash":"h"}})", -1},
      {"filename", R"({"transportUrl":"A","filename":" a.mkv "})",
       R"({"url":"https://q","behaviorHints":{"filename":"a.mkv"}})", 800},
      {"filename conflict beats same url", withFp + R"(","filename":"a.mkv"})",
       R"({"url":"https://x","behaviorHints":{"filename":"b.mkv"}})", -1},
      {"hash conflict", withFp + R"(","videoHash":"h1"})",
       R"({"url":"https://x","behaviorHints":{"videoHash":"h2"}})", -1},
      {"size conflict", withFp + R"(","videoSize":5})",
       R"({"url":"https://x","behaviorHints":{"videoSize":6}})", -1},
      {"nothing known", R"({"transportUrl":"A"})", R"({"url":"https://x"})", -1},
  };
  for (const ScoreCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = PlaybackSource::decode(QString::fromStdString(c.remembered));
    // Must stop here on failure, since the next line dereferences the result.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->matchScore(group(c.transport), sourceEntry(c.entry)), c.score);
  }
}

// Only the transport and the fingerprint are set, so an entry with the same URL scores 900 and no
// other trait can conflict.
PlaybackSource rememberedUrl(const char *url) {
  PlaybackSource s;
  s.transportUrl = "A";
  s.urlFingerprint = sha(url);
  return s;
}

// Treats every match as available, so the outcome depends on the scores alone.
const StreamAvailability always = [](const StreamEntry &) { return true; };

TEST(PlaybackSourceMatch, DecisionTable) {
  // x1 and x1Reordered differ only in key order and in 1 against 1.0, so they must count as the
  // same stream. x2 has the same URL but another name and no hints, which makes it a different
  // one.
  const StreamEntry x1 = sourceEntry(R"({"url":"https://x","name":"n","behaviorHints":{"a":1,"b":[1,{"c":null}]}})");
  const StreamEntry x1Reordered =
      sourceEntry(R"({"url":"https://x","name":"n","behaviorHints":{"b":[1.0,{"c":null}],"a":1}})");
  const StreamEntry x2 = sourceEntry(R"({"url":"https://x","name":"other"})");
  const StreamEntry notPlayable = sourceEntry(R"({"url":"HTTPS://x","ytId":"y"})");
  const PlaybackSource r = rememberedUrl("https://x");

  {
    SCOPED_TRACE("duplicates of one stream");
    // The two copies sit in separate groups of the same add-on, so duplicates must be recognized
    // across groups. The entry with the upper-case scheme is not among the two matches.
    const auto d = matchDecision(r, {group("A", {x1, notPlayable}), group("A", {x1Reordered})}, always);
    ASSERT_TRUE(d.candidate);
    EXPECT_EQ(d.reason, "matched");
    EXPECT_EQ(d.duplicateEntries, 1);
    EXPECT_EQ(d.distinctBestCandidates, 1);
    EXPECT_EQ(d.matchingEntries, 2);
  }
  {
    SCOPED_TRACE("two different streams");
    // Both entries score 900 and differ in content, so no candidate is picked instead of taking
    // the first.
    const auto d = matchDecision(r, {group("A", {x1, x2})}, always);
    EXPECT_FALSE(d.candidate);
    EXPECT_EQ(d.reason, "ambiguous");
    EXPECT_EQ(d.distinctBestCandidates, 2);
  }
  {
    SCOPED_TRACE("higher score resets duplicates");
    // The two byName entries score 800 and make one duplicate. Then byUrl scores 900, becomes the
    // new best and sets the duplicate count back to 0, while all three still count as matching.
    PlaybackSource withName = r;
    withName.filename = "f";
    const StreamEntry byName = sourceEntry(R"({"url":"https://q","behaviorHints":{"filename":"f"}})");
    const StreamEntry byUrl = sourceEntry(R"({"url":"https://x"})");
    const auto d = matchDecision(withName, {group("A", {byName, byName, byUrl})}, always);
    ASSERT_TRUE(d.candidate);
    EXPECT_EQ(d.candidate->entry.url, "https://x");
    EXPECT_EQ(d.duplicateEntries, 0);
    EXPECT_EQ(d.matchingEntries, 3);
  }
  {
    SCOPED_TRACE("all unavailable");
    // The entry in group B belongs to another add-on and does not match, so it is not counted as
    // unavailable: 2, not 3.
    const auto d = matchDecision(r, {group("A", {x1, x2}), group("B", {x1})},
                                 [](const StreamEntry &) { return false; });
    EXPECT_EQ(d.reason, "unavailable");
    EXPECT_EQ(d.unavailableMatches, 2);
    EXPECT_EQ(d.matchingEntries, 2);
  }
  {
    SCOPED_TRACE("no match");
    const auto d = matchDecision(r, {group("B", {x1})}, always);
    EXPECT_EQ(d.reason, "no-match");
    EXPECT_EQ(d.matchingEntries, 0);
  }
}

TEST(PlaybackSourceMatch, SelectResumeSource) {
  const PlaybackSource r = rememberedUrl("https://x");
  const QList<StreamGroup> groups{group("A", {sourceEntry(R"({"url":"https://x"})")})};
  // The set holds the transports of add-ons that have answered. Until the history is loaded the
  // result is waiting, whatever else is done. After that, the remembered add-on's own answer is
  // enough to match, but without a remembered source the choice is put to the user only once all
  // have answered.
  struct {
    const char *name;
    QSet<QString> done;
    bool hasRemembered, loaded, resolveDone;
    ResumeSourceStatus status;
    const char *reason; // nullptr: no decision
  } cases[] = {
      {"not loaded", {"A"}, true, false, true, ResumeSourceStatus::waiting, nullptr},
      {"nothing done", {"B"}, true, true, false, ResumeSourceStatus::waiting, nullptr},
      {"own add-on done", {"A"}, true, true, false, ResumeSourceStatus::matched, "matched"},
      {"all done", {}, true, true, true, ResumeSourceStatus::matched, "matched"},
      {"nothing remembered", {}, false, true, true, ResumeSourceStatus::needsChoice, "missing-history"},
      {"nothing remembered, not done", {"A"}, false, true, false, ResumeSourceStatus::waiting, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = selectResumeSource(c.done, groups, always, c.hasRemembered ? std::optional(r) : std::nullopt,
                                        c.loaded, c.resolveDone);
    EXPECT_EQ(out.status, c.status);
    // A candidate comes only with matched, whereas a decision is also given for missing history,
    // to carry its reason.
    EXPECT_EQ(out.candidate.has_value(), c.status == ResumeSourceStatus::matched);
    ASSERT_EQ(out.decision.has_value(), c.reason != nullptr);
    if (c.reason) {
      EXPECT_EQ(out.decision->reason, c.reason);
    }
  }
}

} // namespace
} // namespace tavro
