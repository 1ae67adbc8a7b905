#include "async/microtask.h"

#include "async/app_hold.h"

#include "async/frame_task.h"
#include "async/future.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <unordered_map>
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
  // Objects kept alive by AppHold, let go with the queue.
  std::unordered_map<std::uint64_t, std::shared_ptr<void>> held;
  std::uint64_t nextHold = 1;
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
    // Let go one by one too: an object's end may release other holds.
    while (!q.held.empty()) {
      auto node = q.held.extract(q.held.begin());
      node.mapped().reset();
    }
  }
};

// The application's queue, with its keeper installed.
Queue &queueOf(QCoreApplication *app) {
  Q_ASSERT_X(QThread::currentThread() == app->thread(), "tavro async", "not on the UI thread");
  auto &q = queue();
  if (q.keptBy != app) {
    q.keptBy = app;
    microtaskThread() = QThread::currentThreadId();
    new QueueKeeper(app);
  }
  return q;
}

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
  auto &q = queueOf(app);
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

AppHold::AppHold(std::shared_ptr<void> object) {
  auto *app = QCoreApplication::instance();
  if (!app) {
    // The process is ending: nothing would run the object's work.
    if (QCoreApplication::closingDown()) return;
    throw std::logic_error("AppHold needs a QCoreApplication");
  }
  auto &q = queueOf(app);
  id_ = q.nextHold++;
  q.held.emplace(id_, std::move(object));
}

AppHold &AppHold::operator=(AppHold &&other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void AppHold::release() {
  const std::uint64_t id = std::exchange(id_, 0);
  if (id == 0) return;
  auto &held = queue().held;
  auto it = held.find(id);
  if (it == held.end()) return;  // the application's end let go already
  // Out of the map first: the object's end may release other holds.
  std::shared_ptr<void> object = std::move(it->second);
  held.erase(it);
  object.reset();
}

bool AppHold::holding() const { return id_ != 0 && queue().held.count(id_) != 0; }

}  // namespace tavro
