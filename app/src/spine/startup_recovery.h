#pragma once
// The whole interface while the start-up steps run: progress, and on a failure what
// failed, Retry where it can help, and a diagnostics copy. English only, own theme.
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavro {

class StartupController;

// Puts plain text on the system clipboard; false when that failed.
using ClipboardWriter = std::function<bool(const QString &)>;
ClipboardWriter systemClipboardWriter();

class StartupRecoveryApp : public QWidget {
  Q_OBJECT
 public:
  explicit StartupRecoveryApp(StartupController *controller, ClipboardWriter clipboard = systemClipboardWriter(),
                              QWidget *parent = nullptr);

  QString heading() const;
  QString stageText() const;
  QString blockedText() const;
  QString copyStatus() const;
  QString errorText() const;
  bool progressVisible() const;
  QPushButton *retryButton() const { return retry_; }
  QPushButton *copyButton() const { return copy_; }
  // Called once, after the screen's first paint.
  void setFirstFrameCallback(std::function<void()> callback) { firstFrame_ = std::move(callback); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void rebuild();
  void onRetry();
  void onCopy();

  QPointer<StartupController> controller_;
  ClipboardWriter clipboard_;
  QLabel *heading_;
  QLabel *stage_;
  QProgressBar *progress_;
  QWidget *errorPanel_;
  QLabel *reassurance_;
  QPushButton *retry_;
  QPushButton *copy_;
  bool iconsSet_ = false;
  QLabel *blocked_;
  QLabel *status_;
  QLabel *error_;
  bool copying_ = false;
  QString copyStatus_;
  bool retryWasShown_ = false;
  std::function<void()> firstFrame_;
};

}  // namespace tavro
