// Resident memory of the real client under a private Xvfb: with its home loaded
// from the SDK add-on on loopback (the playback library in), and after one
// playback of a local 1080p clip and back to the home page.
#include "client_process_bench.h"
#include "engine_test_support.h"
#include "sdk_peer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using tavro::addons::testing::SdkPeer;
using tavro::testing::AppProcess;
using tavro::testing::Xvfb;

// Drives a client process from its home page through one playback and back, and samples its
// resident memory at three points. Lines in the client's output tell the bench when each state is
// reached, a fixed pause lets memory level out, and then VmRSS is read from /proc. Keys reach the
// client through xdotool on the private display. A reading that can't be taken is -1, the same
// value the results start with.
double residentMiB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    // The kernel gives this figure in kB: "VmRSS: 204800 kB" loses its six-character label, splits
    // to 204800 and returns 200 MiB.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return -1;
}

// Runs the tool with DISPLAY replaced, so it acts on the private server and not on the desktop. A
// timeout of 10 s or a non-zero exit gives false and leaves `out` untouched.
bool xdotool(const Xvfb &x, const QStringList &arguments, QString *out = nullptr) {
  QProcess tool;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), x.display());
  tool.setProcessEnvironment(env);
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return false;
  if (out) *out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  return true;
}

// Waits for a line the client is not expected to print, so the wait runs to its timeout and works
// as a pause.
void settle(AppProcess &app, int ms) { app.waitForLine(QStringLiteral("\x01never"), ms); }

void BM_HomeAndOnePlayback(benchmark::State &state) {
  Xvfb x;
  if (!tavro::bench::displayUp(state, x) ||
      !tavro::bench::nothingMissing(state, SdkPeer::prepare())) {
    return;
  }
  SdkPeer peer("main");
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + QStringLiteral("/profile");
  double atHome = -1, afterPlayback = -1, playing = -1;
  for (auto _ : state) {
    AppProcess app(home.path(), x.display());
    tavro::bench::closeOutsidePeers(app, QString::fromStdString(peer.manifestUrl()));
    // Null audio output and software decoding let the run do without a sound device or a hardware
    // decoder.
    app.setEnv(QStringLiteral("TAVRO_MPV_OPTIONS"), QStringLiteral("ao=null;hwdec=no"));
    // The measuring player: it opens the clip a few seconds after the first frame.
    app.setEnv(QStringLiteral("TAVRO_PACING_LAB"), tavro::testing::clipPath(tavro::testing::Clip::Bench1080p30));
    app.setEnv(QStringLiteral("TAVRO_PACING_LAB_CSV"), home.path() + QStringLiteral("/lab.csv"));
    app.start({QStringLiteral("--isolated-profile=") + profile});
    if (!app.waitForLine(QStringLiteral("home: first shelf painted"), 30000) || !app.waitForStartupEnd()) {
      state.SkipWithError("the client never showed its home");
      return;
    }
    const qint64 pid = app.pid();
    // This pause has to stay shorter than the delay before the clip opens, or the home figure
    // would include playback.
    settle(app, 1500);
    atHome = residentMiB(pid);
    if (!app.waitForLine(QStringLiteral("wakelock held (playing=true)"), 30000)) {
      state.SkipWithError("the clip never played");
      return;
    }
    settle(app, 3000);
    playing = residentMiB(pid);
    QString window;
    // The search can print several window ids, one per line; the first is used. Focus must come
    // before the key, which goes to the focused window.
    if (!xdotool(x, {"search", "--sync", "--onlyvisible", "--name", "Tavro"}, &window) ||
        !xdotool(x, {"windowfocus", "--sync", window.section('\n', 0, 0)}) || !xdotool(x, {"key", "XF86Back"}) ||
        !app.waitForLine(QStringLiteral("pop /player"), 20000)) {
      state.SkipWithError("the player did not close");
      return;
    }
    settle(app, 3000);
    afterPlayback = residentMiB(pid);
    app.terminate();
    app.waitForExit();
  }
  state.counters["rss_home_mib"] = atHome;
  state.counters["rss_playing_mib"] = playing;
  state.counters["rss_after_playback_mib"] = afterPlayback;
}
// The reported time covers the whole walk with its pauses; the results are the three counters.
BENCHMARK(BM_HomeAndOnePlayback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  return tavro::bench::runBenchmarks(argc, argv);
}
