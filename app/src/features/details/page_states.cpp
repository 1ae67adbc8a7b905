/*
 * Provides the frame of a title page: a centred error view, and a stack that shows one of
 * placeholders, error or scrolling content. The caller builds the loading and error widgets and
 * passes them in; adding them to the stack reparents them, so the stack owns them from then on.
 * The error view starts with empty texts, so set() has to run before showError(). Switching states
 * just changes the stack's current page, and the other pages stay alive behind it.
 */
#include "features/details/page_states.h"

#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavro::details {

PageErrorView::PageErrorView(ui::Icon actionIcon, const QString &actionName, std::function<void()> action,
                             QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("error"));
  auto *col = new QVBoxLayout(this);
  col->setAlignment(Qt::AlignCenter);
  col->setSpacing(12);
  icon_ = new QWidget(this);
  icon_->setFixedSize(48, 48);
  // The icon is a plain QWidget without a paint method of its own; eventFilter() draws it when its
  // paint event arrives.
  icon_->installEventFilter(this);
  col->addWidget(icon_, 0, Qt::AlignHCenter);
  heading_ = new ui::StyledLabel(QString(), ui::TextRole::HeadlineMedium, 2, this);
  heading_->setObjectName(QStringLiteral("error-heading"));
  heading_->setAlignment(Qt::AlignHCenter);
  heading_->setMaximumWidth(560);
  col->addWidget(heading_, 0, Qt::AlignHCenter);
  message_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 4, this);
  message_->setObjectName(QStringLiteral("error-text"));
  message_->setAlignment(Qt::AlignHCenter);
  message_->setColor(ui::argb(ui::palette::textSecondary));
  message_->setMaximumWidth(560);
  col->addWidget(message_, 0, Qt::AlignHCenter);
  col->addSpacing(8);
  action_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), actionIcon, this);
  action_->setObjectName(actionName);
  // With this view as the context object, the connection ends when the view is destroyed, and the
  // moved action lives as long as the connection.
  connect(action_, &ui::TvControl::activated, this, std::move(action));
  col->addWidget(action_, 0, Qt::AlignHCenter);
}

void PageErrorView::set(const QString &heading, const QString &message, const QString &actionText) {
  heading_->setText(heading);
  message_->setText(message);
  action_->setText(actionText);
}

QString PageErrorView::message() const { return message_->text(); }

bool PageErrorView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == icon_ && event->type() == QEvent::Paint) {
    QPainter p(icon_);
    ui::paintIcon(p, ui::Icon::ErrorOutline, icon_->rect(), 48, ui::argb(ui::palette::error));
    // Returning true ends the paint event here, so the widget's own handler does not run after the
    // icon is drawn.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

PageStates::PageStates(QWidget *loading, PageErrorView *error, bool pageScrollbar, QWidget *parent)
    : QWidget(parent), loading_(loading), error_(error) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  loading_->setObjectName(QStringLiteral("loading"));
  // Placeholders wider than a narrow window are cut, never widen the window.
  loading_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  stack_->addWidget(loading_);
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  stack_->addWidget(error_);

  scroll_ = new ui::ScrollView(Qt::Vertical, stack_);
  scroll_->setObjectName(QStringLiteral("content"));
  new ui::SmoothWheel(scroll_, pageScrollbar, 8);
  stack_->addWidget(scroll_);
  stack_->setCurrentWidget(loading_);
}

void PageStates::showLoading() { stack_->setCurrentWidget(loading_); }
void PageStates::showError() { stack_->setCurrentWidget(error_); }
void PageStates::showContent() { stack_->setCurrentWidget(scroll_); }
// The state is read back from the stack itself, so there is no separate flag that could disagree
// with the visible page.
bool PageStates::showsContent() const { return stack_->currentWidget() == scroll_; }
bool PageStates::showsError() const { return stack_->currentWidget() == error_; }

}  // namespace tavro::details
