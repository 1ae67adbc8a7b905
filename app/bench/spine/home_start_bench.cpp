// The real client under a private Xvfb against the SDK add-on on loopback, from
// process start to the first board shelf painted on the home page:
// - on a profile whose board is cached from an earlier run (the usual start);
// - on the first run of a new profile (the default add-on installed, its
//   catalogues fetched).
// Each start is timed from the moment the process is launched to the trace line
// of the first painted shelf; the main page's first frame of the same runs is
// the anchor. The steps on the way (the process reaching its entry, the core
// open, the cached board read and decoded, the first shelf built, the first
// artwork asked for) come from the time stamps of their trace lines, as medians
// from the launch, so a slow start shows where it lost its time.
#include "app_process.h"
#include "sdk_peer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

using tavro::addons::testing::SdkPeer;
using tavro::testing::AppProcess;
using tavro::testing::Xvfb;

const QString kShelfPainted = QStringLiteral("home: first shelf painted");

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double traceMs(const QString &text, const QString &pattern) {
  const auto m = QRegularExpression(pattern).match(text);
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Rows of the board the core keeps between runs.
int cachedRows(const QString &profile) {
  sqlite3 *db = nullptr;
  int rows = -1;
  const QByteArray path = (profile + QStringLiteral("/data/tavro.db")).toUtf8();
  if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM board_cache", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

// The steps to a painted shelf, by the trace line that marks each.
struct Step {
  const char *counter;
  const char *line;
};
const Step kSteps[] = {
    {"step_recovery_frame_ms", "boot: recovery screen first frame"},
    {"step_core_open_ms", "boot: core initialized"},
    {"step_board_read_ms", "board: cache read"},
    {"step_board_decoded_ms", "board: cache decoded"},
    {"step_shelf_built_ms", "home: first shelf built"},
    {"step_main_frame_ms", "boot: main page first frame"},
    {"step_artwork_asked_ms", "artwork: first image requested"},
    {"step_shelf_painted_ms", "home: first shelf painted"},
};

struct Start {
  double shelfMs = -1;      // launch to the first shelf's paint, seen from outside
  double mainFrameMs = -1;  // the client's own figure for its main page's first frame
  std::map<std::string, double> steps;  // counter name to ms after the launch
};

double wallMs(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
}

// A trace line's time stamp ("2026-01-31T12:00:00.123456Z ..."), in ms of the system clock.
double stampMs(const QString &line) {
  const qsizetype z = line.indexOf(QLatin1Char('Z'));
  if (z < 20) return -1;
  QDateTime at = QDateTime::fromString(line.left(19), Qt::ISODate);
  if (!at.isValid()) return -1;
  at.setTimeSpec(Qt::UTC);
  const double fraction = (QStringLiteral("0") + line.mid(19, z - 19)).toDouble();
  return double(at.toMSecsSinceEpoch()) + fraction * 1000;
}

// Each step's first trace line, in ms after `launchedMs`; the process's entry
// from the client's own stopwatch on the recovery screen's line.
std::map<std::string, double> stepsOf(const QString &text, double launchedMs) {
  std::map<std::string, double> out;
  static const QRegularExpression entry(QStringLiteral("boot: recovery screen up after (\\d+) ms"));
  for (const QString &line : text.split(QLatin1Char('\n'))) {
    const double at = stampMs(line);
    if (at < 0) continue;
    if (!out.count("step_main_entered_ms")) {
      if (const auto m = entry.match(line); m.hasMatch()) {
        out["step_main_entered_ms"] = at - m.captured(1).toDouble() - launchedMs;
      }
    }
    for (const Step &step : kSteps) {
      if (!out.count(step.counter) && line.contains(QLatin1String(step.line))) out[step.counter] = at - launchedMs;
    }
  }
  return out;
}

// One start of the client on `profile`, until its first shelf painted (then,
// with `settle`, until its playback library is in and the board refreshed).
Start startOnce(const QString &home, const Xvfb &x, const SdkPeer &peer, const QString &profile, bool settle) {
  AppProcess app(home, x.display());
  app.setEnv(QStringLiteral("TAVRO_CINEMETA_URL"), QString::fromStdString(peer.manifestUrl()));
  app.setEnv(QStringLiteral("TAVRO_OPENSUBTITLES_URL"), QString());
  // Nothing leaves the machine: a closed loopback port for the other peers.
  app.setEnv(QStringLiteral("TAVRO_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9/feed.json"));
  app.setEnv(QStringLiteral("TAVRO_SYNC_RELAY_URL"), QStringLiteral("http://127.0.0.1:9"));
  app.setEnv(QStringLiteral("TAVRO_MPV_OPTIONS"), QStringLiteral("ao=null;hwdec=no"));
  Start start;
  QElapsedTimer wall;
  wall.start();
  const double launchedMs = wallMs(std::chrono::system_clock::now());
  app.start({QStringLiteral("--isolated-profile=") + profile});
  if (app.waitForLine(kShelfPainted, 30000)) start.shelfMs = double(wall.elapsed());
  if (settle) {
    app.waitForStartupEnd(30000);
    app.waitUntil([&] { return cachedRows(profile) > 0; }, 30000);
    app.waitForLine(QStringLiteral("\x01never"), 1500);  // the refresh ends and is stored
  }
  start.mainFrameMs = traceMs(app.errText(), QStringLiteral("boot: main page first frame after (\\d+) ms"));
  start.steps = stepsOf(app.errText(), launchedMs);
  app.terminate();
  app.waitForExit();
  return start;
}

void report(benchmark::State &state, const std::vector<Start> &starts, int failed) {
  std::vector<double> shelf, frame;
  for (const Start &s : starts) {
    shelf.push_back(s.shelfMs);
    frame.push_back(s.mainFrameMs);
  }
  state.counters["first_shelf_median_ms"] = median(shelf);
  state.counters["first_shelf_max_ms"] = shelf.empty() ? -1 : *std::max_element(shelf.begin(), shelf.end());
  state.counters["main_page_first_frame_median_ms"] = median(frame);
  // How long after its own time stamp the bench saw the line: the reading's
  // share of the figure, near zero unless the wait on the client's output lags.
  std::vector<double> lag;
  for (const Start &s : starts) {
    if (const auto it = s.steps.find("step_shelf_painted_ms"); it != s.steps.end()) lag.push_back(s.shelfMs - it->second);
  }
  state.counters["shelf_line_seen_late_median_ms"] = median(lag);
  state.counters["failed_runs"] = failed;
  std::map<std::string, std::vector<double>> steps;
  for (const Start &s : starts) {
    for (const auto &[name, ms] : s.steps) steps[name].push_back(ms);
  }
  for (const auto &[name, values] : steps) state.counters[name] = median(values);
}

bool prerequisites(benchmark::State &state, const Xvfb &x) {
  if (!x.ok()) {
    state.SkipWithError("no Xvfb");
    return false;
  }
  if (const std::string why = SdkPeer::prepare(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return false;
  }
  return true;
}

void BM_HomeFromCachedBoard(benchmark::State &state) {
  Xvfb x;
  if (!prerequisites(state, x)) return;
  SdkPeer peer("main");
  QTemporaryDir home;
  const QString profile = QDir(home.path()).canonicalPath() + QStringLiteral("/profile");
  // The first run installs the add-on and caches its board.
  startOnce(home.path(), x, peer, profile, true);
  if (cachedRows(profile) <= 0) {
    state.SkipWithError("the first run cached no board");
    return;
  }
  std::vector<Start> starts;
  int failed = 0;
  for (auto _ : state) {
    const Start start = startOnce(home.path(), x, peer, profile, false);
    state.SetIterationTime(std::max(start.shelfMs, 0.0) / 1000.0);
    if (start.shelfMs < 0) {
      ++failed;
      continue;
    }
    starts.push_back(start);
  }
  report(state, starts, failed);
}
BENCHMARK(BM_HomeFromCachedBoard)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_HomeFirstRun(benchmark::State &state) {
  Xvfb x;
  if (!prerequisites(state, x)) return;
  SdkPeer peer("main");
  QTemporaryDir home;
  const QString root = QDir(home.path()).canonicalPath();
  // The shared caches of the machine (fonts) warm, as on a machine that ran the client before.
  startOnce(home.path(), x, peer, root + QStringLiteral("/warm"), true);
  std::vector<Start> starts;
  int failed = 0, run = 0;
  for (auto _ : state) {
    const QString profile = root + QStringLiteral("/new%1").arg(run++);
    const Start start = startOnce(home.path(), x, peer, profile, false);
    state.SetIterationTime(std::max(start.shelfMs, 0.0) / 1000.0);
    if (start.shelfMs < 0) {
      ++failed;
      continue;
    }
    starts.push_back(start);
  }
  report(state, starts, failed);
}
BENCHMARK(BM_HomeFirstRun)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
