#pragma once
// What the client's benchmarks share: waiting on the event loop, their main.
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace tavro::bench {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spin(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  // Every millisecond: the timing benchmarks read the moment it held.
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return done();
}

// Runs the benchmarks named on the command line; main's result.
inline int runBenchmarks(int &argc, char **argv) {
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}

}  // namespace tavro::bench
