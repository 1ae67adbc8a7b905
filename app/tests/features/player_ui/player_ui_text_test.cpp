/*
 * Checks the functions that turn playback times, engine property reads and torrent status into the
 * player's texts, statistics rows, panel geometry and chapter marks. The tests call them directly
 * with literal input, so no engine, window or torrent takes part. Larger sets of cases sit in
 * tables walked by a loop, which prints the failing input beside the mismatch. Many cases pin what
 * happens to absent, empty or wrongly typed values, since those decide whether a row is left out
 * or gets a fallback text.
 */
#include "features/player_ui/player_ui_text.h"

#include "app_localizations.h"
#include "l10n/l10n.h"

#include <gtest/gtest.h>

namespace tavro::player {
namespace {

json::Json parse(const char *text) { return json::Json::parse(text); }

TEST(PlayerUiTextTest, ClockTexts) {
  // Milliseconds are cut, not rounded: 65'999 is still 01:05. The hour appears only from 3'600'000
  // on and is not padded, while 36'061'500 is 10 h, 1 min and 1.5 s, so 10:01:01. A negative
  // position shows as zero.
  const struct {
    qint64 ms;
    const char *text;
  } cases[] = {
      {0, "00:00"},          {65'000, "01:05"},      {65'999, "01:05"},     {3'599'000, "59:59"},
      {3'600'000, "1:00:00"}, {36'061'500, "10:01:01"}, {-5'000, "00:00"},
  };
  for (const auto &c : cases) EXPECT_EQ(fmtClock(c.ms), QString::fromUtf8(c.text)) << c.ms;
}

// One digit is the minimum, not the limit: 1.0 keeps its zero, and 1.25 keeps both digits.
TEST(PlayerUiTextTest, RatesKeepOneFractionalDigit) {
  EXPECT_EQ(rateLabel(1.0), "1.0x");
  EXPECT_EQ(rateLabel(1.25), "1.25x");
  EXPECT_EQ(rateLabel(0.5), "0.5x");
  EXPECT_EQ(rateLabel(3.0), "3.0x");
  EXPECT_EQ(decimalText(1.1), "1.1");
}

TEST(PlayerUiTextTest, SwarmLine) {
  const auto en = createAppLocalizations(u"en");
  // A non-empty error wins even with 12 peers present, while an empty one is ignored. A peer count
  // that is zero, missing or a string reads as no peers; a missing rate reads as 0.0. No status at
  // all gives no line, which differs from a status without peers.
  const struct {
    std::optional<json::Json> status;
    std::optional<QString> line;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {parse(R"({"error":"tracker unreachable","peers":12,"downloadMbps":3.4})"), "tracker unreachable"},
      {parse(R"({"error":"","peers":0})"), "Searching the swarm — no peers yet"},
      {parse(R"({"downloadMbps":1.0})"), "Searching the swarm — no peers yet"},
      {parse(R"({"peers":12,"downloadMbps":3.456})"), "12 peers · 3.5 MB/s"},
      {parse(R"({"peers":"12","downloadMbps":3.456})"), "Searching the swarm — no peers yet"},
      {parse(R"({"peers":3})"), "3 peers · 0.0 MB/s"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(swarmLabel(c.status, *en), c.line) << (c.status ? c.status->dump() : "none");
  }
}

TEST(PlayerUiTextTest, StatisticsFromEngineReads) {
  // An empty value and an unread one both leave their row out, yet "n/a" is shown as it came.
  // Numbers are scaled and rounded: 8000000 gives 8.0 Mbps, 23.976 gives 24.0 and 12.6 gives 13 s.
  StatsReads reads{
      {"video-codec", "hevc"},          {"video-params/w", "1920"},   {"video-params/h", "1080"},
      {"video-bitrate", "8000000"},     {"estimated-vf-fps", "23.976"}, {"frame-drop-count", "0"},
      {"mistimed-frame-count", ""},     {"vsync-ratio", "n/a"},       {"estimated-display-fps", std::nullopt},
      {"hwdec-current", "no"},          {"demuxer-cache-duration", "12.6"},
  };
  const StatsRows expected{
      {"Video", "hevc"},        {"Size", "1920×1080"}, {"Bitrate", "8.0 Mbps"}, {"FPS", "24.0"},
      {"Dropped", "0"},         {"Vsync ratio", "n/a"}, {"HW decode", "no"},     {"Cache", "13 s"},
  };
  EXPECT_EQ(statsRows(reads, std::nullopt), expected);

  // Width alone when the height could not be read.
  EXPECT_EQ(statsRows({{"video-params/w", "640"}}, std::nullopt), (StatsRows{{"Size", "640"}}));
}

TEST(PlayerUiTextTest, StatisticsFromTorrentStatus) {
  // Byte counts are divided by 1048576: 3670016 is 3.5 MiB and 5242880 is 5.0 MiB/s. Waits are
  // cut, so 412.9 becomes 412 ms, and a current wait of 0 has no row. A missing download limit
  // means "Uncapped", but one of the wrong type drops the row.
  const struct {
    const char *status;
    StatsRows rows;
  } cases[] = {
      // No playback object: no phase and no limit rows.
      {R"({"contiguousBufferBytes":3670016,"currentReadWaitMs":0,"maxReadWaitMs":412.9,"starvationCount":2})",
       {{"Torrent ready", "3.5 MiB"}, {"Worst piece wait", "412 ms"}, {"Starvations", "2"}}},
      {R"({"currentReadWaitMs":87.6,"playback":{"phase":"steady","downloadLimitBps":5242880,
           "resourcePressure":"low","throughputRatioP20":1.456}})",
       {{"Piece wait", "87 ms"},
        {"Torrent phase", "steady"},
        {"Download limit", "5.0 MiB/s"},
        {"Device pressure", "low"},
        {"Rate headroom", "1.46×"}}},
      {R"({"playback":{}})", {{"Torrent phase", "unknown"}, {"Download limit", "Uncapped"}}},
      // Members of the wrong type leave their row out.
      {R"({"contiguousBufferBytes":"lots","maxReadWaitMs":[1],"playback":{"phase":7,"downloadLimitBps":"fast",
           "resourcePressure":{},"throughputRatioP20":"x"}})",
       {{"Torrent phase", "unknown"}}},
      {R"({"playback":"steady"})", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(statsRows({}, parse(c.status)), c.rows) << c.status;
}

TEST(PlayerUiTextTest, PanelGeometry) {
  // The height limit is the window height less the bottom offset and 16: 560 - 72 - 16 = 472, and
  // 1080 - 120 - 16 = 944. At 220 that would be 132, so the floor of 180 applies. The width is 340
  // unless the window less 16 on both sides is narrower: 360 - 32 = 328.
  const struct {
    QSize window;
    bool compact;
    int right, bottom, width, maxHeight;
  } cases[] = {
      {{1280, 560}, true, 16, 72, 340, 472},
      {{360, 800}, true, 16, 72, 328, 712},
      {{1920, 1080}, false, 28, 120, 340, 944},
      {{700, 220}, true, 16, 72, 340, 180},
  };
  for (const auto &c : cases) {
    const PanelGeometry g = panelGeometry(c.window);
    EXPECT_EQ(g.compact, c.compact) << c.window.width() << "x" << c.window.height();
    EXPECT_EQ(g.right, c.right);
    EXPECT_EQ(g.bottom, c.bottom);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.maxHeight, c.maxHeight);
  }
}

TEST(PlayerUiTextTest, ChapterMarks) {
  // Chapter starts are in seconds, the duration in milliseconds. Of 120 s, 30 and 90 give 0.25 and
  // 0.75; the start at 0 and the one past the end get no mark.
  const QList<Chapter> chapters{{0, "Intro"}, {30, "Middle"}, {90, "End"}, {200, "Beyond"}};
  EXPECT_EQ(chapterMarks(chapters, 120'000), (QList<double>{0.25, 0.75}));
  // A lone chapter gives no mark, though 30 s lies inside the duration.
  EXPECT_TRUE(chapterMarks({{30, "Only"}}, 120'000).isEmpty());
  EXPECT_TRUE(chapterMarks(chapters, 0).isEmpty());
}

TEST(PlayerUiTextTest, SubtitleNudgeTexts) {
  EXPECT_EQ(subDelayFlash(0.3), "Subs +0.3 s");
  EXPECT_EQ(subDelayFlash(-0.1), "Subs -0.1 s");
  // Negative zero must not print its sign.
  EXPECT_EQ(subDelayFlash(-0.0), "Subs 0.0 s");
}

TEST(PlayerUiTextTest, FitCycleReturnsToContain) {
  VideoFit fit = VideoFit::Contain;
  QStringList seen;
  // Three steps are one full round, so the starting fit is the last one seen.
  for (int i = 0; i < 3; ++i) {
    fit = nextFit(fit);
    seen << fitKey(fit);
  }
  EXPECT_EQ(seen, (QStringList{"cover", "fill", "contain"}));
}

}  // namespace
}  // namespace tavro::player
