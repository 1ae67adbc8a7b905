/*
 * Shows start-up progress and, after a failure, the error with its two buttons. The widgets are
 * built once; rebuild() then derives texts, visibility and button states from the controller, and
 * runs on each changed signal as well as from the button handlers. onRetry() leaves the result of
 * the new run to arrive through that signal, while onCopy() finishes within the click. The first
 * paint of the heading triggers a one-time callback that the owner can use to begin the work.
 */
#include "spine/startup_recovery.h"

#include "spine/startup_controller.h"
#include "trace/trace.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tavro {
namespace {

QPalette darkPalette() {
  QPalette p;
  const QColor window(0x12, 0x12, 0x14);
  const QColor text(0xE6, 0xE6, 0xE9);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(0x1C, 0x1C, 0x20));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x2A, 0x2A, 0x30));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x9F, 0xA8, 0xDA));
  p.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x78));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x78));
  return p;
}

QLabel *wrappedLabel(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

ClipboardWriter systemClipboardWriter() {
  return [](const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
      return false;
    }
    clipboard->setText(text);
    // setText reports no result, so reading the text back is the check that the clipboard took it.
    return clipboard->text() == text;
  };
}

StartupRecoveryApp::StartupRecoveryApp(StartupController *controller, ClipboardWriter clipboard, QWidget *parent)
    : QWidget(parent), controller_(controller), clipboard_(std::move(clipboard)) {
  setPalette(darkPalette());
  setAutoFillBackground(true);
  setWindowTitle(QStringLiteral("Tavro"));

  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);

  // Created without a parent; setWidget() below makes the scroll area its owner.
  auto *page = new QWidget;
  auto *centring = new QHBoxLayout(page);
  centring->setContentsMargins(24, 24, 24, 24);
  auto *column = new QWidget(page);
  column->setMaximumWidth(720);
  // The stretches have factor 0 against the column's 1, so the column grows first, up to 720
  // pixels, and the rest is split on both sides.
  centring->addStretch();
  centring->addWidget(column, 1);
  centring->addStretch();
  scroll->setWidget(page);

  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  heading_ = new QLabel(column);
  heading_->installEventFilter(this);
  QFont headingFont = heading_->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.8);
  heading_->setFont(headingFont);
  stage_ = wrappedLabel(column);
  progress_ = new QProgressBar(column);
  // A minimum and maximum of 0 make the bar a busy indicator, as the steps report no percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  layout->addWidget(heading_);
  layout->addWidget(stage_);
  layout->addWidget(progress_);

  errorPanel_ = new QWidget(column);
  auto *errorLayout = new QVBoxLayout(errorPanel_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorLayout->setSpacing(12);
  reassurance_ = wrappedLabel(errorPanel_);
  reassurance_->setText(QStringLiteral(
      "Your library and database will not be reset or deleted by recovery. Retry uses the same data folder."));
  auto *buttons = new QHBoxLayout;
  // Their icons come with the first failure: looking them up loads the icon
  // theme and every image plugin, which would hold up the first frame of a start.
  retry_ = new QPushButton(QStringLiteral("Retry"), errorPanel_);
  retry_->setDefault(true);
  copy_ = new QPushButton(QStringLiteral("Copy diagnostics"), errorPanel_);
  copy_->setFlat(true);
  buttons->addWidget(retry_);
  buttons->addWidget(copy_);
  buttons->addStretch();
  blocked_ = wrappedLabel(errorPanel_);
  status_ = wrappedLabel(errorPanel_);
  error_ = wrappedLabel(errorPanel_);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Error text may hold angle brackets; without this the label could read them as rich text and
  // drop them.
  error_->setTextFormat(Qt::PlainText);
  errorLayout->addWidget(reassurance_);
  errorLayout->addLayout(buttons);
  errorLayout->addWidget(blocked_);
  errorLayout->addWidget(status_);
  errorLayout->addWidget(error_);
  layout->addWidget(errorPanel_);
  layout->addStretch();

  connect(retry_, &QPushButton::clicked, this, &StartupRecoveryApp::onRetry);
  connect(copy_, &QPushButton::clicked, this, &StartupRecoveryApp::onCopy);
  if (controller_) {
    connect(controller_, &StartupController::changed, this, &StartupRecoveryApp::rebuild);
  }
  // Fills the labels for the first time; until the controller signals a change, nothing else
  // would.
  rebuild();
}

void StartupRecoveryApp::rebuild() {
  const bool failed = controller_ && controller_->hasError();
  heading_->setText(failed ? QStringLiteral("Tavro could not start") : QStringLiteral("Starting Tavro"));
  stage_->setText(controller_ ? controller_->stage() : QStringLiteral("Opening Tavro"));
  progress_->setVisible(!failed);
  errorPanel_->setVisible(failed);
  if (!failed) {
    // Leaving the failed state arms the focus and log entry below again, so they happen once per
    // failure and not on each rebuild.
    retryWasShown_ = false;
    return;
  }
  if (!iconsSet_) {
    iconsSet_ = true;
    retry_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    copy_->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
  }
  const bool canRetry = controller_->canRetry();
  // The run clears its running state before it signals, so the rebuild after a failure finds the
  // button free to enable.
  retry_->setEnabled(canRetry && !controller_->isRunning());
  copy_->setEnabled(!copying_);
  blocked_->setVisible(!canRetry);
  // Where a retry is possible blockedMessage() is empty and the fallback is set, but the label
  // stays hidden.
  blocked_->setText(controller_->blockedMessage().value_or(QStringLiteral("Copy diagnostics for recovery assistance.")));
  status_->setVisible(!copyStatus_.isEmpty());
  status_->setText(copyStatus_);
  // errorText() is the raw exception text, so it is redacted here; diagnostics() redacts its own
  // result.
  error_->setText(Trace::redact(controller_->errorText()));
  if (!retryWasShown_) {
    retryWasShown_ = true;
    retry_->setFocus();
    Trace::log(QStringLiteral("startup"), QStringLiteral("recovery screen at \"%1\", retry %2")
                                              .arg(controller_->stage(),
                                                   canRetry ? QStringLiteral("offered") : QStringLiteral("disabled")));
  }
}

void StartupRecoveryApp::onRetry() {
  // The copy message belongs to the failure on screen and would otherwise reappear with the next
  // one.
  copyStatus_.clear();
  rebuild();
  if (controller_) {
    controller_->retry();
  }
}

void StartupRecoveryApp::onCopy() {
  if (!controller_) {
    return;
  }
  copying_ = true;
  rebuild();
  // An empty writer counts as a failed copy.
  const bool ok = clipboard_ && clipboard_(controller_->diagnostics());
  copyStatus_ = ok ? QStringLiteral("Diagnostics copied")
                   : QStringLiteral("Clipboard unavailable. Diagnostics are shown below.");
  copying_ = false;
  rebuild();
}

// The heading is always on screen, so its first paint is the screen's first frame.
bool StartupRecoveryApp::eventFilter(QObject *watched, QEvent *event) {
  if (watched == heading_ && event->type() == QEvent::Paint && firstFrame_) {
    // The filter runs before the heading paints, so the zero timer puts the callback after this
    // event. Exchanging with null lets later paints pass without a second call.
    QTimer::singleShot(0, this, std::exchange(firstFrame_, nullptr));
  }
  return QWidget::eventFilter(watched, event);
}

QString StartupRecoveryApp::heading() const { return heading_->text(); }
QString StartupRecoveryApp::stageText() const { return stage_->text(); }
// isHidden() looks at the widget's own hidden state, not at whether its ancestors are on screen as
// isVisible() does.
QString StartupRecoveryApp::blockedText() const { return blocked_->isHidden() ? QString() : blocked_->text(); }
QString StartupRecoveryApp::copyStatus() const { return copyStatus_; }
QString StartupRecoveryApp::errorText() const { return errorPanel_->isHidden() ? QString() : error_->text(); }
bool StartupRecoveryApp::progressVisible() const { return !progress_->isHidden(); }

}  // namespace tavro
