#pragma once
// The real core started over a data folder, for the client's benchmarks.
#include "app_bench.h"
#include "bridge/core_lib.h"

#include <QString>

namespace tavro::bench {

// Loads the core library named by TAVRO_CORE_LIB_DIR and opens `dataDir`; true when both are done.
inline bool startRealCore(const QString &dataDir) {
  auto init = CoreLib::instance().init();
  if (!spin([&] { return init.isReady(); }, std::chrono::seconds(30)) || init.hasError()) return false;
  auto core = bridge::initCore(dataDir);
  return spin([&] { return core.isReady(); }, std::chrono::seconds(30)) && !core.hasError();
}

}  // namespace tavro::bench
