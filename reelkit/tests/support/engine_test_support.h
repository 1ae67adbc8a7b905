#pragma once
// Shared set-up for tests that run the real engine: clips made by ffmpeg in the
// build tree (never committed), the C numeric locale libmpv needs, and the quiet
// engine options of the tests.
#include <QString>

namespace tavro::testing {

enum class Clip {
  // 10 s, 320x240 test pattern with a 440 Hz tone, H.264/AAC in MP4.
  Pattern10s,
  // 1280x720, left half red and right half blue, 4 s.
  RedBlue720p,
  // The red/blue clip tagged rotate=90.
  RedBlueRotated,
  // 30 s of grey with an SRT track saying "  Hello subtitles  " throughout.
  WithSubtitles,
  // 30 s of 1920x1080 at 30 frames per second, H.264 (benchmarks).
  Bench1080p30,
  // 2 s of 2560x1440 grey, H.264: larger than 1080p.
  Grey1440p,
  // 30 s of grey, audio in English (track 1) and French (track 2), subtitles
  // "English line" (eng, track 1) and "Ligne française" (fra, track 2).
  TwoLanguages,
  // 3 min, 96x64 test pattern at 4 frames per second, no sound, H.264 in MP4:
  // long enough for the player's end-of-episode windows, cheap at high speed.
  Tiny3min,
};

// The clip's path; made on first use (atomically, so parallel test processes agree).
QString clipPath(Clip clip);

// An SRT file beside the clips, one cue "External line" from 0 to 10 s.
QString externalSubtitlePath();

// setlocale(LC_NUMERIC, "C"), TAVRO_MPV_OPTIONS "ao=null;hwdec=no" unless set,
// and Reelkit::ensureInitialized.
void prepareEngine();

}  // namespace tavro::testing
