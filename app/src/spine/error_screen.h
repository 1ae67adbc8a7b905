#pragma once
// Stands in for an interface element whose building failed: the error in place and
// a report (with recent log lines) to copy. Everything shown or copied is redacted.
#include <QWidget>

#include "async/future.h"

#include <functional>
#include <optional>

#include "spine/startup_recovery.h"

class QLabel;
class QPushButton;

namespace tavro {

struct ErrorDetails {
  QString exception;
  std::optional<QString> context;
  QString library;
  std::optional<QString> stack;
};

class TavroErrorScreen : public QWidget {
  Q_OBJECT
 public:
  explicit TavroErrorScreen(ErrorDetails details, ClipboardWriter clipboard = systemClipboardWriter(),
                            QWidget *parent = nullptr);

  // Builds the report text from the given log lines (redacted as a whole).
  static QString buildReport(const ErrorDetails &details, const QStringList &lines);
  QString buttonText() const;
  QString shownException() const;
  QString shownStack() const;
  Future<void> copyReport();

 private:
  ErrorDetails details_;
  ClipboardWriter clipboard_;
  QLabel *exception_;
  QLabel *stack_;
  QPushButton *button_;
  bool copied_ = false;
};

// Builds an element; when building throws, a TavroErrorScreen takes its place.
QWidget *buildOrErrorScreen(const std::function<QWidget *()> &build, const QString &context,
                            QWidget *parent = nullptr);

}  // namespace tavro
