/*
 * Supplies the whole entry point of a widget benchmark as one macro, expanded once at global scope
 * in the program's source.
 */
#pragma once
// Benchmark main for toolkit programs: a QApplication (offscreen unless a
// platform is chosen) with the theme installed.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "ui/theme/theme.h"

// QApplication reads the platform variable while it is constructed, so the default must be set
// first. It also removes Qt's own options from argc and argv before the benchmark library parses
// the rest.
#define TAVRO_UI_BENCH_MAIN()                                          \
  int main(int argc, char **argv) {                                    \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {              \
      qputenv("QT_QPA_PLATFORM", "offscreen");                         \
    }                                                                  \
    QApplication app(argc, argv);                                      \
    tavro::ui::buildTavroTheme();                                      \
    ::benchmark::Initialize(&argc, argv);                              \
    ::benchmark::RunSpecifiedBenchmarks();                             \
    ::benchmark::Shutdown();                                           \
    return 0;                                                          \
  }
