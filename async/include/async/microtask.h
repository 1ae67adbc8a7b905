// Microtasks: small jobs that run on the UI thread right after the current call
// stack unwinds, in the order they were scheduled. Future continuations and
// stream deliveries run as microtasks, so completing something never re-enters
// the code that waits for it.
//
//   tavro::scheduleMicrotask([] { qDebug() << "runs after the caller returns"; });
#pragma once

#include <exception>
#include <functional>

namespace tavro {

// UI thread only. Needs a QCoreApplication; the queue drains from its event loop.
void scheduleMicrotask(std::function<void()> task);

// Runs every queued microtask now (also those they schedule). For benchmarks and
// for tests that want to settle without spinning the event loop.
void drainMicrotasks();

// The process-wide hook for errors nobody awaited or handled. Returns the previous
// handler. The default one logs the error with qCritical.
std::function<void(std::exception_ptr)> setUnhandledErrorHandler(
    std::function<void(std::exception_ptr)> handler);

// Hands an error to the hook. Errors of type OwnerGone are dropped: a coroutine
// whose owner died ended on purpose.
void reportUnhandledError(std::exception_ptr error);

}  // namespace tavro
