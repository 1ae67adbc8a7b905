/*
 * Draws a message with Retry and Back buttons on a dark rounded panel over the video. Clicks are
 * passed on as retryRequested and backRequested, so the owner decides what they do. The buttons
 * stay without text until retranslate runs inside a localization scope, and the owner positions
 * the panel through place.
 */
#include "features/player/player_error_banner.h"

#include "app_localizations.h"
#include "l10n/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavro {

PlayerErrorBanner::PlayerErrorBanner(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("playerErrorBanner"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 22, 28, 22);
  layout->setSpacing(16);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("playerErrorText"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignCenter);
  text_->setStyleSheet(QStringLiteral("color: white; font-size: 18px;"));
  layout->addWidget(text_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  retry_ = new QPushButton(this);
  retry_->setObjectName(QStringLiteral("playerRetry"));
  back_ = new QPushButton(this);
  back_->setObjectName(QStringLiteral("playerBack"));
  buttons->addWidget(retry_);
  buttons->addWidget(back_);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(retry_, &QPushButton::clicked, this, &PlayerErrorBanner::retryRequested);
  connect(back_, &QPushButton::clicked, this, &PlayerErrorBanner::backRequested);
}

void PlayerErrorBanner::setText(const QString &text) { text_->setText(text); }

QString PlayerErrorBanner::text() const { return text_->text(); }

void PlayerErrorBanner::retranslate() {
  // Texts come once the screen sits inside the application's localization scope.
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &l10n = AppLocalizations::of(this);
  retry_->setText(l10n.retry());
  back_->setText(l10n.back());
}

void PlayerErrorBanner::place(const QRect &area) {
  // Leaves 24 pixels on either side, kept within 200 to 560: an area 1000 wide gives 560, 400
  // gives 352, and 220 gives 200 because 172 is too narrow.
  const int width = qMin(560, qMax(200, area.width() - 48));
  // The message wraps, so the height depends on the chosen width; the size hint stands in when the
  // layout reports no such height.
  const QSize size(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
  setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
}

void PlayerErrorBanner::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Alpha 230 of 255 lets a little of the video show through.
  painter.setBrush(QColor(20, 20, 24, 230));
  painter.drawRoundedRect(rect(), 14, 14);
}

}  // namespace tavro
