#include "async/microtask.h"

#include "async/frame_task.h"
#include "async/future.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <stdexcept>

namespace tavro {
namespace {

struct Queue {
  std::deque<std::function<void()>> tasks;
  bool drainPosted = false;
  // A drain posted to an application that has since been replaced never runs.
  QPointer<QCoreApplication> postedTo;
  // The application whose end drops the queue.
  QPointer<QCoreApplication> keptBy;
};

Queue &queue() {
  static Queue q;
  return q;
}

std::atomic<Qt::HANDLE> &microtaskThread() {
  static std::atomic<Qt::HANDLE> thread{nullptr};
  return thread;
}

// A child of the application: it goes last, once the application is no longer
// the instance, and drops what its event loop will never run. Dropped frame
// tasks end their frames then, while everything they may touch still exists.
class QueueKeeper : public QObject {
 public:
  explicit QueueKeeper(QCoreApplication *app) : QObject(app) {}
  ~QueueKeeper() override {
    auto &q = queue();
    std::deque<std::function<void()>> dropped = std::move(q.tasks);
    q.tasks.clear();
    q.drainPosted = false;
    // One at a time: dropping a frame's task may drop others (they are not queued any more).
    while (!dropped.empty()) dropped.pop_front();
  }
};

std::function<void(std::exception_ptr)> &handlerSlot() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

void drainFromEventLoop() {
  // Cleared first: a nested event loop inside a task can post and run its own drain.
  queue().drainPosted = false;
  drainMicrotasks();
}

}  // namespace

void scheduleMicrotask(std::function<void()> task) {
  auto *app = QCoreApplication::instance();
  if (!app) {
    // Once the application is gone (the process is ending: statics complete
    // their pending work) nothing can run the task; throwing there would abort.
    if (QCoreApplication::closingDown()) return;
    throw std::logic_error("microtasks need a QCoreApplication");
  }
  Q_ASSERT_X(QThread::currentThread() == app->thread(), "scheduleMicrotask", "not on the UI thread");
  auto &q = queue();
  if (q.keptBy != app) {
    q.keptBy = app;
    microtaskThread() = QThread::currentThreadId();
    new QueueKeeper(app);
  }
  q.tasks.push_back(std::move(task));
  if (!q.drainPosted || q.postedTo != app) {
    q.drainPosted = true;
    q.postedTo = app;
    QMetaObject::invokeMethod(app, &drainFromEventLoop, Qt::QueuedConnection);
  }
}

bool onMicrotaskThread() {
  const Qt::HANDLE thread = microtaskThread();
  return thread != nullptr && thread == QThread::currentThreadId();
}

void drainMicrotasks() {
  auto &q = queue();
  while (!q.tasks.empty()) {
    auto task = std::move(q.tasks.front());
    q.tasks.pop_front();
    try {
      task();
    } catch (...) {
      reportUnhandledError(std::current_exception());
    }
  }
}

std::function<void(std::exception_ptr)> setUnhandledErrorHandler(
    std::function<void(std::exception_ptr)> handler) {
  return std::exchange(handlerSlot(), std::move(handler));
}

void reportUnhandledError(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const OwnerGone &) {
    return;
  } catch (...) {
  }
  if (auto &handler = handlerSlot()) {
    handler(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    qCritical("unhandled asynchronous error: %s", e.what());
  } catch (...) {
    qCritical("unhandled asynchronous error of unknown type");
  }
}

}  // namespace tavro
