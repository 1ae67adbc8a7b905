/*
 * Paints a loading row and keeps its spinner moving only while it may be seen. The constructor
 * decides once whether the row is still; a still row gets no animation object, and a null spin_ is
 * what the painting and start/stop code test. Show, hide and, in the sliver form, move, resize and
 * scroll all end in updateRunning(), which asks the virtual mayRun() and matches the animation to
 * the answer. The text comes from the localizations in scope, so it can stay empty until the row
 * is placed under one.
 */
#include "ui/widgets/skeleton_loading.h"

#include "l10n/l10n.h"
#include "services/settings_service.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/space.h"
#include "ui/theme/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <cmath>

namespace tavro::ui {

namespace {

// While set, this replaces the platform's answer for the whole process. An indicator asks only in
// its constructor, so a later change leaves existing rows as they are.
std::optional<bool> platformAnswer;

constexpr int kGap = 12;
constexpr int kVertical = 20;

// A status node: screen readers announce its label when it appears or changes.
class IndicatorAccessible : public QAccessibleWidget {
 public:
  explicit IndicatorAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::StatusBar) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<BrowseLoadingIndicator *>(widget())->text();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface *child(int) const override { return nullptr; }
};

// The cast also matches the sliver form. Null for other objects lets Qt go on to its other
// accessibility factories.
QAccessibleInterface *indicatorFactory(const QString &, QObject *object) {
  if (auto *indicator = qobject_cast<BrowseLoadingIndicator *>(object)) return new IndicatorAccessible(indicator);
  return nullptr;
}

void installFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(indicatorFactory);
    return true;
  }();
  (void)installed;
}

const TextStyle &textStyle() { return TavroTheme::current().text(TextRole::BodyMedium); }

}  // namespace

bool platformDisablesAnimations() {
  if (platformAnswer) return *platformAnswer;
#ifdef Q_OS_WIN
  BOOL animate = TRUE;
  // A failed call falls through to false, so animations stay on when the setting can't be read.
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) return !animate;
#endif
  return false;
}

void setPlatformDisablesAnimationsForTesting(std::optional<bool> answer) { platformAnswer = answer; }

BrowseLoadingIndicator::BrowseLoadingIndicator(bool more, QWidget *parent)
    : QWidget(parent), more_(more), still_(SettingsService::reduceEffects || platformDisablesAnimations()) {
  // Registered before refreshText(), which may already send an accessibility event for this
  // widget.
  installFactory();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (!still_) {
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(1.0);
    spin_->setDuration(kCycleMs);
    // -1 loops until stop(). Nothing starts here; the first show does that through
    // updateRunning().
    spin_->setLoopCount(-1);
    // Only the spinner's square repaints.
    connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(spinnerRect().toAlignedRect()); });
  }
  refreshText();
}

QString BrowseLoadingIndicator::text() const { return text_; }

void BrowseLoadingIndicator::refreshText() {
  // Without a scope there is nothing to translate with, so the old text stays; reparenting and
  // showing try again.
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = AppLocalizations::of(this);
  const QString text = more_ ? t.browseLoadingMore() : t.browseLoading();
  // Unchanged text stops here, so repeated shows cause no relayout and no further name change
  // event.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // The text's width is part of sizeHint(), so the layout has to ask again.
  updateGeometry();
  update();
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

bool BrowseLoadingIndicator::isSpinning() const { return spin_ && spin_->state() == QAbstractAnimation::Running; }

qreal BrowseLoadingIndicator::spinValue() const { return isSpinning() ? spin_->currentValue().toReal() : 0; }

// Acts only when the wanted and actual states differ, so any event handler may call it freely. A
// restart begins the cycle at 0 again.
void BrowseLoadingIndicator::updateRunning() {
  if (!spin_) return;
  const bool run = mayRun();
  if (run && spin_->state() != QAbstractAnimation::Running) {
    spin_->start();
  } else if (!run && spin_->state() == QAbstractAnimation::Running) {
    spin_->stop();
  }
}

QSize BrowseLoadingIndicator::sizeHint() const {
  const qreal page = PvSpace::pageOf(this);
  const qreal textWidth = QFontMetricsF(textStyle().font).horizontalAdvance(text_);
  const qreal rowHeight = std::max<qreal>(kSpinner, textStyle().linePitch());
  return QSize(qCeil(2 * page + kSpinner + kGap + textWidth), qCeil(2 * kVertical + rowHeight));
}

// Zero width lets a layout squeeze the row below its text's width, while the height stays fixed.
QSize BrowseLoadingIndicator::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

// Centres spinner, gap and text as one group. With a width of 400 and text 90 wide, the group is
// 18 + 12 + 90 = 120 and starts at 140.
QRectF BrowseLoadingIndicator::spinnerRect() const {
  const qreal textWidth = QFontMetricsF(textStyle().font).horizontalAdvance(text_);
  const qreal rowWidth = kSpinner + kGap + textWidth;
  const qreal left = (width() - rowWidth) / 2;
  return QRectF(left, (height() - kSpinner) / 2.0, kSpinner, kSpinner);
}

void BrowseLoadingIndicator::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF spinner = spinnerRect();
  QPen pen(argb(kGold), kStroke);
  pen.setCapStyle(Qt::SquareCap);
  painter.setPen(pen);
  // The pen is centred on its path, so moving the path in by half the stroke keeps the ring inside
  // the square that the animation repaints.
  const QRectF arc = spinner.adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
  if (!spin_) {
    // Still: three quarters of the circle from the top, clockwise.
    painter.drawArc(arc, 90 * 16, -270 * 16);
  } else {
    // The arc grows and shrinks while the whole turns.
    const qreal v = spin_->currentValue().toReal();
    // Goes from 0 to 1 at mid-cycle and back to 0, so the sweep runs 20, 270, 20 degrees and the
    // loop joins without a jump.
    const qreal grow = 0.5 - 0.5 * std::cos(2 * M_PI * v);
    const qreal sweep = 20 + 250 * grow;
    // At v = 0 this is 90 degrees (the top), at 0.5 it is -450 (the bottom), and at 1 it is -630,
    // the top again.
    const qreal start = 90 - 720 * v - 180 * grow;
    // Qt takes angles in sixteenths of a degree, and a negative span runs clockwise.
    painter.drawArc(arc, qRound(start * 16), qRound(-sweep * 16));
  }
  const TextStyle &style = textStyle();
  painter.setFont(style.font);
  painter.setPen(style.color);
  const QRectF textBox(spinner.right() + kGap, 0, width() - spinner.right() - kGap, height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text_);
}

bool BrowseLoadingIndicator::event(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) refreshText();
  if (event->type() == QEvent::ParentChange) refreshText();
  return QWidget::event(event);
}

void BrowseLoadingIndicator::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  refreshText();
  updateRunning();
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void BrowseLoadingIndicator::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  updateRunning();
}

// ---------------------------------------------------------------- sliver form

SliverBrowseLoadingIndicator::SliverBrowseLoadingIndicator(bool more, QWidget *parent)
    : BrowseLoadingIndicator(more, parent) {}

// Runs at each show, since the row may have moved to another page. An unchanged view keeps its
// connection, so connections don't pile up.
void SliverBrowseLoadingIndicator::watchView() {
  ScrollView *view = ScrollView::enclosing(this);
  if (view == view_) return;
  disconnect(scrolled_);
  view_ = view;
  if (view_) scrolled_ = connect(view_, &ScrollView::scrolled, this, [this] { updateRunning(); });
}

bool SliverBrowseLoadingIndicator::isInViewport() const {
  if (!isVisible()) return false;
  if (!view_) return true;
  QWidget *viewport = view_->viewport();
  const QRect mine(mapTo(viewport, QPoint(0, 0)), size());
  // One visible pixel row is enough: a row 60 high at y = -59 still counts, at y = -60 it doesn't.
  return mine.intersects(viewport->rect());
}

bool SliverBrowseLoadingIndicator::mayRun() const { return isInViewport(); }

void SliverBrowseLoadingIndicator::showEvent(QShowEvent *event) {
  // Must come before the base handler, which asks mayRun() and so reads view_.
  watchView();
  BrowseLoadingIndicator::showEvent(event);
}

void SliverBrowseLoadingIndicator::moveEvent(QMoveEvent *event) {
  BrowseLoadingIndicator::moveEvent(event);
  // A layout change can carry the row into or out of the viewport without any scrolling.
  updateRunning();
}

void SliverBrowseLoadingIndicator::resizeEvent(QResizeEvent *event) {
  BrowseLoadingIndicator::resizeEvent(event);
  updateRunning();
}

}  // namespace tavro::ui
