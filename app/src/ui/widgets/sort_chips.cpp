/*
 * Builds a label and one chip per sort order, and lays them out in runs that wrap to the width at
 * hand. Choosing a chip only calls the page's callback; the marked chip changes when the page
 * answers with setCurrent(). FlowLayout measures and places with the same arrange() pass, so the
 * height it promises for a width is the height it uses. Texts are filled in once a localization
 * scope is found.
 */
#include "ui/widgets/sort_chips.h"

#include <QEvent>

#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"

namespace tavro::ui {

QString label(DiscoverSort sort, const AppLocalizations &t) {
  switch (sort) {
    case DiscoverSort::Curated:
      return t.sortCurated();
    case DiscoverSort::Rating:
      return t.sortRating();
    case DiscoverSort::Newest:
      return t.sortNewest();
    case DiscoverSort::Oldest:
      return t.sortOldest();
    case DiscoverSort::Az:
      return t.sortAz();
  }
  // Reached only by a value outside the enumeration. Having no default case lets compilers warn
  // when a new order lacks a label.
  return {};
}

// ---------------------------------------------------------------- flow layout

FlowLayout::FlowLayout(int spacing, int runSpacing, QWidget *parent) : QLayout(parent), runSpacing_(runSpacing) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, but deleting a widget's item leaves the widget itself to its parent.
FlowLayout::~FlowLayout() {
  for (QLayoutItem *item : items_) {
    delete item;
  }
}

void FlowLayout::addItem(QLayoutItem *item) { items_.push_back(item); }

QLayoutItem *FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership of the item passes to the caller.
QLayoutItem *FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) {
    return nullptr;
  }
  QLayoutItem *item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
  // One run.
  const QMargins m = contentsMargins();
  int width = 0;
  int height = 0;
  int shown = 0;
  for (QLayoutItem *item : items_) {
    if (item->isEmpty()) {
      continue;
    }
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = qMax(height, hint.height());
    ++shown;
  }
  // Gaps lie only between shown items: widths 50, 60 and 70 with spacing 8 give 180 + 16 = 196.
  width += qMax(0, shown - 1) * spacing();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  QSize size;
  for (QLayoutItem *item : items_) {
    if (!item->isEmpty()) {
      // The widest single item sets the width, because every item can wrap into a run of its own.
      size = size.expandedTo(item->minimumSize());
    }
  }
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Returns the height used, and moves the items only when apply is true. With width 200, spacing 8
// and run spacing 6, items 90, 80 and 70 wide and 30 high fill 90 + 8 + 80 = 178; the third would
// need 256, so it wraps and the height is 30 + 6 + 30 = 66.
int FlowLayout::arrange(const QRect &rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = spacing();
  int y = area.top();
  std::size_t i = 0;
  while (i < items_.size()) {
    // Collect one run.
    std::size_t end = i;
    int x = 0;
    int runHeight = 0;
    bool first = true;
    for (; end < items_.size(); ++end) {
      QLayoutItem *item = items_[end];
      if (item->isEmpty()) {
        continue;
      }
      const QSize hint = item->sizeHint();
      const int needed = first ? hint.width() : x + gap + hint.width();
      // A run's first item is taken even if it is too wide. Otherwise the run would stay empty and
      // the outer loop would never advance.
      if (!first && needed > area.width()) {
        break;
      }
      x = needed;
      runHeight = qMax(runHeight, hint.height());
      first = false;
    }
    if (apply) {
      int left = area.left();
      for (std::size_t k = i; k < end; ++k) {
        QLayoutItem *item = items_[k];
        if (item->isEmpty()) {
          continue;
        }
        const QSize hint = item->sizeHint();
        item->setGeometry(QRect(QPoint(left, y + (runHeight - hint.height()) / 2), hint));
        left += hint.width() + gap;
      }
    }
    y += runHeight;
    i = end;
    // No gap follows the last run. Hidden items at the end are swallowed by that run, so they add
    // none either.
    if (i < items_.size()) {
      y += runSpacing_;
    }
  }
  const QMargins m = contentsMargins();
  return y - area.top() + m.top() + m.bottom();
}

// ---------------------------------------------------------------- sort chips

SortChips::SortChips(DiscoverSort current, std::function<void(DiscoverSort)> onChanged, QWidget *parent)
    : QWidget(parent), current_(current), onChanged_(std::move(onChanged)) {
  auto *flow = new FlowLayout(8, 6, this);
  label_ = new StyledLabel(QString(), TextRole::LabelLarge, 1);
  label_->setColor(argb(palette::textSecondary));
  label_->setContentsMargins(0, 0, 4, 0);
  flow->addWidget(label_);
  for (std::size_t i = 0; i < discoverSorts.size(); ++i) {
    const DiscoverSort sort = discoverSorts[i];
    auto *chip = new TvChip(QString());
    chip->setSelectedFill(selectedFill);
    chip->setSelected(sort == current_);
    connect(chip, &TvControl::activated, this, [this, sort] {
      // The selected chip reports again: the page decides what that means.
      if (onChanged_) {
        // current_ stays as it was until the page calls setCurrent().
        onChanged_(sort);
      }
    });
    flow->addWidget(chip);
    chips_[i] = chip;
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  refreshTexts();
}

void SortChips::setCurrent(DiscoverSort current) {
  current_ = current;
  for (std::size_t i = 0; i < discoverSorts.size(); ++i) {
    chips_[i]->setSelected(discoverSorts[i] == current_);
  }
}

// Indexes by enum value while chips_ is filled in discoverSorts order, so that array must list the
// values in the order they are declared.
TvChip *SortChips::chip(DiscoverSort sort) const { return chips_[static_cast<std::size_t>(sort)]; }

void SortChips::refreshTexts() {
  if (LocalizationScope::find(this) == nullptr) {
    return;  // texts arrive once the widget is placed in a window
  }
  const AppLocalizations &t = AppLocalizations::of(this);
  label_->setText(t.sortLabel());
  for (std::size_t i = 0; i < discoverSorts.size(); ++i) {
    // Qualified because the member label() hides the free function here.
    chips_[i]->setText(tavro::ui::label(discoverSorts[i], t));
  }
}

bool SortChips::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::ParentChange:
    // ParentChange reaches only the widget that was itself reparented; Show catches the case where
    // an ancestor was placed in a window.
    case QEvent::Show:
    case QEvent::LanguageChange:
      refreshTexts();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

}  // namespace tavro::ui
