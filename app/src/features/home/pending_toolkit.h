/*
 * Builds a horizontal row of item widgets once, in the constructor, from a config struct. Indexes
 * 0 to itemCount - 1 go to the builder callback, and the result is parented, placed at a computed
 * position and kept in a list. When a see-all action is set, a card that fires it joins the end of
 * that list.
 */
#pragma once
// TEMPORARY: stand-ins until the toolkit's shelf, hero and skeleton widgets land.
#include "model/models_meta.h"
#include "ui/focus/tv_control.h"
#include "ui/scroll/scroll_view.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace tavro {
class LibraryService;
}

namespace tavro::ui {

using ShelfItemBuilder = std::function<QWidget *(QWidget *context, int index)>;
struct RowShelfConfig {
  QString title{};
  std::optional<QString> trailing{};
  std::function<void()> onSeeAll{};
  std::function<void()> onHide{};
  int itemCount = 0;
  qreal itemWidth = 152;
  qreal height = 0;
  ShelfItemBuilder itemBuilder{};
};
class SeeAllCard : public TvControl {
 public:
  // Calls tap without testing it, so it must hold a function; RowShelf makes the card only when
  // onSeeAll is set.
  SeeAllCard(std::function<void()> tap, QWidget *parent) : TvControl(parent) {
    connect(this, &TvControl::activated, this, [tap] { tap(); });
  }
};
class RowShelf : public QWidget {
 public:
  static constexpr int rowTop = 12;
  explicit RowShelf(RowShelfConfig config, QWidget *parent = nullptr) : QWidget(parent), config_(std::move(config)) {
    setFixedHeight(int(config_.height) + rowTop + 40);
    for (int i = 0; i < config_.itemCount; ++i) {
      QWidget *w = config_.itemBuilder ? config_.itemBuilder(this, i) : nullptr;
      if (w) {
        w->setParent(this);
        // With the default width of 152 the step is 168 px: item 0 sits at x 32, item 1 at 200.
        w->move(int(i * (config_.itemWidth + 16)) + 32, 40 + rowTop);
        w->show();
      }
      // A null result is kept too, so entry(i) still matches item i.
      entries_.push_back(w);
    }
    if (config_.onSeeAll) {
      seeAll_ = new SeeAllCard(config_.onSeeAll, this);
      entries_.push_back(seeAll_);
    }
  }
  const RowShelfConfig &config() const { return config_; }
  QWidget *entry(int i) const { return entries_.at(std::size_t(i)); }
  // Counts the see-all card as well: 5 items with onSeeAll set give 6.
  int entryCount() const { return int(entries_.size()); }
  QSize sizeHint() const override { return QSize(800, int(config_.height) + rowTop + 40); }
  SeeAllCard *seeAllCard() const { return seeAll_; }

 private:
  RowShelfConfig config_;
  std::vector<QPointer<QWidget>> entries_;
  SeeAllCard *seeAll_ = nullptr;
};
}  // namespace tavro::ui
