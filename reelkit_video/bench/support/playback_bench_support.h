#pragma once
// What the playback benchmarks share: the anchor (libmpv's software render API
// alone, rendering every frame of the 1080p30 clip into a buffer, in a process
// of its own), rounds that alternate it with the measured run so both see the
// same machine load, the engine's drop counters, and waiting on the event loop
// without spending this process's CPU (which is what is measured).
#include "async/future.h"
#include "reelkit/native_player.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tavro::bench {

double processCpuSeconds();
double median(std::vector<double> values);
// The system's load average over the last minute, for the printed figures.
double loadAverage();

// Runs the event loop until `done` (checked every `every`) or `limit`.
bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit,
          std::chrono::milliseconds every = std::chrono::milliseconds(2));

template <class T>
T await(const Future<T> &future) {
  spin([&] { return future.isReady(); }, std::chrono::seconds(30));
  return future.state()->take();
}

struct AnchorResult {
  double cpu = 0;           // CPU seconds from the load command to the end
  int frames = 0;
  double firstFrameMs = 0;  // from the load command to the first rendered frame
  double dropped = 0;       // the engine's drop counters, read as the file ends
  bool valid = false;
};

enum class AnchorRun { WholeClip, FirstFrame };

// The anchor in this process (what the child process runs).
AnchorResult runAnchor(const QString &clip, AnchorRun run);
// The anchor in a child process: this program started again with the option
// that `runAnchorChild` answers. TAVRO_BENCH_NO_ANCHOR=1 skips it (profiling
// the client alone): the result is then not valid.
AnchorResult measureAnchor(AnchorRun run);

// Offscreen platform and the quiet engine options; call before the
// QApplication is made.
void prepareBenchEnvironment();

// After the engine is prepared: when this process is the anchor's child, runs
// it, prints the result for the parent and returns true (main then ends).
bool runAnchorChild(int argc, char **argv);

// The run's CPU over the anchor's of the same round; 0 without an anchor.
double ratioTo(const AnchorResult &anchor, double cpu);
// The rounds' ratios in the order run ("1.02x 0.97x 1.05x"), to tell a
// steady figure from noise.
QString roundRatios(const std::vector<double> &ratios);

// The engine's drop counters, read twice a second while the clip plays (they
// reset when the file ends); the largest sum seen.
class EngineDrops {
 public:
  EngineDrops(std::shared_ptr<NativePlayer> engine, const bool &completed);
  ~EngineDrops();
  EngineDrops(const EngineDrops &) = delete;
  EngineDrops &operator=(const EngineDrops &) = delete;
  double count() const { return counts_->output + counts_->decoder; }
  // Frames the output dropped (late for their time) and frames the decoder
  // skipped (to catch up); each the largest seen.
  double output() const { return counts_->output; }
  double decoder() const { return counts_->decoder; }

 private:
  struct Poll;
  struct Counts {
    double output = 0;
    double decoder = 0;
  };
  std::unique_ptr<Poll> poll_;
  std::shared_ptr<Counts> counts_;
};

}  // namespace tavro::bench
