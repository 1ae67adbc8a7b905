#pragma once
// A titled horizontal shelf of a browse page: the header (title, trailing note,
// a "more" button whose menu hides the shelf), a row of items from a builder
// with an optional see-all card at the end, and edge chevrons that page four
// items at a time under the mouse. One widget per item, built once: the row is
// rebuilt only when the item count or the builder changes.
#include <QPointer>
#include <QWidget>

#include "ui/focus/tv_control.h"
#include "ui/widgets/shelf_chevron.h"

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tavro::ui {

class ScrollView;

// Builds item `index`; the shelf takes ownership. Null leaves the slot empty.
using ShelfItemBuilder = std::function<QWidget *(QWidget *context, int index)>;

struct RowShelfConfig {
  QString title{};
  // Shown after the title on wide windows.
  std::optional<QString> trailing{};
  // When set, a see-all card ends the row.
  std::function<void()> onSeeAll{};
  // When set, the header offers "hide" on wide windows.
  std::function<void()> onHide{};
  int itemCount = 0;
  qreal itemWidth = 152;
  // Height of the item row; the list is 12 px taller.
  qreal height = 0;
  ShelfItemBuilder itemBuilder{};
};

// The card that ends a shelf with a see-all action.
class SeeAllCard : public TvControl {
  Q_OBJECT
 public:
  static constexpr QRgb activeInk = 0xFFFFD97A;
  static constexpr QRgb idleInk = 0xFF98A2B3;
  static constexpr QRgb focusBorder = 0xFFF2C14E;

  SeeAllCard(qreal width, qreal height, std::function<void()> onTap, QWidget *parent = nullptr);
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  // Focused (with the keyboard) or hovered.
  bool isActive() const { return isHovered() || showsFocusRing(); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  std::function<void()> onTap_;
};

// The header's "more" button: invisible until the header is hovered, then 0.7.
class ShelfMoreButton : public TvControl {
  Q_OBJECT
 public:
  static constexpr int side = 32;
  static constexpr qreal shownOpacity = 0.7;
  explicit ShelfMoreButton(QWidget *parent = nullptr);
  void setShown(bool shown);
  qreal opacity() const { return opacity_; }
  QSize sizeHint() const override { return QSize(side, side); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  qreal opacity_ = 0;
  QVariantAnimation *fade_;
};

class RowShelf : public QWidget {
  Q_OBJECT
 public:
  static constexpr int itemGap = 16;
  static constexpr int rowTop = 12;
  static constexpr int headerGap = 14;
  static constexpr int trailingGap = 10;
  static constexpr int nudgeItems = 4;
  static constexpr int menuRowHeight = 48;
  static constexpr int revealMs = 220;

  explicit RowShelf(RowShelfConfig config, QWidget *parent = nullptr);
  ~RowShelf() override;

  const RowShelfConfig &config() const { return config_; }

  // Header and callbacks: never rebuild the items.
  void setTitle(const QString &title);
  void setTrailing(std::optional<QString> trailing);
  void setOnSeeAll(std::function<void()> onSeeAll);
  void setOnHide(std::function<void()> onHide);
  // Rebuild the items: a count that differs, a new builder, or both at once.
  void setItemCount(int count);
  void setItemBuilder(ShelfItemBuilder builder);
  void setItems(int count, ShelfItemBuilder builder);

  // The list's entries: the items, then the see-all card when there is one.
  int entryCount() const { return static_cast<int>(entries_.size()); }
  // Entry `index` (null for an empty slot).
  QWidget *entry(int index) const;
  SeeAllCard *seeAllCard() const { return seeAll_; }
  ScrollView *list() const { return list_; }
  QWidget *header() const { return header_; }
  QWidget *row() const { return row_; }
  EdgeChevron *leftChevron() const { return left_; }
  EdgeChevron *rightChevron() const { return right_; }
  ShelfMoreButton *moreButton() const { return more_; }
  // The left edge of slot `index` in list content coordinates.
  qreal slotLeft(int index) const;

  bool canLeft() const { return edges_.canLeft; }
  bool canRight() const { return edges_.canRight; }
  bool isHoveringRow() const { return hoveringRow_; }
  bool isHoveringHeader() const { return hoveringHeader_; }
  bool isCompactLayout() const { return compact_; }

  // Pages by four item widths (direction −1 or +1).
  void nudge(int direction);
  // The header menu with its one "hide" entry.
  void openMenu();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  class Header;
  class Strip;
  void rebuild();
  void syncSeeAll();
  void relayout();
  void updateEdges();
  void updateChevrons();
  void updateHeaderHover();
  int headerHeight() const;

  RowShelfConfig config_;
  QWidget *header_;
  QWidget *row_;
  ScrollView *list_;
  Strip *strip_;
  EdgeChevron *left_;
  EdgeChevron *right_;
  ShelfMoreButton *more_;
  std::vector<QPointer<QWidget>> entries_;
  QPointer<SeeAllCard> seeAll_;
  EdgeState edges_;
  bool hoveringRow_ = false;
  bool hoveringHeader_ = false;
  bool compact_ = true;
  qreal page_ = 16;
};

}  // namespace tavro::ui
