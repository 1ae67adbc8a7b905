/*
 * Checks how player messages are sorted into open failures, fatal lines and decoder failures, and
 * how numbers from the remote side are made whole. The functions work on their arguments alone, so
 * each case is one call and its expected result.
 */
#include "playback/playback_errors.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(PlaybackErrors, OpenFailureSources) {
  const QString url = "http://127.0.0.1:5/v.mp4";
  const QString audio = "http://127.0.0.1:5/a.m4a";
  // The message prefix is matched with its case; blanks around the address and a final period are
  // ignored. An address equal to neither the video nor the audio URL is still an open failure, but
  // of unknown source.
  const struct {
    QString message;
    QString audio;
    PlayerOpenFailureSource source;
  } rows[] = {
      {"Failed to open " + url + ".", "", PlayerOpenFailureSource::primaryVideo},
      {"Failed to open   " + audio + "  ", audio, PlayerOpenFailureSource::secondaryAudio},
      {"Failed to open " + url + ".", audio, PlayerOpenFailureSource::primaryVideo},
      {"Failed to open http://elsewhere/x.", audio, PlayerOpenFailureSource::unknown},
      {"Failed to open http://elsewhere/x.", "", PlayerOpenFailureSource::unknown},
      {"tcp: Connection to tcp://127.0.0.1:5 failed: Connection refused", "", PlayerOpenFailureSource::notOpenFailure},
      {"failed to open " + url, "", PlayerOpenFailureSource::notOpenFailure},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(classifyPlayerOpenFailure(row.message, row.audio, url), row.source) << row.message.toStdString();
  }
  EXPECT_EQ(toString(PlayerOpenFailureSource::secondaryAudio), "PlayerOpenFailureSource.secondaryAudio");
}

TEST(PlaybackErrors, CodecsAndFatalLines) {
  for (const char *codec : {"pcm_s16le", "adpcm_ms", "truehd", "ac3", "eac3", "aac", "wmalossless"}) {
    EXPECT_TRUE(isAudioCodec(codec)) << codec;
  }
  // A bare "pcm" or "adpcm" is not enough; the accepted names carry a suffix, as in "pcm_s16le".
  for (const char *codec : {"hevc", "h264", "pcm", "adpcm", "subrip"}) EXPECT_FALSE(isAudioCodec(codec)) << codec;
  EXPECT_TRUE(fatalOnItsFace("[ffmpeg/demuxer] Failed to recognize file format."));
  EXPECT_TRUE(fatalOnItsFace("No video or audio streams selected."));
  EXPECT_FALSE(fatalOnItsFace("Failed to open http://h/x."));
  // The quoted name is returned for audio and video codecs alike, and empty text for other
  // messages.
  EXPECT_EQ(failedDecoderCodec("Failed to initialize a decoder for codec 'ac3'."), "ac3");
  EXPECT_EQ(failedDecoderCodec("Failed to initialize a decoder for codec 'hevc'."), "hevc");
  EXPECT_EQ(failedDecoderCodec("Failed to open x"), "");
}

TEST(PlaybackErrors, RemoteValuesBecomeSafeIntegers) {
  // Fractions are cut toward zero and the result is held within plus or minus the limit, here
  // 1000. NaN becomes 0; converting it or 1e300 directly to an integer is undefined in C++.
  const struct {
    double value;
    qint64 whole;
  } rows[] = {{-30.9, -30}, {12.99, 12}, {1e300, 1000}, {-1e300, -1000}, {std::nan(""), 0}, {0, 0}};
  for (const auto &row : rows) EXPECT_EQ(remoteWholeValue(row.value, 1000), row.whole) << row.value;
}

}  // namespace
}  // namespace tavro
