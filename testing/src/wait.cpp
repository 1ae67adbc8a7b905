/*
 * Waits for a condition by running a nested Qt event loop on the calling thread, so its timers and
 * queued events go on meanwhile.
 */
#include "testing/wait.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace tavro::testing::detail {

bool spinUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout) {
  if (ready()) return true;
  QEventLoop loop;
  // Polled every millisecond: the condition may change without any signal.
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (ready()) loop.quit();
  });
  poll.start(1);
  // With `loop` as its context, the shot is dropped if the loop is destroyed first.
  QTimer::singleShot(timeout, Qt::PreciseTimer, &loop, [&] { loop.quit(); });
  loop.exec();
  // Asked again because a timeout also ends the loop, perhaps just as the condition came true.
  return ready();
}

void failTimeout(const char *what, std::chrono::milliseconds timeout) {
  ADD_FAILURE() << "timed out after " << timeout.count() << " ms waiting for " << what;
}

}  // namespace tavro::testing::detail

namespace tavro::testing {

bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout) {
  if (detail::spinUntil(predicate, timeout)) return true;
  detail::failTimeout("condition", timeout);
  return false;
}

}  // namespace tavro::testing
