/*
 * Draws and lays out the small widgets of the search page and holds no search logic. The owner
 * pushes state in through setters, and user actions come back out as signals that carry the query.
 * The field frame repaints when its event filter sees the field's focus change, while the busy
 * mark ties its animation to its own visibility. The empty state has two faces, a loading
 * indicator and a text column, and setFlags chooses between them before it refreshes the texts.
 */
#include "features/search/search_widgets.h"

#include "l10n/l10n.h"
#include "services/settings_service.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/skeleton_loading.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace tavro::search {

namespace {

constexpr QRgb kFieldFill = 0xFF161B26;
// Colours are 0xAARRGGBB, so this is white at alpha 0x14, 20 of 255 or about 8%.
constexpr QRgb kFieldBorder = 0x14FFFFFF;

}  // namespace

// ---- field frame ----

SearchFieldFrame::SearchFieldFrame(QWidget *content, QLineEdit *field, QWidget *trailing, QWidget *parent)
    : QWidget(parent), field_(field) {
  setObjectName(QStringLiteral("searchFieldFrame"));
  setFixedHeight(kHeight);
  auto *row = new QHBoxLayout(this);
  // The left margin leaves room for the icon that paintEvent draws itself: it spans x 18 to 42, so
  // a slot of 52 keeps a gap of 10 before the content.
  row->setContentsMargins(kIconSlot, 0, 10, 0);
  row->setSpacing(8);
  row->addWidget(content, 1);
  row->addWidget(trailing, 0, Qt::AlignVCenter);
  field->installEventFilter(this);
}

bool SearchFieldFrame::eventFilter(QObject *watched, QEvent *event) {
  // Watches without consuming: the event goes on to the field, and update() just queues a repaint
  // that reads the focus state afresh.
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

void SearchFieldFrame::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The QPointer turns null if the field is destroyed before the frame, which then paints as
  // unfocused.
  const bool focused = field_ && field_->hasFocus();
  const qreal border = focused ? 2 : 1;
  // A pen is centred on its path, so the box shrinks by half the pen's width, 1 when focused and
  // 0.5 otherwise, to keep the whole stroke inside the widget.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setBrush(ui::argb(kFieldFill));
  painter.setPen(QPen(ui::argb(focused ? ui::palette::accent : kFieldBorder), border));
  painter.drawRoundedRect(box, 14, 14);
  const QRectF icon(18, (height() - 24) / 2.0, 24, 24);
  ui::paintIcon(painter, ui::Icon::Search, icon, 24,
                ui::argb(focused ? ui::palette::accent : ui::palette::textSecondary));
}

// ---- busy mark ----

SearchBusyMark::SearchBusyMark(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("searchBusy"));
  setFixedSize(kSide, kSide);
  setFocusPolicy(Qt::NoFocus);
  spin_ = new QVariantAnimation(this);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(ui::BrowseLoadingIndicator::kCycleMs);
  // Loops until stopped; 0 and 360 are the same angle, so the wrap does not show.
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    angle_ = value.toReal();
    update();
  });
}

bool SearchBusyMark::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

void SearchBusyMark::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The setting is read at show time, so a change made while the mark is visible counts from its
  // next show. If the animation is not started, the arc is still drawn, at rest.
  if (!SettingsService::reduceEffects && !ui::platformDisablesAnimations()) spin_->start();
}

void SearchBusyMark::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  // Stopping here keeps a hidden mark from ticking and asking for repaints.
  spin_->stop();
}

void SearchBusyMark::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(ui::argb(ui::palette::accent), 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The angle is negated below so that a growing value turns the arc clockwise: at 90 it starts at
  // -1440 sixteenths, six o'clock, and covers three quarters of the circle.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  // Qt counts angles in sixteenths of a degree, anticlockwise.
  painter.drawArc(box, int(-angle_ * 16), 270 * 16);
}

// ---- recent chip ----

RecentChip::RecentChip(const QString &query, QWidget *parent) : QWidget(parent), query_(query) {
  // The query is part of the name, so one chip can be looked up among its siblings, whose inner
  // controls share the same names.
  setObjectName(QStringLiteral("recent:") + query);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  chip_ = new ui::TvChip(query, this);
  chip_->setObjectName(QStringLiteral("recentChip"));
  delete_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, this);
  delete_->setObjectName(QStringLiteral("recentDelete"));
  row->addWidget(chip_);
  row->addWidget(delete_);
  connect(chip_, &ui::TvControl::activated, this, [this] { emit chosen(query_); });
  connect(delete_, &ui::TvControl::activated, this, [this] { emit forgotten(query_); });
}

void RecentChip::setDeleteTooltip(const QString &text) {
  delete_->setToolTip(text);
  // The button has an icon and an empty label, so this text also serves as its name for screen
  // readers.
  delete_->setAccessibleName(text);
}

// ---- empty state ----

// The state's large icon.
class Glyph : public QWidget {
 public:
  explicit Glyph(QWidget *parent) : QWidget(parent) { setFixedSize(56, 56); }
  void setIcon(ui::Icon icon) {
    icon_ = icon;
    update();
  }
  ui::Icon icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    ui::paintIcon(painter, icon_, QRectF(rect()), 56, ui::argb(ui::palette::textTertiary));
  }

 private:
  ui::Icon icon_ = ui::Icon::AutoAwesome;
};

SearchEmptyState::SearchEmptyState(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("searchEmptyState"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 32, 24, 32);
  layout->setSpacing(0);
  indicator_ = new ui::BrowseLoadingIndicator(false, this);
  indicator_->setObjectName(QStringLiteral("loadingTitles"));
  layout->addWidget(indicator_, 0, Qt::AlignHCenter | Qt::AlignTop);

  column_ = new QWidget(this);
  auto *column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  icon_ = new Glyph(column_);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  column->addSpacing(6);
  heading_ = new ui::StyledLabel(QString(), ui::TextRole::TitleLarge, 0, column_);
  heading_->setObjectName(QStringLiteral("searchEmptyHeading"));
  heading_->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading_);
  body_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, column_);
  body_->setObjectName(QStringLiteral("searchEmptyBody"));
  body_->setAlignment(Qt::AlignHCenter);
  body_->setColor(ui::argb(ui::palette::textSecondary));
  column->addWidget(body_);
  // Spare height is split 1 to 2 around the column, so with 300 left over it sits 100 down. With
  // the column hidden the stretches keep the indicator at the top.
  layout->addStretch(1);
  layout->addWidget(column_);
  layout->addStretch(2);
  // Comes last because it touches the indicator, the column, the icon and both labels, which must
  // exist by now.
  setFlags(false, false);
}

void SearchEmptyState::setFlags(bool noResults, bool loading) {
  noResults_ = noResults;
  loading_ = loading;
  indicator_->setVisible(loading);
  // Loading wins over noResults: with both set the indicator shows, and the column is prepared
  // while hidden.
  column_->setVisible(!loading);
  icon_->setIcon(noResults ? ui::Icon::SearchOff : ui::Icon::AutoAwesome);
  retranslate();
}

void SearchEmptyState::retranslate() {
  // Reads the stored flag, so it can also be called alone after a language change; the icon does
  // not depend on the language.
  const AppLocalizations &t = L10nX::t(this);
  heading_->setText(noResults_ ? t.searchNoResults() : t.searchEmptyTitle());
  body_->setText(noResults_ ? t.searchTryDifferent() : t.searchEmptyBody());
}

}  // namespace tavro::search
