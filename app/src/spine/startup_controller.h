#pragma once
// Runs the ordered start-up steps, remembers how far it got, and on retry resumes
// from the step that failed (completed steps never run twice).
#include <QObject>
#include <QString>

#include "async/future.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavro {

// A start-up failure that a retry cannot mend; `message` is shown to the user.
class StartupRecoveryBlocked : public std::runtime_error {
 public:
  StartupRecoveryBlocked(QString detail, QString message, QString stack = {})
      : std::runtime_error((detail + QLatin1Char('\n') + message).toStdString()),
        detail_(std::move(detail)),
        message_(std::move(message)),
        stack_(std::move(stack)) {}
  const QString &detail() const { return detail_; }
  const QString &message() const { return message_; }
  const QString &stack() const { return stack_; }

 private:
  QString detail_;
  QString message_;
  QString stack_;
};

// The process must be restarted before another attempt can succeed.
class StartupRestartRequired : public StartupRecoveryBlocked {
 public:
  using StartupRecoveryBlocked::StartupRecoveryBlocked;
};

struct StartupStep {
  QString label;
  // Completes when the step is done; fails by completing with an error.
  std::function<Future<void>()> action;
  // Starts and lets the next steps run beside it; the run still ends with its
  // outcome, and its failure is the one shown when a later step fails too.
  bool overlap = false;

  static StartupStep sync(QString label, std::function<void()> body);
};

class StartupController : public QObject {
  Q_OBJECT
 public:
  explicit StartupController(std::vector<StartupStep> steps, QObject *parent = nullptr);

  // The run in progress, or a new run from the failed step when a retry can help.
  Future<void> retry();
  // Start-up is over: the main page has painted its first frame.
  void dispose();

  const std::vector<StartupStep> &steps() const { return steps_; }
  int completed() const { return completed_; }
  QString stage() const;
  bool canRetry() const;
  bool isRunning() const { return running_.has_value(); }
  bool hasError() const { return error_ != nullptr; }
  std::exception_ptr error() const { return error_; }
  QString errorText() const { return errorText_; }
  std::optional<QString> errorStack() const { return errorStack_; }
  // The message of a blocked error, when the error is one.
  std::optional<QString> blockedMessage() const;
  QString diagnostics() const;
  // Completes once, when every step has completed.
  Future<void> done() const { return done_.future(); }

  static QString describe(std::exception_ptr error);

 signals:
  void changed();
  // Once, from the first dispose().
  void disposed();

 private:
  Future<void> runSteps();
  void notify();
  void markDone(int index, qint64 ms);

  std::vector<StartupStep> steps_;
  Completer<void> done_;
  std::optional<Future<void>> running_;
  int completed_ = 0;
  // Steps done out of order, behind an overlapping one that is still running.
  std::vector<bool> stepDone_;
  bool disposed_ = false;
  std::exception_ptr error_;
  QString errorText_;
  std::optional<QString> errorStack_;
};

}  // namespace tavro
