/*
 * Builds a settings dialog whose wording can be rewritten at any time, and a button with a busy
 * ring. The dialog stores one callback that fills in the texts and runs it when it is set and
 * again on events that may change the catalogue. Buttons are created without text, so that
 * callback has to label them too. The busy button swaps its icon for a blank one and lets a timer
 * turn the ring painted over it.
 */
#include "features/settings_sync/section_dialog.h"

#include "l10n/l10n.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace tavro::settings {

const AppLocalizations &textsFor(const QWidget *widget, const QWidget *page) {
  // The widget's own scope wins; the page is asked only when the widget has none and the page
  // still exists.
  if (LocalizationScope::find(widget) || !page) return L10nX::t(widget);
  return L10nX::t(page);
}

std::shared_ptr<const AppLocalizations> textsNow(const QWidget *widget) {
  const AppLocalizations &now = L10nX::t(widget);
  try {
    // Looked up afresh by locale name, so the result does not depend on the lifetime of `now`; a
    // name that fails to parse or load falls back to English.
    return lookupAppLocalizations(AppLocale::parse(now.localeName()));
  } catch (...) {
    return lookupAppLocalizations(AppLocale::parse(u"en"));
  }
}

SectionDialog::SectionDialog(QWidget *page, std::function<void()> escape, QWidget *parent)
    : QWidget(parent), page_(page), escape_(std::move(escape)) {
  setObjectName(QStringLiteral("settingsDialog"));
  setFixedWidth(width);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(14);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 3, this);
  title_->setObjectName(QStringLiteral("dialogTitle"));
  title_->setColor(ui::argb(ui::palette::textPrimary));
  column->addWidget(title_);
  body_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  body_->setObjectName(QStringLiteral("dialogBody"));
  body_->setColor(ui::argb(ui::palette::textSecondary));
  column->addWidget(body_);
  extra_ = new QVBoxLayout();
  extra_->setSpacing(10);
  column->addLayout(extra_);
  actions_ = new QWidget(this);
  auto *row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 6, 0, 0);
  row->setSpacing(12);
  row->addStretch(1);
  column->addWidget(actions_);
}

// `onActivated` must hold a function, as it is called unchecked. Add the buttons before setTexts
// if its callback labels them, because setTexts runs the callback at once. The stretch ahead of
// them in the row keeps them to the right.
ui::TvButton *SectionDialog::addAction(ui::TvButton::Kind kind, std::function<void()> onActivated) {
  auto *button = new ui::TvButton(kind, QString(), std::nullopt, actions_);
  static_cast<QHBoxLayout *>(actions_->layout())->addWidget(button);
  connect(button, &ui::TvControl::activated, this, [onActivated] { onActivated(); });
  return button;
}

void SectionDialog::setTexts(std::function<void(const AppLocalizations &)> texts) {
  texts_ = std::move(texts);
  retranslate();
}

void SectionDialog::retranslate() {
  if (!texts_) return;
  texts_(textsFor(this, page_));
}

// The texts callback can run several times for one opening, so it should only set texts, not add
// widgets or actions.
bool SectionDialog::event(QEvent *event) {
  // Built before the modal layer places it: the texts come again once it shows.
  const QEvent::Type type = event->type();
  if (type == QEvent::LanguageChange || type == QEvent::Polish || type == QEvent::ParentChange ||
      type == QEvent::Show) {
    retranslate();
  }
  return QWidget::event(event);
}

void SectionDialog::keyPressEvent(QKeyEvent *event) {
  // With a handler set, Escape stops here; without one it goes to the base class like other keys.
  if (event->key() == Qt::Key_Escape && escape_) {
    escape_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SectionDialog::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ui::DialogStyle &style = ui::TavroTheme::dialog;
  // A stroke is centred on its path, so half its width is kept inside the widget's edge to avoid
  // clipping.
  const qreal inset = style.borderWidth / 2;
  painter.setPen(QPen(ui::argb(style.border), style.borderWidth));
  painter.setBrush(ui::argb(style.background));
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), style.radius, style.radius);
}

// ---- BusyButton ----

namespace {
// A code point the icon font draws as nothing: keeps the icon's room while the ring turns there.
constexpr ui::Icon kBlank = ui::Icon(0x20);
}  // namespace

BusyButton::BusyButton(Kind kind, std::optional<ui::Icon> icon, QWidget *parent)
    : ui::TvButton(kind, QString(), icon, parent), icon_(icon) {}

void BusyButton::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  // icon_ keeps the real icon, possibly none, because the base button holds the blank one while
  // busy.
  setIcon(busy ? std::optional<ui::Icon>(kBlank) : icon_);
  if (busy && !timer_) timer_ = startTimer(30);
  if (!busy && timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
  update();
}

void BusyButton::changeEvent(QEvent *event) {
  if (event->type() == QEvent::EnabledChange) {
    if (isEnabled()) {
      // Removing the effect also deletes it, since the widget owns its graphics effect.
      setGraphicsEffect(nullptr);
    } else {
      auto *dim = new QGraphicsOpacityEffect(this);
      dim->setOpacity(0.45);
      setGraphicsEffect(dim);
    }
  }
  ui::TvButton::changeEvent(event);
}

void BusyButton::timerEvent(QTimerEvent *event) {
  if (event->timerId() != timer_) return ui::TvButton::timerEvent(event);
  // 12 degrees every 30 ms makes a full turn in 30 ticks, about 0.9 seconds.
  angle_ = (angle_ + 12) % 360;
  update();
}

void BusyButton::paintEvent(QPaintEvent *event) {
  ui::TvButton::paintEvent(event);
  if (!busy_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool filled = kind() == Kind::Filled;
  QPen pen(ui::argb(filled ? ui::palette::onAccent : ui::palette::accent), 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  const QRectF ring(24 + 2, height() / 2.0 - 7, 14, 14);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The negated
  // angle therefore turns the ring clockwise: at 12 the start is -192, and the 270 degree span
  // leaves a quarter open.
  painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

}  // namespace tavro::settings
