/*
 * Queues a function on the application's thread, or drops it without an application.
 */
#include "async/worker.h"

#include <QCoreApplication>

namespace tavro {

void postToUiThread(std::function<void()> fn) {
  if (auto *app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }
}

}  // namespace tavro
