/*
 * Runs the start-up steps one after another and remembers how many have completed, so a retry
 * resumes at the failed step instead of starting over. retry() also begins the first run;
 * runNext() calls a step's action, whose answer either moves on to the next step or records the
 * error and ends the run. Each run has a signal that completes however it ends, while done_
 * completes only when no steps remain.
 */
#include "core/startup_controller.h"

#include "core/trace.h"

#include <QPointer>

namespace tavro {

// Callbacks run in the order they were added, or immediately once the signal is complete.
void StartupSignal::then(std::function<void()> callback) {
  if (done_) {
    callback();
    return;
  }
  callbacks_.push_back(std::move(callback));
}

void StartupSignal::complete() {
  if (done_) {
    return;
  }
  // Set before the callbacks run, so a then() made inside one fires at once. Moving the list out
  // keeps the loop's vector untouched by them.
  done_ = true;
  auto callbacks = std::move(callbacks_);
  for (auto &cb : callbacks) {
    cb();
  }
}

StartupStep StartupStep::sync(QString label, std::function<void()> body) {
  return {std::move(label), [body = std::move(body)](Done done) {
            try {
              body();
            } catch (...) {
              done(std::current_exception());
              return;
            }
            // Outside the try, so an exception from whatever done starts is not taken for a
            // failure of body.
            done(nullptr);
          }};
}

StartupController::StartupController(std::vector<StartupStep> steps, QObject *parent)
    : QObject(parent), steps_(std::move(steps)) {
  if (steps_.empty()) {
    done_->complete();
  }
}

QString StartupController::stage() const {
  if (completed_ >= static_cast<int>(steps_.size())) {
    return QStringLiteral("Opening Tavro");
  }
  return steps_[completed_].label;
}

// Also true before the first run, when there is no error yet; retry() depends on that to start.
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
  // Rethrowing is how the type behind an exception_ptr is examined.
  try {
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
  // With two of five steps finished this reads "Completed stages: 2/5". The error and stack are
  // joined in before redaction, so they pass through it too.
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

std::shared_ptr<StartupSignal> StartupController::retry() {
  if (running_) {
    // Callers during a run share its signal, so no step is started twice.
    return running_;
  }
  if (disposed_ || !canRetry()) {
    auto finished = std::make_shared<StartupSignal>();
    finished->complete();
    return finished;
  }
  error_ = nullptr;
  errorText_.clear();
  errorStack_.reset();
  running_ = std::make_shared<StartupSignal>();
  // A run whose steps answer at once resets running_ before runNext() returns; this copy is what
  // the caller gets.
  auto run = running_;
  notify();
  runNext(run);
  return run;
}

// A step already under way is not cancelled; its answer ends the run at the next runNext().
void StartupController::dispose() {
  disposed_ = true;
  disconnect(this, &StartupController::changed, nullptr, nullptr);
}

void StartupController::runNext(std::shared_ptr<StartupSignal> run) {
  if (completed_ >= static_cast<int>(steps_.size()) || disposed_) {
    finishRun(run);
    return;
  }
  QPointer<StartupController> self(this);
  // Shared by all copies of onDone, so just the first answer counts, including when an action
  // answers and then throws.
  auto called = std::make_shared<bool>(false);
  auto onDone = [self, run, called](std::exception_ptr failure) {
    if (*called || !self) {
      return;
    }
    *called = true;
    if (!failure) {
      ++self->completed_;
      self->notify();
      self->runNext(run);
      return;
    }
    self->error_ = failure;
    self->errorText_ = describe(failure);
    // The stack must be stored before diagnostics() below, which prints it.
    try {
      std::rethrow_exception(failure);
    } catch (const StartupRecoveryBlocked &blocked) {
      if (!blocked.stack().isEmpty()) {
        self->errorStack_ = blocked.stack();
      }
    } catch (...) {
    }
    try {
      Trace::error(QStringLiteral("startup"), self->diagnostics());
    } catch (...) {
      // Logging must not keep the run from ending.
    }
    self->finishRun(run);
  };
  try {
    steps_[completed_].action(onDone);
  } catch (...) {
    onDone(std::current_exception());
  }
}

void StartupController::finishRun(const std::shared_ptr<StartupSignal> &run) {
  // Cleared before notify(), so a listener can call retry() straight away and get a new run.
  if (running_ == run) {
    running_.reset();
  }
  notify();
  if (completed_ >= static_cast<int>(steps_.size())) {
    done_->complete();
  }
  run->complete();
}

}  // namespace tavro
