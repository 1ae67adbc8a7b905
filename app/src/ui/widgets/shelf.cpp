/*
 * Lays caller-built widgets out in a horizontal scrolling row under a painted title, with an
 * optional closing card and a menu button. The shelf holds the state; its header and strip keep a
 * back pointer and read config_, page_ and compact_ when they paint or place. Item changes run
 * through rebuild, which refills entries_, and then syncSeeAll, which settles the last entry,
 * places the strip and has the scroll view measure it again. Size and parent changes run through
 * relayout. Scroll signals and filtered hover events meet in updateChevrons, so the arrows depend
 * on edges, hover and window class together.
 */
#include "ui/widgets/shelf.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "l10n/l10n.h"
#include "services/settings_service.h"
#include "ui/theme/alpha.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/options_sheet.h"
#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/space.h"
#include "ui/theme/theme.h"
#include "ui/widgets/poster_card.h"

#include <cmath>

namespace tavro::ui {

namespace {

constexpr qreal cardRadius = 12;
constexpr int arrowSize = 30;
constexpr int arrowGap = 10;
constexpr int moreIcon = 18;
constexpr int menuWidth = 240;

// The popup of the "more" button: a small panel under the button, inside a
// full-window modal entry whose clear barrier closes it.
class ShelfMenu : public QWidget {
 public:
  ShelfMenu(const QPoint &anchorGlobal, const QString &hideLabel) : anchor_(anchorGlobal) {
    panel_ = new Panel(this);
    auto *layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(6, 6, 6, 6);
    row_ = new OptionRow(OptionRowSpec{hideLabel, Icon::VisibilityOff});
    row_->setFixedHeight(RowShelf::menuRowHeight);
    layout->addWidget(row_);
    // The extra 12 px are the layout's margins of 6 above and below, so the 48 px row gives a 60
    // px panel.
    panel_->resize(menuWidth, RowShelf::menuRowHeight + 12);
  }
  OptionRow *row() const { return row_; }
  // The whole layer: the entry centres its content, so filling it places the panel freely.
  QSize sizeHint() const override { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }

 protected:
  // Placement depends on the layer's size and on its position on screen, so it is repeated on show
  // as well as on resize.
  void resizeEvent(QResizeEvent *) override { place(); }
  void showEvent(QShowEvent *) override { place(); }

 private:
  class Panel : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent *) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      // The half-pixel inset centres the 1 px outline on whole pixels and keeps it from being cut
      // at the widget's edge.
      shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
      painter.fillPath(shape, argb(palette::canvas));
      painter.setPen(QPen(argb(palette::hairline), 1));
      painter.drawPath(shape);
    }
  };

  void place() {
    // Right edge under the button's right edge, kept inside the window.
    QPoint at = mapFromGlobal(anchor_) - QPoint(panel_->width(), 0);
    // In a 1280 px window the 240 px panel may start between 8 and 1032; an anchor at 100 would
    // give -140 and is moved to 8. The inner qMax keeps the upper bound from dropping below the
    // lower one in a window too small for the panel.
    at.setX(qBound(8, at.x(), qMax(8, width() - panel_->width() - 8)));
    at.setY(qBound(8, at.y(), qMax(8, height() - panel_->height() - 8)));
    panel_->move(at);
  }

  // Global position of the panel's top right corner: the button's right edge, 4 px below its
  // bottom. It is mapped afresh at each placement.
  QPoint anchor_;
  QWidget *panel_;
  OptionRow *row_;
};

}  // namespace

// ---------------------------------------------------------------- see-all card

SeeAllCard::SeeAllCard(qreal width, qreal height, std::function<void()> onTap, QWidget *parent)
    : TvControl(parent), onTap_(std::move(onTap)) {
  setFixedSize(qCeil(width), qCeil(height));
  setFont(TavroTheme::current().text(TextRole::LabelLarge).font);
  // The handler reads onTap_ when the card is activated, so setOnTap can swap the action without
  // reconnecting.
  connect(this, &TvControl::activated, this, [this] {
    if (onTap_) {
      onTap_();
    }
  });
}

void SeeAllCard::focusInEvent(QFocusEvent *event) {
  TvControl::focusInEvent(event);
  // Only focus that shows the ring scrolls the row; focus without a ring leaves the list where it
  // is.
  if (showsFocusRing()) {
    scrollIntoView(this, 0.5, RowShelf::revealMs, curves::easeOutCubic());
  }
}

void SeeAllCard::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
  // The stronger of the two levels wins, so hover 0.3 with focus 0.8 lights the card at 0.8 and
  // the two never add up past full.
  const qreal lit = qMax(hoverLevel(), focused);
  QPainterPath shape;
  shape.addRoundedRect(box, cardRadius, cardRadius);
  painter.fillPath(shape, mixColours(0x0AFFFFFF, 0x17FFFFFF, lit));
  paintRipple(painter, shape, QColor::fromRgba(0x1AFFFFFF));
  paintRing(painter, box, cardRadius, 1, argb(palette::hairline));
  if (focused > 0) {
    QColor ring = argb(focusBorder);
    ring.setAlphaF(focused);
    paintRing(painter, box, cardRadius, 2, ring);
  }
  const QColor ink = mixColours(idleInk, activeInk, lit);
  // Without a localization scope above the card the label stays empty and only the arrow is
  // visible.
  const QString label = LocalizationScope::find(this) ? AppLocalizations::of(this).seeAll() : QString();
  const QFontMetricsF metrics(font());
  // Arrow, gap and one text line are centred as a block: with 20 px text the block is 60, so in a
  // 228 px card it starts at 84 and the text at 124.
  const qreal total = arrowSize + arrowGap + metrics.height();
  const qreal top = (box.height() - total) / 2;
  paintIcon(painter, Icon::ArrowForward, QRectF(0, top, box.width(), arrowSize), arrowSize, ink);
  painter.setFont(font());
  painter.setPen(ink);
  const QRectF textBox(8, top + arrowSize + arrowGap, box.width() - 16, metrics.height());
  painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop,
                   metrics.elidedText(label, Qt::ElideRight, textBox.width()));
}

// ---------------------------------------------------------------- more button

ShelfMoreButton::ShelfMoreButton(QWidget *parent) : TvControl(parent), fade_(new QVariantAnimation(this)) {
  setFixedSize(side, side);
  setToolTip(QString());
  fade_->setDuration(stateMs);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    opacity_ = value.toReal();
    update();
  });
}

void ShelfMoreButton::setShown(bool shown) {
  const qreal target = shown ? shownOpacity : 0.0;
  // The animation's end value doubles as the memory of the last request. Repeating it returns here
  // and leaves a running fade alone; the first call finds no end value and goes on.
  if (fade_->endValue().isValid() && fade_->endValue().toReal() == target) {
    return;
  }
  fade_->stop();
  if (SettingsService::reduceEffects) {
    opacity_ = target;
    // Recorded although no animation runs, because the check at the top compares against it next
    // time.
    fade_->setEndValue(target);
    update();
    return;
  }
  // Starting from the current opacity lets a reversal in mid-fade continue without a jump, for
  // example from 0.35 back down to 0.
  fade_->setStartValue(opacity_);
  fade_->setEndValue(target);
  fade_->start();
}

void ShelfMoreButton::paintEvent(QPaintEvent *) {
  // A keyboard user who reaches the button sees it.
  const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
  // Focus can lift the button above its hover level: unhovered but fully focused it is painted at
  // 1, while hovered at 0.7 with focus at 0.4 it stays at 0.7.
  const qreal opacity = qMax(opacity_, focused);
  if (opacity <= 0) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addEllipse(box);
  if (hoverLevel() > 0) {
    QColor fill = argb(0x1FFFFFFF);
    fill.setAlphaF(fill.alphaF() * hoverLevel());
    painter.fillPath(shape, fill);
  }
  paintRipple(painter, shape, QColor::fromRgba(0x1AFFFFFF));
  paintIcon(painter, Icon::MoreVert, box, moreIcon, argb(palette::textPrimary));
  if (focused > 0) {
    QColor ring = argb(TavroTheme::outlinedRing.color);
    ring.setAlphaF(focused);
    paintRing(painter, box, box.height() / 2, TavroTheme::outlinedRing.width, ring);
  }
}

// ---------------------------------------------------------------- header

class RowShelf::Header : public QWidget {
 public:
  explicit Header(RowShelf *shelf) : QWidget(shelf), shelf_(shelf) { setAttribute(Qt::WA_Hover); }

 protected:
  void paintEvent(QPaintEvent *) override {
    const RowShelfConfig &config = shelf_->config_;
    const bool compact = shelf_->compact_;
    const qreal page = shelf_->page_;
    const TavroTheme &theme = TavroTheme::current();
    const TextStyle &titleStyle = theme.text(compact ? TextRole::TitleLarge : TextRole::HeadlineMedium);
    const TextStyle &trailingStyle = theme.text(TextRole::LabelMedium);
    const bool trailing = config.trailing && !config.trailing->isEmpty() && !compact;
    const QFontMetricsF titleMetrics(titleStyle.font);
    const QFontMetricsF trailingMetrics(trailingStyle.font);
    qreal right = width() - page;
    // The button counts as visible even while its opacity is 0, so its room is reserved all along
    // and the title does not shift when the header is hovered.
    if (shelf_->more_->isVisible()) {
      right = shelf_->more_->x() - 8;
    }
    const qreal available = qMax<qreal>(0, right - page);
    qreal trailingWidth = trailing ? trailingMetrics.horizontalAdvance(*config.trailing) : 0;
    // The trailing note claims its full width first and the title is shortened to fit. With 600 px
    // available and a 120 px note, a 700 px title gets 600 - 10 - 120 = 470.
    const qreal titleWidth =
        qMin(titleMetrics.horizontalAdvance(config.title), qMax<qreal>(0, available - (trailing ? trailingGap + trailingWidth : 0)));
    // Centres the span from ascent to descent: height 32, ascent 22 and descent 6 put the baseline
    // at 24, so the text runs from 2 to 30. The note shares this baseline despite its smaller
    // style.
    const qreal baseline = std::round((height() + titleMetrics.ascent() - titleMetrics.descent()) / 2);
    QPainter painter(this);
    painter.setFont(titleStyle.font);
    painter.setPen(titleStyle.color);
    // The extra half pixel keeps a title that fits exactly from being elided through rounding.
    const QString title = titleMetrics.elidedText(config.title, Qt::ElideRight, titleWidth + 0.5);
    painter.drawText(QPointF(page, baseline), title);
    if (trailing) {
      // Measured from the title as drawn, since eliding can leave it narrower than the width it
      // was granted.
      const qreal left = page + titleMetrics.horizontalAdvance(title) + trailingGap;
      trailingWidth = qMax<qreal>(0, right - left);
      painter.setFont(trailingStyle.font);
      painter.setPen(trailingStyle.color);
      painter.drawText(QPointF(left, baseline),
                       trailingMetrics.elidedText(*config.trailing, Qt::ElideRight, trailingWidth + 0.5));
    }
  }

 private:
  RowShelf *shelf_;
};

// ---------------------------------------------------------------- strip

// The list's content: every entry placed by hand in its slot.
class RowShelf::Strip : public QWidget {
 public:
  explicit Strip(RowShelf *shelf) : QWidget(shelf), shelf_(shelf) {
    // Opaque, so moving it is a blit.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, argb(palette::background));
    setPalette(pal);
  }
  QSize sizeHint() const override {
    const RowShelfConfig &config = shelf_->config_;
    const int n = shelf_->entryCount();
    // There is one gap fewer than there are entries: six 152 px items take 912 + 80 = 992, and 16
    // px page margins make the strip 1024 wide. An empty shelf keeps just the margins.
    const qreal items = n > 0 ? n * config.itemWidth + (n - 1) * itemGap : 0;
    return QSize(qCeil(2 * shelf_->page_ + items), qCeil(config.height) + rowTop);
  }
  void place() {
    for (int i = 0; i < shelf_->entryCount(); ++i) {
      QWidget *item = shelf_->entries_[static_cast<std::size_t>(i)];
      // Null means the builder left the slot empty or the widget has since been deleted. The
      // others stay put, because a position follows from the index alone.
      if (item == nullptr) {
        continue;
      }
      const QPoint at(qRound(shelf_->slotLeft(i)), rowTop);
      // A short shelf shrinks its posters, never cuts the cards' text.
      if (auto *card = qobject_cast<PosterCard *>(item)) {
        card->fitHeight(shelf_->config_.height);
        card->placeInSlot(at);  // its glow reaches past the slot
      } else if (auto *watch = qobject_cast<WatchStatePoster *>(item);
                 watch && qobject_cast<PosterCard *>(watch->current())) {
        // The card fills its holder, whose glow margin reaches past the slot alike.
        auto *inner = static_cast<PosterCard *>(watch->current());
        // The height has to be fitted before the size is read below, or the holder would take the
        // card's old size. With a margin of 12, a slot at (48, 12) puts the holder at (36, 0) and
        // the card back on the slot.
        inner->fitHeight(shelf_->config_.height);
        const int margin = inner->paintMargin();
        watch->setGeometry(QRect(at - QPoint(margin, margin), inner->size()));
      } else if (item == shelf_->seeAll_) {
        item->move(at);
      } else {
        // Widgets of other kinds are forced to the slot's size, whatever their own size hint says.
        item->setGeometry(QRect(at, QSize(qCeil(shelf_->config_.itemWidth), qCeil(shelf_->config_.height))));
      }
    }
  }

 private:
  RowShelf *shelf_;
};

// ---------------------------------------------------------------- shelf

RowShelf::RowShelf(RowShelfConfig config, QWidget *parent) : QWidget(parent), config_(std::move(config)) {
  // A negative count would turn into a huge number when rebuild casts it to reserve space.
  config_.itemCount = qMax(0, config_.itemCount);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  header_ = new Header(this);
  header_->installEventFilter(this);
  more_ = new ShelfMoreButton(header_);
  connect(more_, &TvControl::activated, this, &RowShelf::openMenu);
  row_ = new QWidget(this);
  row_->setAttribute(Qt::WA_Hover);
  row_->installEventFilter(this);
  list_ = new ScrollView(Qt::Horizontal, row_);
  list_->setScrollbarShown(false);
  strip_ = new Strip(this);
  list_->setContent(strip_);
  left_ = new EdgeChevron(true, [this] { nudge(-1); }, row_);
  right_ = new EdgeChevron(false, [this] { nudge(1); }, row_);
  // updateEdges reaches both chevrons, so they are created before the list is connected.
  connect(list_, &ScrollView::scrolled, this, &RowShelf::updateEdges);
  connect(list_, &ScrollView::extentsChanged, this, &RowShelf::updateEdges);
  // Slots are positioned from page_, so it is read before the first rebuild. The relayout that
  // follows then sees an unchanged margin and need not place the strip again.
  page_ = PvSpace::pageOf(this);
  compact_ = isCompact(this);
  rebuild();
  relayout();
}

RowShelf::~RowShelf() = default;

QWidget *RowShelf::entry(int index) const {
  if (index < 0 || index >= entryCount()) {
    return nullptr;
  }
  return entries_[static_cast<std::size_t>(index)];
}

// With a 16 px page and 152 px items the pitch is 168, so slot 3 starts at 16 + 504 = 520.
qreal RowShelf::slotLeft(int index) const { return page_ + index * (config_.itemWidth + itemGap); }

void RowShelf::setTitle(const QString &title) {
  if (title == config_.title) {
    return;
  }
  config_.title = title;
  header_->update();
}

void RowShelf::setTrailing(std::optional<QString> trailing) {
  if (trailing == config_.trailing) {
    return;
  }
  config_.trailing = std::move(trailing);
  header_->update();
}

void RowShelf::setOnSeeAll(std::function<void()> onSeeAll) {
  const bool had = bool(config_.onSeeAll);
  config_.onSeeAll = std::move(onSeeAll);
  // Entries change only when the action appears or disappears; swapping one action for another
  // just updates the existing card.
  if (had != bool(config_.onSeeAll)) {
    syncSeeAll();
  } else if (seeAll_) {
    seeAll_->setOnTap(config_.onSeeAll);
  }
}

void RowShelf::setOnHide(std::function<void()> onHide) {
  config_.onHide = std::move(onHide);
  relayout();
}

void RowShelf::setItemCount(int count) {
  count = qMax(0, count);
  if (count == config_.itemCount) {
    return;
  }
  config_.itemCount = count;
  rebuild();
}

void RowShelf::setItemBuilder(ShelfItemBuilder builder) {
  // Two std::function objects cannot be compared, so setting a builder rebuilds even if it is the
  // same one.
  config_.itemBuilder = std::move(builder);
  rebuild();
}

void RowShelf::setItems(int count, ShelfItemBuilder builder) {
  // Both values are stored before a single rebuild. Calling the two separate setters could build
  // the items twice, the first time with the new count and the old builder.
  config_.itemCount = qMax(0, count);
  config_.itemBuilder = std::move(builder);
  rebuild();
}

void RowShelf::rebuild() {
  for (const QPointer<QWidget> &item : entries_) {
    // The see-all card outlives a rebuild and is appended again by syncSeeAll. Old items are
    // hidden now but deleted later, so a rebuild started from an item's own handler does not
    // destroy it while it is still running.
    if (item && item != seeAll_) {
      item->hide();
      item->deleteLater();
    }
  }
  entries_.clear();
  entries_.reserve(static_cast<std::size_t>(config_.itemCount) + 1);
  for (int i = 0; i < config_.itemCount; ++i) {
    QWidget *item = config_.itemBuilder ? config_.itemBuilder(this, i) : nullptr;
    if (item != nullptr) {
      item->setParent(strip_);
      // Reparenting hides a widget, so it must be shown again.
      item->show();
    }
    // A null item is stored as well, to keep entry indexes equal to slot indexes.
    entries_.emplace_back(item);
  }
  syncSeeAll();
}

void RowShelf::syncSeeAll() {
  // Takes the card off the end first so that it cannot be listed twice. After a rebuild the list
  // holds items only and nothing is removed.
  if (!entries_.empty() && seeAll_ && entries_.back() == seeAll_) {
    entries_.pop_back();
  }
  if (config_.onSeeAll) {
    if (!seeAll_) {
      seeAll_ = new SeeAllCard(config_.itemWidth, config_.height, config_.onSeeAll, strip_);
      seeAll_->show();
    } else {
      seeAll_->setOnTap(config_.onSeeAll);
    }
    entries_.emplace_back(seeAll_.data());
  } else if (seeAll_) {
    delete seeAll_.data();
  }
  strip_->place();
  // The view lays out its content on a layout request: edges follow at once.
  QEvent request(QEvent::LayoutRequest);
  // sendEvent delivers before it returns, so the event can live on the stack, and it comes after
  // place so that the view measures finished slots.
  QCoreApplication::sendEvent(strip_, &request);
}

int RowShelf::headerHeight() const {
  const TextStyle &style = TavroTheme::current().text(compact_ ? TextRole::TitleLarge : TextRole::HeadlineMedium);
  const int title = qCeil(style.linePitch());
  // Wide headers are at least as tall as the 32 px button, so a 26 px title line still gives 32;
  // compact ones offer no button and take 26.
  return compact_ ? title : qMax(title, ShelfMoreButton::side);
}

QSize RowShelf::sizeHint() const {
  // Asks for four item widths plus the margins: 2 * 16 + 4 * 152 = 640. The height is exact, as
  // the vertical size policy is fixed.
  return QSize(qCeil(2 * page_ + 4 * config_.itemWidth), headerHeight() + headerGap + qCeil(config_.height) + rowTop);
}

QSize RowShelf::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void RowShelf::relayout() {
  const qreal page = PvSpace::pageOf(this);
  const bool compact = isCompact(this);
  const bool marginChanged = page != page_;
  // Has to be read before compact_ is overwritten, because headerHeight chooses the text style by
  // it.
  const int oldHeader = headerHeight();
  page_ = page;
  compact_ = compact;
  const int headerH = headerHeight();
  if (headerH != oldHeader) {
    updateGeometry();
  }
  header_->setGeometry(0, 0, width(), headerH);
  const bool offerHide = bool(config_.onHide) && !compact_;
  more_->setVisible(offerHide);
  if (offerHide) {
    more_->move(qRound(width() - page_ - ShelfMoreButton::side), (headerH - ShelfMoreButton::side) / 2);
  }
  header_->update();
  const int rowH = qCeil(config_.height) + rowTop;
  row_->setGeometry(0, headerH + headerGap, width(), rowH);
  // The list and chevrons use row_'s own rectangle, so row_ must get its geometry first.
  list_->setGeometry(row_->rect());
  left_->placeIn(row_->rect());
  right_->placeIn(row_->rect());
  // A width change alone leaves the slots where they are; only a new page margin shifts them and
  // changes the strip's width.
  if (marginChanged) {
    strip_->place();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(strip_, &request);
  }
  // Called directly because compact_ may have changed while the scroll edges did not.
  updateChevrons();
}

void RowShelf::updateEdges() {
  // Scrolling signals often, but the chevrons are touched only when an edge flag flips.
  if (edges_.update(*list_)) {
    updateChevrons();
  }
}

void RowShelf::updateChevrons() {
  const bool offered = !compact_;
  left_->setShown(offered && hoveringRow_ && edges_.canLeft);
  right_->setShown(offered && hoveringRow_ && edges_.canRight);
}

void RowShelf::updateHeaderHover() { more_->setShown(hoveringHeader_); }

void RowShelf::nudge(int direction) {
  // Gaps are not counted: four 152 px items move the list 608 px, while four slots with their gaps
  // span 672.
  nudgeList(*list_, (direction < 0 ? -1 : 1) * config_.itemWidth * nudgeItems);
}

void RowShelf::openMenu() {
  if (!config_.onHide) {
    return;
  }
  const QString label = LocalizationScope::find(this) ? AppLocalizations::of(this).hideShelf() : QString();
  const QPoint anchor = more_->mapToGlobal(QPoint(more_->width(), more_->height() + 4));
  // The shelf may be destroyed while the menu is open, so the continuation holds a guarded pointer
  // instead of this.
  QPointer<RowShelf> self(this);
  showFocusedDialog<int>(
      this,
      [&](const std::shared_ptr<DialogHandle<int>> &handle) {
        auto *menu = new ShelfMenu(anchor, label);
        QObject::connect(menu->row(), &TvControl::activated, menu, [handle] { handle->close(0); });
        return menu;
      },
      true, 0x00000000)
      .then([self](const std::optional<int> &chosen) {
        // A result is present once the row has closed the dialog with 0. The callback is checked
        // again because setOnHide may have cleared it in the meantime.
        if (chosen && self && self->config_.onHide) {
          self->config_.onHide();
        }
      });
}

bool RowShelf::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
      // The page margin and compact state are looked up from this widget, so a new parent or the
      // first show can change both.
      relayout();
      break;
    case QEvent::LanguageChange:
      if (seeAll_) {
        // The card fetches its label while painting, so a repaint is enough to change the
        // language.
        seeAll_->update();
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

bool RowShelf::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  // Qt sends a parent no Leave when the pointer moves onto its child, so hovering a chevron or the
  // menu button still counts as hovering the row or header. Events are only observed here and
  // passed on.
  if (type == QEvent::Enter || type == QEvent::Leave) {
    const bool inside = type == QEvent::Enter;
    if (watched == row_ && inside != hoveringRow_) {
      hoveringRow_ = inside;
      updateChevrons();
    } else if (watched == header_ && inside != hoveringHeader_) {
      hoveringHeader_ = inside;
      updateHeaderHover();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RowShelf::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  relayout();
}

}  // namespace tavro::ui
