/*
 * Collects frame times from a live window and reduces samples to single figures. While `recording`
 * is set, the window's event handler appends to its two public vectors, which a benchmark can pass
 * to percentile; memory and load are read separately from the system.
 */
#pragma once
// Measured runs of a whole window: each UpdateRequest of the top-level window
// (repaint and flush) and the interval between them.
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tavro::bench {

class ProbedWindow : public QWidget {
 public:
  ProbedWindow() { clock_.start(); }
  std::vector<double> paintMs;
  std::vector<double> intervalMs;
  bool recording = false;

 protected:
  // Intervals run from start to start: frames begun at 0 and 16 ms give 16, however long the first
  // took to paint. The first recorded frame has no predecessor and adds a paint time alone.
  bool event(QEvent *event) override {
    if (event->type() != QEvent::UpdateRequest || !recording) {
      return QWidget::event(event);
    }
    const qint64 start = clock_.nsecsElapsed();
    const bool result = QWidget::event(event);
    const qint64 end = clock_.nsecsElapsed();
    paintMs.push_back(static_cast<double>(end - start) / 1e6);
    if (last_ >= 0) {
      intervalMs.push_back(static_cast<double>(start - last_) / 1e6);
    }
    last_ = start;
    return result;
  }

 private:
  QElapsedTimer clock_;
  qint64 last_ = -1;
};

// Works on a copy, so the caller's samples keep their order. The rank is rounded to the nearest:
// 100 values at 0.99 give 98.51, so index 98. An empty list gives 0.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline double rssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // The kernel gives this figure in kB after the six characters of the label, so 204800
      // becomes 200. Without such a line the result is 0.
      return std::atof(line.c_str() + 6) / 1024.0;
    }
  }
  return 0;
}

inline double loadAverage() {
  double load[1] = {0};
  // A failed reading gives -1, which cannot be mistaken for an idle machine's 0.
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace tavro::bench
