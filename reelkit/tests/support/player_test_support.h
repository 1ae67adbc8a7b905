#pragma once
// Small helpers for tests over a real player.
#include "reelkit/player.h"
#include "testing/wait.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavro::testing {

// Everything a stream sends from now on.
template <class T>
std::shared_ptr<std::vector<T>> collect(const PlayerStreamOf<T> &stream) {
  auto values = std::make_shared<std::vector<T>>();
  stream.listen([values](const T &v) { values->push_back(v); });
  return values;
}

// The error text of a future that must fail with E.
template <class E, class T>
std::string failureOf(const Future<T> &future, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  try {
    waitFor(future, timeout);
  } catch (const E &e) {
    return e.what();
  } catch (const std::exception &e) {
    ADD_FAILURE() << "unexpected error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "expected a failure";
  return {};
}

inline std::string readAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

}  // namespace tavro::testing
