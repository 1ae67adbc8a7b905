/*
 * Drives a list of asynchronous steps from retry(), which serves for the first start as well as
 * for later attempts. runSteps() awaits them in order, except that one step may run beside its
 * successors, and markDone() turns the finished ones into the count that stage() and canRetry()
 * read. A failure is stored as an exception pointer until the next retry() clears it, and the
 * changed signal tells listeners to read the state again.
 */
#include "spine/startup_controller.h"

#include "async/guard.h"
#include "trace/trace.h"

#include <QElapsedTimer>

#include <utility>

namespace tavro {
namespace {

Future<void> runSync(std::function<void()> body) {
  body();
  co_return;
}

}  // namespace

StartupStep StartupStep::sync(QString label, std::function<void()> body) {
  return {std::move(label), [body = std::move(body)] { return runSync(body); }};
}

StartupController::StartupController(std::vector<StartupStep> steps, QObject *parent)
    : QObject(parent), steps_(std::move(steps)) {
  if (steps_.empty()) {
    // With no steps retry() does nothing, so done() has to complete here.
    done_.complete();
  }
}

QString StartupController::stage() const {
  if (completed_ >= static_cast<int>(steps_.size())) {
    return QStringLiteral("Opening Tavro");
  }
  return steps_[completed_].label;
}

bool StartupController::canRetry() const {
  if (completed_ >= static_cast<int>(steps_.size())) {
    return false;
  }
  return !blockedMessage().has_value();
}

std::optional<QString> StartupController::blockedMessage() const {
  if (!error_) {
    return std::nullopt;
  }
  try {
    // Rethrowing is how the stored exception's type is recovered; StartupRestartRequired derives
    // from StartupRecoveryBlocked and is caught here too.
    std::rethrow_exception(error_);
  } catch (const StartupRecoveryBlocked &blocked) {
    return blocked.message();
  } catch (...) {
    return std::nullopt;
  }
}

QString StartupController::describe(std::exception_ptr error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QString StartupController::diagnostics() const {
  const QString text = QStringLiteral("Tavro startup report\nStage: ") + stage() +
                       QStringLiteral("\nCompleted stages: ") + QString::number(completed_) + QLatin1Char('/') +
                       QString::number(steps_.size()) + QStringLiteral("\nError: ") +
                       (error_ ? errorText_ : QStringLiteral("(none)")) + QLatin1Char('\n') +
                       errorStack_.value_or(QString()) +
                       QStringLiteral("\nRecovery does not reset or delete the database.\n");
  return Trace::redact(text);
}

void StartupController::notify() {
  if (!disposed_) {
    emit changed();
  }
}

Future<void> StartupController::retry() {
  if (running_) {
    return *running_;
  }
  if (disposed_ || !canRetry()) {
    return Future<void>::ready();
  }
  error_ = nullptr;
  errorText_.clear();
  errorStack_.reset();
  notify();
  Future<void> run = runSteps();
  // A run that finished without suspending has already reset running_; storing it now would leave
  // isRunning() true and make later calls return the finished run.
  if (!run.isReady()) {
    running_ = run;
  }
  return run;
}

void StartupController::dispose() {
  if (std::exchange(disposed_, true)) {
    return;
  }
  disconnect(this, &StartupController::changed, nullptr, nullptr);
  emit disposed();
}

void StartupController::markDone(int index, qint64 ms) {
  Trace::debug(QStringLiteral("startup"), QStringLiteral("%1: done in %2 ms").arg(steps_[index].label).arg(ms));
  stepDone_[index] = true;
  // completed_ counts the unbroken run of finished steps from the front. With step 0 still
  // overlapping and steps 1 and 2 done it stays 0, then jumps to 3 once step 0 ends.
  while (completed_ < static_cast<int>(steps_.size()) && stepDone_[completed_]) {
    ++completed_;
  }
  notify();
}

Future<void> StartupController::runSteps() {
  const Guard alive = guardOf(this);
  const int count = static_cast<int>(steps_.size());
  // Resizing keeps earlier marks, so steps finished out of order in a failed run are skipped by
  // the next.
  stepDone_.resize(count, false);
  struct Overlapping {
    int index;
    Future<void> run;
    QElapsedTimer timer;
  };
  std::optional<Overlapping> overlapping;
  std::exception_ptr failure;
  for (int i = completed_; i < count && !disposed_; ++i) {
    if (stepDone_[i]) {
      continue;  // done beside an overlapping step that failed
    }
    QElapsedTimer stepTimer;
    stepTimer.start();
    try {
      // There is one slot: a second overlapping step in the same run is awaited in its turn.
      if (steps_[i].overlap && !overlapping) {
        overlapping = Overlapping{i, steps_[i].action(), stepTimer};
        continue;
      }
      co_await alive(steps_[i].action());
      markDone(i, stepTimer.elapsed());
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  if (overlapping) {
    // Awaited even after a later failure: the earlier step's failure comes first.
    try {
      co_await alive(overlapping->run);
      markDone(overlapping->index, overlapping->timer.elapsed());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    error_ = failure;
    errorText_ = describe(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const StartupRecoveryBlocked &blocked) {
      if (!blocked.stack().isEmpty()) {
        errorStack_ = blocked.stack();
      }
    } catch (...) {
    }
    try {
      Trace::error(QStringLiteral("startup"), diagnostics());
    } catch (...) {
      // Logging must not keep the run from ending.
    }
  }
  // Cleared before notify(), since listeners read isRunning() to decide whether another attempt
  // can be offered.
  running_.reset();
  notify();
  if (completed_ >= static_cast<int>(steps_.size()) && !done_.isCompleted()) {
    done_.complete();
  }
}

}  // namespace tavro
