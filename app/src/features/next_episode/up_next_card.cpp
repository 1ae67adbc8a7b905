/*
 * Shows the next episode's heading and a countdown in a card at the lower right of its parent,
 * with two buttons whose activation is passed on as signals. The card runs no timer: its owner
 * feeds it through setNext() and setSeconds(). Texts are rebuilt from the stored fields, so a
 * language change loses nothing. Whatever may change the card's size is followed by adjustSize()
 * and then place(), in that order, because the position is worked out from the current size.
 */
#include "features/next_episode/up_next_card.h"

#include "app_localizations.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavro::next_episode {

UpNextCard::UpNextCard(QWidget *parent) : ui::FocusGroup(parent) {
  setObjectName(QStringLiteral("upnext"));
  setFixedWidth(kWidth);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(18, 16, 18, 16);
  column->setSpacing(8);
  countdown_ = new ui::StyledLabel(QString(), ui::TextRole::LabelLarge, 1, this);
  countdown_->setObjectName(QStringLiteral("upnext-countdown"));
  countdown_->setColor(ui::argb(ui::palette::accent));
  column->addWidget(countdown_);
  heading_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 2, this);
  heading_->setObjectName(QStringLiteral("upnext-heading"));
  column->addWidget(heading_);
  auto *row = new QHBoxLayout();
  // Kept so that retranslate() can turn the row into a column and back.
  row_ = row;
  row->setSpacing(8);
  playNow_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), ui::Icon::SkipNext, this);
  playNow_->setObjectName(QStringLiteral("upnext-play"));
  connect(playNow_, &ui::TvControl::activated, this, &UpNextCard::playNow);
  cancel_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, this);
  cancel_->setObjectName(QStringLiteral("upnext-cancel"));
  connect(cancel_, &ui::TvControl::activated, this, &UpNextCard::cancelled);
  row->addWidget(playNow_);
  row->addWidget(cancel_);
  row->addStretch(1);
  column->addLayout(row);
  // Comes last because it uses the labels, both buttons and row_.
  retranslate();
}

void UpNextCard::setNext(std::optional<qint64> season, std::optional<qint64> episode, const QString &title) {
  season_ = season;
  episode_ = episode;
  title_ = title;
  heading_->setText(heading());
  adjustSize();
  place();
}

void UpNextCard::setSeconds(int seconds) {
  seconds_ = seconds;
  countdown_->setText(countdownText());
}

QString UpNextCard::heading() const {
  QStringList parts;
  // An episode without a season is left out, so the heading is then the title alone.
  if (season_) {
    parts.append(QStringLiteral("S%1 · E%2").arg(*season_).arg(episode_ ? QString::number(*episode_) : QString()));
  }
  if (!title_.isEmpty()) parts.append(title_);
  return parts.join(QStringLiteral("  "));
}

QString UpNextCard::countdownText() const {
  return AppLocalizations::of(this).upNext() + QStringLiteral(" · ") + QString::number(seconds_) +
         QStringLiteral(" s");
}

void UpNextCard::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  countdown_->setText(countdownText());
  playNow_->setText(t.playNow());
  cancel_->setText(t.cancel());
  // Long translations do not fit side by side in the card's width: one above the other.
  const QMargins margins = layout()->contentsMargins();
  // The margins of 18 on each side leave 294 of 330. Buttons of 150 and 140 with the spacing of 8
  // need 298, so they are stacked.
  const int room = kWidth - margins.left() - margins.right();
  const bool fits = playNow_->sizeHint().width() + row_->spacing() + cancel_->sizeHint().width() <= room;
  row_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  adjustSize();
  place();
}

void UpNextCard::place() {
  // In a parent 1280 wide the card's left edge is at 1280 - 28 - 330 = 922. Without a parent
  // nothing moves.
  if (QWidget *host = parentWidget()) move(host->width() - kRight - width(), host->height() - kBottom - height());
}

bool UpNextCard::event(QEvent *event) {
  // A card made before it had a place reads its texts again once it has one.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::Polish ||
      event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    retranslate();
  }
  return ui::FocusGroup::event(event);
}

void UpNextCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps it sharp and
  // inside the widget.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  // An alpha of 235 out of 255 lets a little of the video show through.
  p.fillPath(shape, QColor(12, 15, 22, 235));
  p.setPen(QPen(ui::argb(ui::palette::hairline), 1));
  p.drawPath(shape);
}

}  // namespace tavro::next_episode
