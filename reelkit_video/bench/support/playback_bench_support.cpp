/*
 * Measures playback cost against an anchor: a bare libmpv loop that renders the same kind of clip
 * in software with no client around it. The anchor runs in a child process started from this same
 * executable, so its CPU time is not mixed with the client's, and its result comes back as one
 * line of four numbers on standard output. Client figures are then divided by the anchor's, which
 * makes runs on different machines easier to compare. The benchmark's main must hand its arguments
 * to the child check before doing its own work.
 */
#include "playback_bench_support.h"

#include "engine_test_support.h"
#include "reelkit/native_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>

namespace tavro::bench {

using namespace std::chrono_literals;

// User plus system time over all threads of this process; child processes are not included. For
// example, 1.5 s user and 0.25 s system give 1.75.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With an even count this is the upper of the two middle values: {1, 2, 3, 4} gives 3.
  return values[values.size() / 2];
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// Runs a nested event loop until done() holds or the limit passes. done() is called repeatedly, so
// it must be cheap and repeatable.
bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(every);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  // Asked once more, so a condition met just as the limit fires still counts.
  return done();
}

// 3 s against an anchor of 2 s gives 1.5. Zero stands for no usable anchor, which also avoids
// dividing by zero.
double ratioTo(const AnchorResult &anchor, double cpu) {
  return anchor.valid && anchor.cpu > 0 ? cpu / anchor.cpu : 0;
}

// {1.23456, 0.5} becomes "1.235x 0.500x".
QString roundRatios(const std::vector<double> &ratios) {
  QStringList texts;
  for (double r : ratios) texts << QString::number(r, 'f', 3) + u'x';
  return texts.join(u' ');
}

AnchorResult runAnchor(const QString &clip, AnchorRun run) {
  std::shared_ptr<MPV> mpv = MPV::open(NativeLibrary::path());
  mpv_handle *h = mpv->mpv_create();
  // These go in before mpv_initialize, since some options take effect only then. With vo=libmpv,
  // frames are delivered through the render context created below, which must exist before a file
  // is loaded.
  for (const auto &[k, v] : {std::pair{"config", "no"}, {"ytdl", "no"}, {"load-scripts", "no"}, {"ao", "null"},
                             {"hwdec", "no"}, {"vo", "libmpv"}, {"video-sync", "audio"}, {"scale", "bilinear"},
                             {"dscale", "bilinear"}, {"dither", "no"}}) {
    mpv->mpv_set_option_string(h, k, v);
  }
  mpv->mpv_initialize(h);
  mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_SW)},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context *ctx = nullptr;
  mpv->mpv_render_context_create(&ctx, h, params);
  std::mutex mutex;
  std::condition_variable wake;
  bool pending = false;
  // The callback is a plain C function pointer, so its lambda cannot capture; this struct carries
  // the shared state through the void pointer.
  struct Wake {
    std::mutex *m;
    std::condition_variable *cv;
    bool *pending;
  } target{&mutex, &wake, &pending};
  mpv->mpv_render_context_set_update_callback(
      ctx,
      [](void *d) {
        // Runs on an mpv thread, where calling back into the mpv API is not allowed, so it just
        // raises the flag and wakes the loop.
        auto *w = static_cast<Wake *>(d);
        std::lock_guard lock(*w->m);
        *w->pending = true;
        w->cv->notify_one();
      },
      &target);
  // Four bytes per pixel in bgr0: a row is 7680 bytes and the whole picture 8294400. Size, stride
  // and buffer must change together.
  std::vector<uchar> buffer(1920 * 1080 * 4);
  int dims[2] = {1920, 1080};
  size_t stride = 1920 * 4;
  AnchorResult result;
  // Taken after set-up and read again before teardown, so neither is counted in the result.
  const double cpuStart = processCpuSeconds();
  const QByteArray path = clip.toUtf8();
  const char *load[] = {"loadfile", path.constData(), nullptr};
  QElapsedTimer sinceLoad;
  sinceLoad.start();
  QElapsedTimer sinceDrops;
  sinceDrops.start();
  mpv->mpv_command_async(h, 0, load);
  bool ended = false;
  // A file that fails to load also sends END_FILE, which ends the loop with no frames and an
  // invalid result. The loop has no time limit of its own; measureAnchor sets one on the process.
  while (!ended && !(run == AnchorRun::FirstFrame && result.frames > 0)) {
    {
      std::unique_lock lock(mutex);
      // The 20 ms limit lets the event queue be drained even when no frame is announced, as at the
      // end of the file.
      wake.wait_for(lock, 20ms, [&] { return pending; });
      pending = false;
    }
    if (mpv->mpv_render_context_update(ctx) & MPV_RENDER_UPDATE_FRAME) {
      mpv_render_param render[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                                   {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char *>("bgr0")},
                                   {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                   {MPV_RENDER_PARAM_SW_POINTER, buffer.data()},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      mpv->mpv_render_context_render(ctx, render);
      if (result.frames == 0) result.firstFrameMs = static_cast<double>(sinceLoad.nsecsElapsed()) / 1e6;
      ++result.frames;
    }
    while (mpv_event *e = mpv->mpv_wait_event(h, 0)) {
      if (e->event_id == MPV_EVENT_NONE) break;
      if (e->event_id == MPV_EVENT_END_FILE) ended = true;
    }
    // Read while the file plays (the counters reset when it ends), twice a
    // second as the client's are.
    if (!ended && result.frames > 0 && sinceDrops.elapsed() >= 500) {
      sinceDrops.restart();
      std::int64_t output = 0;
      std::int64_t decoder = 0;
      if (mpv->mpv_get_property(h, "frame-drop-count", MPV_FORMAT_INT64, &output) >= 0 &&
          mpv->mpv_get_property(h, "decoder-frame-drop-count", MPV_FORMAT_INT64, &decoder) >= 0) {
        // The highest sum seen is kept, so a later lower reading cannot erase drops already
        // counted.
        result.dropped = std::max(result.dropped, static_cast<double>(output + decoder));
      }
    }
  }
  result.cpu = processCpuSeconds() - cpuStart;
  result.valid = result.frames > 0;
  // The render context must be freed before the handle is destroyed. This also ends the callbacks
  // that point at the local variables above.
  mpv->mpv_render_context_free(ctx);
  mpv->mpv_terminate_destroy(h);
  return result;
}

namespace {
constexpr char kWholeClip[] = "--anchor";
constexpr char kFirstFrame[] = "--anchor-first-frame";
}  // namespace

AnchorResult measureAnchor(AnchorRun run) {
  // Profiling the client alone.
  if (qEnvironmentVariableIntValue("TAVRO_BENCH_NO_ANCHOR") == 1) return {};
  QProcess anchor;
  // Log text on stderr must not get into the four fields parsed from stdout.
  anchor.setProcessChannelMode(QProcess::SeparateChannels);
  anchor.start(QCoreApplication::applicationFilePath(),
               {QString::fromLatin1(run == AnchorRun::FirstFrame ? kFirstFrame : kWholeClip)});
  AnchorResult result;
  if (!anchor.waitForFinished(120000)) {
    anchor.kill();
    anchor.waitForFinished();
    return result;
  }
  // Same order as the printf in runAnchorChild: CPU seconds, frames, first frame in ms, drops.
  // Anything other than four fields leaves the result invalid.
  const QList<QByteArray> parts = anchor.readAllStandardOutput().trimmed().split(' ');
  if (anchor.exitCode() == 0 && parts.size() == 4) {
    result.cpu = parts[0].toDouble();
    result.frames = parts[1].toInt();
    result.firstFrameMs = parts[2].toDouble();
    result.dropped = parts[3].toDouble();
    result.valid = result.frames > 0;
  }
  return result;
}

void prepareBenchEnvironment() {
  // Must run before the application object is built, which is when Qt chooses its platform. An
  // empty value is replaced here, whereas an empty TAVRO_MPV_OPTIONS is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("TAVRO_MPV_OPTIONS")) qputenv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
}

bool runAnchorChild(int argc, char **argv) {
  if (argc < 2) return false;
  const QByteArray option(argv[1]);
  if (option != kWholeClip && option != kFirstFrame) return false;
  const AnchorResult r = runAnchor(testing::clipPath(testing::Clip::Bench1080p30),
                                   option == kFirstFrame ? AnchorRun::FirstFrame : AnchorRun::WholeClip);
  std::printf("%f %d %f %f\n", r.cpu, r.frames, r.firstFrameMs, r.dropped);
  return true;
}

struct EngineDrops::Poll {
  QTimer timer;
};

EngineDrops::EngineDrops(std::shared_ptr<NativePlayer> engine, const bool &completed)
    : poll_(std::make_unique<Poll>()), counts_(std::make_shared<Counts>()) {
  poll_->timer.setInterval(500);
  std::weak_ptr<NativePlayer> weak = engine;
  // The engine is held weakly so that polling does not prolong its life, and the counts are shared
  // so that a late reply still has somewhere to write. completed is captured by reference and must
  // outlive this object.
  QObject::connect(&poll_->timer, &QTimer::timeout, [weak, counts = counts_, &completed] {
    auto player = weak.lock();
    if (completed || !player) return;
    player->getProperty(QStringLiteral("frame-drop-count")).then([weak, counts](const QString &a) {
      auto p = weak.lock();
      if (!p) return;
      p->getProperty(QStringLiteral("decoder-frame-drop-count")).then([counts, a](const QString &b) {
        // Both maxima move only once both replies are in. A failed read is ignored, and the next
        // tick, 500 ms later, tries again.
        counts->output = std::max(counts->output, a.toDouble());
        counts->decoder = std::max(counts->decoder, b.toDouble());
      }, [](std::exception_ptr) {});
    }, [](std::exception_ptr) {});
  });
  poll_->timer.start();
}

// Defined here because unique_ptr needs the full Poll type to delete it. Destroying the timer
// stops further polls.
EngineDrops::~EngineDrops() = default;

}  // namespace tavro::bench
