/*
 * Lays chips out in one horizontally scrolling row, keeps the selected one in view and shows edge
 * chevrons while the pointer is over the rail. The chips are children of an inner strip, which is
 * the scroll view's content. Replacing chips lays them out at once, while revealing the selection
 * waits for the next event loop turn. Scroll and extent changes feed the edge state, which
 * together with hovering decides which chevrons show.
 */
#include "ui/widgets/chip_rail.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QTimer>

#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/palette.h"

namespace tavro::ui {

// Measures and positions the chips straight from the rail's config and chip list, keeping no copy.
// sizeHint() and place() must agree on padding, gaps and skipped entries, or the scrollable width
// would not match the row.
class ChipRail::Strip : public QWidget {
 public:
  explicit Strip(ChipRail *rail) : QWidget(rail), rail_(rail) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, argb(palette::background));
    setPalette(pal);
  }
  QSize sizeHint() const override {
    const ChipRailConfig &config = rail_->config_;
    qreal width = config.padding.left() + config.padding.right();
    int shown = 0;
    for (const Held &held : rail_->chips_) {
      if (held.chip) {
        width += held.chip->sizeHint().width();
        ++shown;
      }
    }
    // Gaps lie only between present chips: three chips add two gaps, while one or none adds
    // nothing.
    width += qMax(0, shown - 1) * config.gap;
    return QSize(qCeil(width), qCeil(config.height));
  }
  void place() {
    const ChipRailConfig &config = rail_->config_;
    qreal x = config.padding.left();
    const int top = config.padding.top();
    const int height = qMax(0, qCeil(config.height) - config.padding.top() - config.padding.bottom());
    for (const Held &held : rail_->chips_) {
      if (!held.chip) {
        continue;
      }
      const int width = held.chip->sizeHint().width();
      // The running x keeps its fraction and only the position handed to the chip is rounded, so
      // rounding errors do not add up along the row.
      held.chip->setGeometry(qRound(x), top, width, height);
      x += width + config.gap;
    }
  }

 private:
  ChipRail *rail_;
};

ChipRail::ChipRail(ChipRailConfig config, std::vector<ChipRailChip> chips, QWidget *parent)
    : QWidget(parent), config_(std::move(config)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
  list_ = new ScrollView(Qt::Horizontal, this);
  list_->setScrollbarShown(false);
  strip_ = new Strip(this);
  list_->setContent(strip_);
  left_ = new EdgeChevron(true, [this] { nudgeBy(-1); }, this);
  right_ = new EdgeChevron(false, [this] { nudgeBy(1); }, this);
  connect(list_, &ScrollView::scrolled, this, &ChipRail::updateEdges);
  connect(list_, &ScrollView::extentsChanged, this, &ChipRail::updateEdges);
  // Comes last because adopt() parents the chips to the strip and lays them out there.
  adopt(std::move(chips));
}

ChipRail::~ChipRail() = default;

QWidget *ChipRail::chip(const QString &key) const {
  for (const Held &held : chips_) {
    if (held.key == key) {
      return held.chip;
    }
  }
  return nullptr;
}

QWidget *ChipRail::chipAt(int index) const {
  return index >= 0 && index < chipCount() ? chips_[static_cast<std::size_t>(index)].chip.data() : nullptr;
}

// Takes over a new set of chips. Old ones are hidden at once but deleted later, so a chip may
// replace the set from its own signal handler. An entry with a null chip keeps its index and key
// but takes no room.
void ChipRail::adopt(std::vector<ChipRailChip> chips) {
  for (const Held &held : chips_) {
    if (held.chip) {
      held.chip->hide();
      held.chip->deleteLater();
    }
  }
  chips_.clear();
  for (ChipRailChip &chip : chips) {
    if (chip.chip != nullptr) {
      chip.chip->setParent(strip_);
      chip.chip->show();
    }
    chips_.push_back(Held{std::move(chip.key), chip.chip});
  }
  layoutChips();
}

void ChipRail::layoutChips() {
  strip_->place();
  // Sent rather than posted, so the layout request is handled before this call returns.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(strip_, &request);
}

void ChipRail::setChips(std::vector<ChipRailChip> chips, const QString &selectedKey) {
  const bool countChanged = chips.size() != chips_.size();
  const bool keyChanged = selectedKey != config_.selectedKey;
  config_.selectedKey = selectedKey;
  adopt(std::move(chips));
  // A refresh with the same number of chips and the same key does not schedule a reveal.
  if (countChanged || keyChanged) {
    scheduleReveal(true);
  }
}

void ChipRail::setSelectedKey(const QString &key) {
  if (key == config_.selectedKey) {
    return;
  }
  config_.selectedKey = key;
  scheduleReveal(true);
}

// Several calls before the timer fires collapse into one reveal, and the last caller decides
// whether it is animated.
void ChipRail::scheduleReveal(bool animated) {
  revealAnimated_ = animated;
  if (revealQueued_) {
    return;
  }
  revealQueued_ = true;
  // After the layout the change causes, so the chip's place is known.
  QTimer::singleShot(0, this, [this] {
    revealQueued_ = false;
    updateEdges();
    reveal(revealAnimated_);
  });
}

void ChipRail::reveal(bool animated) {
  QWidget *selected = chip(config_.selectedKey);
  // An unknown key, a null chip or a hidden rail leaves the scroll position alone.
  if (selected == nullptr || !selected->isVisible() || !isVisible()) {
    return;
  }
  scrollIntoView(selected, revealAlignment, animated ? revealMs : 0, curves::easeOutCubic());
}

void ChipRail::nudgeBy(int direction) {
  if (list_->content() == nullptr) {
    return;
  }
  nudgeList(*list_, (direction < 0 ? -1 : 1) * config_.scrollStep);
}

void ChipRail::updateEdges() {
  if (edges_.update(*list_)) {
    updateChevrons();
  }
}

void ChipRail::updateChevrons() {
  left_->setShown(hovering_ && edges_.canLeft);
  right_->setShown(hovering_ && edges_.canRight);
}

QSize ChipRail::sizeHint() const { return QSize(strip_->sizeHint().width(), qCeil(config_.height)); }

// The zero minimum width lets a parent make the rail narrower than its chips, which then scroll.
QSize ChipRail::minimumSizeHint() const { return QSize(0, qCeil(config_.height)); }

bool ChipRail::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
      // Acts only when the hover state really flips, so a repeated Enter or Leave does nothing.
      if ((event->type() == QEvent::Enter) != hovering_) {
        hovering_ = event->type() == QEvent::Enter;
        updateChevrons();
      }
      break;
    case QEvent::Show:
      // Only the first show reveals the selection, and without animation, so the rail does not
      // open with a scroll.
      if (!firstFrameDone_) {
        firstFrameDone_ = true;
        scheduleReveal(false);
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void ChipRail::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  list_->setGeometry(rect());
  left_->placeIn(rect());
  right_->placeIn(rect());
}

}  // namespace tavro::ui
