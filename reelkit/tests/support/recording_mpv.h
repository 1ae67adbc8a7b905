/*
 * Lets a test see which libmpv calls were made, in what order and on which thread, while the real
 * engine still runs. Overridden functions note their arguments as text in one list guarded by a
 * mutex, then forward to the base table; waiting for an event is the exception, as the event is
 * known only afterwards. Tests read copies of the list, so they can inspect it while engine
 * threads add to it. Two switches make teardown steps throw instead of reaching libmpv.
 */
#pragma once
// A function table that forwards to the real libmpv and records the calls the
// tests check, with the thread each ran on. Failures can be injected.
#include "reelkit/mpv_functions.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <vector>

namespace tavro::testing {

// One noted call. The id stays 0 for functions recorded without a request id, and thread is filled
// in by RecordingMpv::record, not by the constructor.
struct RecordedCall {
  RecordedCall(QString f, QStringList a = {}, quint64 i = 0) : function(std::move(f)), arguments(std::move(a)), id(i) {}
  QString function;
  QStringList arguments;
  quint64 id = 0;
  QString thread;
};

class RecordingMpv : public MPV {
 public:
  explicit RecordingMpv(void *library) : MPV(library) {}

  // The deleter does nothing, so the returned pointer does not own the recorder: whoever created
  // it must keep it alive until the last user of this pointer has finished.
  std::shared_ptr<MPV> fresh() override {
    // The destroy worker's table: the same recorder.
    return std::shared_ptr<MPV>(this, [](MPV *) {});
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<RecordedCall> callsTo(const QString &function) const {
    std::vector<RecordedCall> out;
    // calls() takes the lock and returns a copy. Locking here as well would deadlock, as
    // std::mutex is not recursive.
    for (const auto &c : calls()) {
      if (c.function == function) out.push_back(c);
    }
    return out;
  }
  // Commands as "arg arg arg" lines, in order.
  QStringList commands() const {
    QStringList out;
    // Arguments are joined by single spaces, so {"seek", "10", "absolute"} reads "seek 10
    // absolute"; an argument with a space in it cannot be told from two.
    for (const auto &c : callsTo(QStringLiteral("mpv_command_async"))) out << c.arguments.join(u' ');
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Plain flags read without the mutex: set them before another thread can make the call
  // concerned. The first clears itself after one throw, the second stays on. clear() touches
  // neither.
  bool failNextWakeupReset = false;
  bool failDestroy = false;

  mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout) override {
    mpv_event *e = MPV::mpv_wait_event(ctx, timeout);
    // Empty waits are left out, or each timeout would add an entry. The event is stored as its
    // number, so MPV_EVENT_END_FILE appears as "7".
    if (e && e->event_id != MPV_EVENT_NONE) record({QStringLiteral("mpv_wait_event"), {QString::number(e->event_id)}});
    return e;
  }
  int mpv_set_property_async(mpv_handle *ctx, uint64_t id, const char *name, mpv_format format, void *data) override {
    QString value;
    // For a string, data points to a char pointer, hence the extra dereference. Formats not
    // handled here are recorded with an empty value.
    if (format == MPV_FORMAT_STRING) value = QString::fromUtf8(*static_cast<char **>(data));
    if (format == MPV_FORMAT_FLAG) value = QString::number(*static_cast<int *>(data));
    if (format == MPV_FORMAT_INT64) value = QString::number(*static_cast<int64_t *>(data));
    // QString::number keeps six significant digits, so 0.1234567 is recorded as "0.123457".
    if (format == MPV_FORMAT_DOUBLE) value = QString::number(*static_cast<double *>(data));
    record({QStringLiteral("mpv_set_property_async"), {QString::fromUtf8(name), value}, id});
    return MPV::mpv_set_property_async(ctx, id, name, format, data);
  }
  int mpv_command_async(mpv_handle *ctx, uint64_t id, const char **args) override {
    QStringList list;
    // The argument list has no count; a null pointer ends it.
    for (const char **a = args; *a; ++a) list << QString::fromUtf8(*a);
    record({QStringLiteral("mpv_command_async"), list, id});
    return MPV::mpv_command_async(ctx, id, args);
  }
  int mpv_observe_property(mpv_handle *ctx, uint64_t id, const char *name, mpv_format format) override {
    record({QStringLiteral("mpv_observe_property"), {QString::fromUtf8(name), QString::number(format)}, id});
    return MPV::mpv_observe_property(ctx, id, name, format);
  }
  int mpv_request_log_messages(mpv_handle *ctx, const char *level) override {
    record({QStringLiteral("mpv_request_log_messages"), {QString::fromUtf8(level)}});
    return MPV::mpv_request_log_messages(ctx, level);
  }
  int mpv_hook_add(mpv_handle *ctx, uint64_t id, const char *name, int priority) override {
    record({QStringLiteral("mpv_hook_add"), {QString::fromUtf8(name), QString::number(priority)}, id});
    return MPV::mpv_hook_add(ctx, id, name, priority);
  }
  int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data) override {
    record({QStringLiteral("mpv_set_option_string"), {QString::fromUtf8(name), QString::fromUtf8(data)}});
    return MPV::mpv_set_option_string(ctx, name, data);
  }
  int mpv_set_property(mpv_handle *ctx, const char *name, mpv_format format, void *data) override {
    QStringList args{QString::fromUtf8(name)};
    if (format == MPV_FORMAT_NODE) {
      const auto *node = static_cast<mpv_node *>(data);
      if (node->format == MPV_FORMAT_NODE_ARRAY) {
        // Elements are read as strings without a check of their format, so an array passed here
        // must hold strings only. Another kind of node is noted by its format number, a map as
        // "<node 8>", and a format other than node by the property name alone.
        for (int i = 0; i < node->u.list->num; ++i) args << QString::fromUtf8(node->u.list->values[i].u.string);
      } else {
        args << QStringLiteral("<node %1>").arg(node->format);
      }
    }
    record({QStringLiteral("mpv_set_property"), args});
    return MPV::mpv_set_property(ctx, name, format, data);
  }
  int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data) override {
    record({QStringLiteral("mpv_set_property_string"), {QString::fromUtf8(name), QString::fromUtf8(data)}});
    return MPV::mpv_set_property_string(ctx, name, data);
  }
  void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *), void *d) override {
    record({QStringLiteral("mpv_set_wakeup_callback"), {cb ? QStringLiteral("set") : QStringLiteral("clear")}});
    // Only clearing the callback can fail; setting one leaves the switch armed.
    if (!cb && failNextWakeupReset) {
      failNextWakeupReset = false;
      throw std::runtime_error("injected wake-up reset failure");
    }
    MPV::mpv_set_wakeup_callback(ctx, cb, d);
  }
  void mpv_terminate_destroy(mpv_handle *ctx) override {
    record({QStringLiteral("mpv_terminate_destroy"), {}});
    // The attempt is already recorded, but the handle is not destroyed when this throws.
    if (failDestroy) throw std::runtime_error("injected destroy failure");
    MPV::mpv_terminate_destroy(ctx);
  }

 private:
  void record(RecordedCall call) {
    call.thread = QThread::currentThread()->objectName();
    // An unnamed thread is called "main" if the application object lives on it, and otherwise
    // keeps an empty name. The application must exist before a call from an unnamed thread.
    if (call.thread.isEmpty() && QThread::currentThread() == QCoreApplication::instance()->thread()) call.thread = QStringLiteral("main");
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

}  // namespace tavro::testing
