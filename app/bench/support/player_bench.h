#pragma once
// The process of the client's in-process player benchmarks.
#include "engine_test_support.h"

#include <QApplication>

namespace tavro::bench {

// Offscreen unless a platform is chosen, no audio out nor hardware decoding
// unless options are given: set before the application reads them.
struct PlayerBenchEnvironment {
  PlayerBenchEnvironment() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("TAVRO_MPV_OPTIONS")) qputenv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  }
};

// The application, with the engine prepared.
struct PlayerBenchApp : private PlayerBenchEnvironment {
  QApplication app;
  PlayerBenchApp(int &argc, char **argv) : app(argc, argv) { testing::prepareEngine(); }
};

}  // namespace tavro::bench
