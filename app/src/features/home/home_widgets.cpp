/*
 * Small widgets that are shown together on a scrolling page: an icon, a status line with a retry
 * button, a placeholder with restore and retry buttons, a pull gesture that starts a refresh, and
 * a holder that cross-fades banners. The buttons call functions handed to the constructors, and
 * their texts are set by retranslate(). The pull gesture filters the viewport's events, turns
 * wheel and drag into one pull distance, and passes through setPull(), release() and run(). The
 * banner holder keeps a picture of the outgoing banner and fades it out above the new one.
 */
#include "features/home/home_widgets.h"

#include "async/guard.h"
#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace tavro::home {

// ---- IconGlyph ----

IconGlyph::IconGlyph(ui::Icon icon, int px, QRgb color, QWidget *parent)
    : QWidget(parent), icon_(icon), color_(color) {
  setFixedSize(px, px);
  // Clicks on the glyph go to the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconGlyph::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  ui::paintIcon(painter, icon_, rect(), ui::argb(color_));
}

// ---- StatusStrip ----

StatusStrip::StatusStrip(std::function<void()> retry, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statusStrip"));
  auto *row = new QHBoxLayout(this);
  row->setSpacing(10);
  row->addWidget(new IconGlyph(ui::Icon::CloudOff, 20, ui::palette::textSecondary, this));
  label_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 2, this);
  label_->setColor(ui::argb(ui::palette::textSecondary));
  row->addWidget(label_, 1);
  retry_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), std::nullopt, this);
  retry_->setObjectName(QStringLiteral("statusRetry"));
  row->addWidget(retry_);
  connect(retry_, &ui::TvControl::activated, this, [retry = std::move(retry)] {
    // Calling an empty std::function throws, so a strip built without a callback has a button that
    // does nothing.
    if (retry) retry();
  });
}

void StatusStrip::setText(const QString &text) {
  label_->setText(text);
  // The side margin is looked up here and not in the constructor, so a changed page margin takes
  // effect with the next text.
  const int side = int(ui::PvSpace::pageOf(this));
  layout()->setContentsMargins(side, 4, side, 4);
}

QString StatusStrip::text() const { return label_->text(); }

// The constructor leaves the button without a label, so the owner has to call this once the strip
// sits inside a localization scope.
void StatusStrip::retranslate() {
  if (LocalizationScope::find(this)) retry_->setText(L10nX::t(this).retry());
}

// ---- EmptyBoard ----

EmptyBoard::EmptyBoard(std::function<void()> retry, std::function<void()> restore, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("emptyBoard"));
  auto *column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(new IconGlyph(ui::Icon::CloudOff, 56, ui::palette::textTertiary, this), 0, Qt::AlignHCenter);
  heading_ = new ui::StyledLabel(QString(), ui::TextRole::HeadlineMedium, 2, this);
  heading_->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading_);
  body_ = new ui::StyledLabel(QString(), ui::TextRole::BodyLarge, 0, this);
  body_->setAlignment(Qt::AlignHCenter);
  body_->setColor(ui::argb(ui::palette::textSecondary));
  body_->setMaximumWidth(520);
  // Centred by stretches, not by alignment: an aligned item gets the height its
  // text needs at the column's full width and loses its wrapped lines.
  auto *bodyRow = new QHBoxLayout;
  bodyRow->addStretch(1);
  // The weight of 100 gives the text nearly the whole row until it reaches its 520 maximum; the
  // two stretches then share the rest. In a row 1000 wide that leaves about 240 on each side.
  bodyRow->addWidget(body_, 100);
  bodyRow->addStretch(1);
  column->addLayout(bodyRow);
  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  restore_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, this);
  restore_->setObjectName(QStringLiteral("restoreDefaults"));
  retry_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, this);
  retry_->setObjectName(QStringLiteral("emptyRetry"));
  buttons->addWidget(restore_);
  buttons->addWidget(retry_);
  buttons->addStretch(1);
  column->addSpacing(8);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(restore_, &ui::TvControl::activated, this, [restore = std::move(restore)] {
    if (restore) restore();
  });
  connect(retry_, &ui::TvControl::activated, this, [retry = std::move(retry)] {
    if (retry) retry();
  });
  // Has an effect only if the parent is already inside a localization scope; otherwise the texts
  // arrive with the ParentChange event.
  retranslate();
}

void EmptyBoard::retranslate() {
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  heading_->setText(t.nothingToShow());
  body_->setText(t.emptyBoardBody());
  restore_->setText(t.restoreDefaults());
  retry_->setText(t.retry());
  restore_->updateGeometry();
  retry_->updateGeometry();
}

void EmptyBoard::changeEvent(QEvent *event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
  QWidget::changeEvent(event);
}

// ---- PullToRefresh ----

namespace {

// The disc that follows the pull at the top of the view.
class PullDisc : public QWidget {
 public:
  explicit PullDisc(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(40, 40);
    hide();
  }
  // Runs from 0 to 1 and is written by PullToRefresh::setPull(); at 1 the icon takes the accent
  // colour.
  qreal progress = 0;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::argb(ui::palette::raised));
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    painter.save();
    painter.translate(rect().center() + QPointF(0.5, 0.5));
    // The painter turns about its origin, hence the shift to the middle and back. Half a pull
    // turns the icon by 135 degrees, a full one by 270.
    painter.rotate(progress * 270);
    painter.translate(-(rect().center() + QPointF(0.5, 0.5)));
    ui::paintIcon(painter, ui::Icon::Refresh, QRectF(rect()).adjusted(9, 9, -9, -9),
                  ui::argb(progress >= 1 ? ui::palette::accent : ui::palette::textSecondary));
    painter.restore();
  }
};

}  // namespace

PullToRefresh::PullToRefresh(ui::ScrollView *view, std::function<Future<void>()> action)
    : QObject(view), view_(view), action_(std::move(action)), disc_(new PullDisc(view)) {
  view->viewport()->installEventFilter(this);
}

void PullToRefresh::setPull(qreal pull) {
  pull_ = std::max<qreal>(0, pull);
  // The cast holds because the constructor puts a PullDisc into disc_.
  auto *disc = static_cast<PullDisc *>(disc_);
  disc->progress = refreshing_ ? 1 : std::min<qreal>(1, pull_ / kTrigger);
  const bool shown = refreshing_ || pull_ > 0;
  if (shown && view_) {
    // The disc is 40 high and slides in from above: a pull just begun puts it near -24, half the
    // trigger distance at 4, the full distance or more at 32. During a refresh it rests at 16.
    const int y = refreshing_ ? 16 : int(std::min<qreal>(pull_, kTrigger) / kTrigger * 56) - 24;
    disc->move((view_->width() - disc->width()) / 2, y);
    disc->raise();
  }
  disc->setVisible(shown);
  disc->update();
}

void PullToRefresh::wheelUp(qreal dy) {
  if (refreshing_ || !view_ || view_->offset() > 0) return;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // A pause in the wheel starts a new pull.
  if (now - lastWheelMs_ > 400) pull_ = 0;
  lastWheelMs_ = now;
  setPull(pull_ + dy);
  // A wheel has no button to let go of, so reaching the trigger distance starts the refresh by
  // itself.
  if (pull_ >= kTrigger) release();
}

// Ends a pull: at or past the trigger distance it starts a refresh, below it the disc goes away.
// While a refresh is running, setPull(0) clears the distance but keeps the disc on show.
void PullToRefresh::release() {
  if (pull_ >= kTrigger && !refreshing_) {
    run();
  } else {
    setPull(0);
  }
}

// Does not look at refreshing_ itself; release() makes that check before calling. A missing action
// counts as finished at once, and refreshed() is emitted after a failed action too.
Future<void> PullToRefresh::run() {
  const Guard alive = guardOf(this);
  refreshing_ = true;
  setPull(kTrigger);
  try {
    co_await alive(action_ ? action_() : Future<void>::ready());
  } catch (...) {
    // The refresh reports its own failures; the disc only follows it.
  }
  // Must be cleared before setPull(0), which would otherwise keep the disc visible.
  refreshing_ = false;
  setPull(0);
  emit refreshed();
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event) {
  if (!view_ || watched != view_->viewport()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Wheel: {
      auto *wheel = static_cast<QWheelEvent *>(event);
      // Pixel deltas are used as they come. Without them a standard wheel notch, an angle of 120,
      // counts as 40, and a half notch as 20.
      const qreal up = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 120.0 * 40 : wheel->pixelDelta().y();
      if (up > 0 && view_->offset() <= 0) {
        wheelUp(up);
        // Consumed, so the view does not also handle an upward wheel at its top.
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      // A drag counts as a pull only if the left button went down with the view at its top and no
      // refresh running.
      pressed_ = mouse->button() == Qt::LeftButton && view_->offset() <= 0 && !refreshing_;
      pressY_ = mouse->position().y();
      break;
    }
    case QEvent::MouseMove:
      if (pressed_) {
        const qreal dy = static_cast<QMouseEvent *>(event)->position().y() - pressY_;
        // The disc lags behind the pointer: a drag of 100 makes a pull of 60. The event still
        // travels on to the view.
        if (view_->offset() <= 0 && dy > 0) setPull(dy * 0.6);
      }
      break;
    case QEvent::MouseButtonRelease:
      if (pressed_) {
        pressed_ = false;
        release();
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// ---- HeroSwitcher ----

class HeroCover : public QWidget {
 public:
  explicit HeroCover(HeroSwitcher *owner) : QWidget(owner), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    // Both the picture and its opacity belong to the switcher, which calls update() here for each
    // animation step.
    painter.setOpacity(owner_->outgoingOpacity_);
    painter.drawPixmap(0, 0, owner_->outgoing_);
  }

 private:
  HeroSwitcher *owner_;
};

HeroSwitcher::HeroSwitcher(QWidget *parent)
    : QWidget(parent), cover_(new HeroCover(this)), fade_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("heroSwitcher"));
  fade_->setDuration(kFadeMs);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  // The curve starts slowly, so the old banner lingers: halfway through the time its opacity is
  // still 0.875.
  fade_->setEasingCurve(QEasingCurve::InCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    outgoingOpacity_ = value.toReal();
    cover_->update();
  });
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    cover_->hide();
    // Frees the picture and also tells the next show() that nothing is left to fade, since it
    // tests outgoing_ for null.
    outgoing_ = QPixmap();
  });
}

// Takes ownership of the banner and schedules the previous one for deletion, so the banner already
// on show must not be passed again. Null leaves the switcher empty.
void HeroSwitcher::show(QWidget *banner, bool fade) {
  fade_->stop();
  if (current_) {
    if (fade && isVisible() && current_->width() > 0) {
      // Has to be taken while the old banner is still visible and laid out, before hide() below.
      outgoing_ = current_->grab();
      outgoingOpacity_ = 1;
    }
    current_->hide();
    current_->deleteLater();
  }
  current_ = banner;
  if (banner) {
    banner->setParent(this);
    banner->setGeometry(rect());
    // Needed because setParent() hides a widget.
    banner->show();
  }
  updateGeometry();
  if (!outgoing_.isNull()) {
    cover_->setGeometry(rect());
    cover_->show();
    // The new banner was just added on top of its siblings, so the cover must be lifted above it
    // to be seen.
    cover_->raise();
    fade_->start();
  } else {
    cover_->hide();
  }
}

bool HeroSwitcher::fading() const { return fade_->state() == QAbstractAnimation::Running; }

QSize HeroSwitcher::sizeHint() const { return current_ ? current_->sizeHint() : QSize(0, 60); }

bool HeroSwitcher::hasHeightForWidth() const { return current_ && current_->hasHeightForWidth(); }

int HeroSwitcher::heightForWidth(int width) const {
  return current_ ? current_->heightForWidth(width) : 60;
}

// The banner is placed by hand and not by a layout, so a change of its size hint arrives here as a
// LayoutRequest and has to be passed up to the layout around the switcher.
bool HeroSwitcher::event(QEvent *event) {
  // The banner's size wishes (compact or wide) are ours.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

void HeroSwitcher::resizeEvent(QResizeEvent *event) {
  if (current_) current_->setGeometry(rect());
  cover_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

}  // namespace tavro::home
