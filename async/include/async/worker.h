// Background work and the way back to the UI thread.
//
//   tavro::Future<QImage> img = tavro::runOnWorker([bytes] { return decode(bytes); });
//   QImage decoded = co_await img;           // resumes on the UI thread
//
//   // from any thread:
//   tavro::postToUiThread([msg = std::move(copy)] { handle(msg); });
#pragma once

#include "async/future.h"

#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tavro {

// Thread-safe: queues fn onto the UI thread's event loop. Dropped when there is
// no QCoreApplication.
void postToUiThread(std::function<void()> fn);

// Runs fn on a pool thread (the global pool unless one is given); its result or
// exception completes the Future on the UI thread.
template <class F, class R = std::invoke_result_t<F &>>
Future<R> runOnWorker(F fn, QThreadPool *pool = nullptr) {
  struct Job {
    F fn;
    Completer<R> completer;
    std::optional<detail::Stored<R>> value;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>(Job{std::move(fn), {}, {}, {}});
  auto future = job->completer.future();
  (pool ? pool : QThreadPool::globalInstance())->start([job]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job->fn();
        job->value.emplace();
      } else {
        job->value.emplace(job->fn());
      }
    } catch (...) {
      job->error = std::current_exception();
    }
    // Moved, so the job (and the future's state) is released on the UI thread.
    postToUiThread([job = std::move(job)] {
      if (job->error) {
        job->completer.completeError(job->error);
      } else if constexpr (std::is_void_v<R>) {
        job->completer.complete();
      } else {
        job->completer.complete(std::move(*job->value));
      }
    });
  });
  return future;
}

}  // namespace tavro
