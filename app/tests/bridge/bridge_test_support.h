// Helpers for the bridge's tests: collecting a stream's events.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

#include "async/stream.h"
#include "testing/wait.h"

namespace tavro::testing {

struct Collected {
  QStringList items;
  std::exception_ptr error;
  bool done = false;
  StreamSubscription<QString> subscription;
};

// The callbacks share ownership of the result, so an event that comes after the caller let go
// still has somewhere to write.
inline std::shared_ptr<Collected> collect(Stream<QString> stream) {
  auto c = std::make_shared<Collected>();
  c->subscription = stream.listen([c](const QString& item) { c->items << item; },
                                  [c](std::exception_ptr e) { c->error = e; }, [c] { c->done = true; });
  return c;
}

// `e` must not be null, since rethrowing a null pointer is undefined.
inline std::string whatOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "?";
  }
}

// Waits up to five seconds and answers a marker when there is no error, so a failed comparison
// shows why.
template <class T>
std::string errorOf(const Future<T>& future) {
  if (!tavro::testing::detail::spinUntil([&] { return future.isReady(); }, std::chrono::seconds(5))) return "<pending>";
  if (!future.hasError()) return "<no error>";
  return whatOf(future.error());
}

}  // namespace tavro::testing
