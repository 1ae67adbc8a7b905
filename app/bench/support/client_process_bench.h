#pragma once
// What the benchmarks that launch the client as a process share.
#include "app_bench.h"
#include "app_process.h"

#include <benchmark/benchmark.h>

#include <string>

namespace tavro::bench {

// The client's outside peers: the catalogue at `catalogueUrl`, every other one a
// closed loopback port, so nothing leaves the machine.
inline void closeOutsidePeers(testing::AppProcess &app, const QString &catalogueUrl) {
  const QString closed = QStringLiteral("http://127.0.0.1:9");
  app.setEnv(QStringLiteral("TAVRO_CINEMETA_URL"), catalogueUrl);
  app.setEnv(QStringLiteral("TAVRO_OPENSUBTITLES_URL"), QString());
  app.setEnv(QStringLiteral("TAVRO_UPDATE_URL"), closed + QStringLiteral("/feed.json"));
  app.setEnv(QStringLiteral("TAVRO_SYNC_RELAY_URL"), closed);
  app.setEnv(QStringLiteral("TAVRO_STREMIO_API_URL"), closed);
  app.setEnv(QStringLiteral("TAVRO_TRAKT_URL"), closed);
}

// False, with the run skipped for `why`, when something it needs is missing
// (`why` not empty).
inline bool nothingMissing(benchmark::State &state, const std::string &why) {
  if (why.empty()) return true;
  state.SkipWithError(why.c_str());
  return false;
}

// False, with the run skipped, when the private display did not come up.
inline bool displayUp(benchmark::State &state, const testing::Xvfb &x) {
  return nothingMissing(state, x.ok() ? std::string() : std::string("no Xvfb"));
}

}  // namespace tavro::bench
