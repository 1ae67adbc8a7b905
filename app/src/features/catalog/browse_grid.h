#pragma once
// The poster grid of the browse pages (catalogue and discover): cells at most
// 172 wide, 22 between rows, 16 between columns, cell aspect 38:67. It holds
// every title but makes cell widgets only for the rows near the enclosing
// scroll view's viewport, so appending a page to a long grid stays cheap.
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "model/models_meta.h"

#include <functional>
#include <map>
#include <vector>

namespace tavro {

class LibraryService;

namespace ui {
class ScrollView;
}

class BrowseGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMaxCell = 172;
  static constexpr qreal kRowGap = 22;
  static constexpr qreal kColumnGap = 16;
  static constexpr qreal kAspect = 38.0 / 67.0;
  // Cells are built this far beyond the viewport.
  static constexpr qreal kBuildAhead = 600;
  // Room around the cells for the focused card's growth and glow.
  static constexpr int kPadTop = 14;
  static constexpr int kPadBottom = 24;

  // Builds the cell of `item` for a cell `width` wide; the grid owns it.
  using CellBuilder = std::function<QWidget *(const MetaPreview &item, qreal width)>;

  explicit BrowseGrid(CellBuilder builder, QWidget *parent = nullptr);
  ~BrowseGrid() override;

  // Horizontal room on each side (the page margin), inside the grid so the
  // cards' glow is not cut.
  void setSidePadding(int padding);
  void setItems(const QList<MetaPreview> &items);
  void append(const QList<MetaPreview> &items);
  // Builds the made cells again (a language change).
  void rebuildCells();

  // Held apart from the page's lists, so appending never copies what is there.
  const std::vector<MetaPreview> &items() const { return items_; }
  int itemCount() const { return static_cast<int>(items_.size()); }
  int columns() const { return columnsFor(innerWidth()); }
  qreal cellWidth() const;
  qreal cellHeight() const { return cellWidth() / kAspect; }
  int builtCells() const { return static_cast<int>(cells_.size()); }
  // The cell of `index` when it is built, else null.
  QWidget *cell(int index) const;
  // The slot of `index` in grid coordinates.
  QRect slotRect(int index) const;

  static int columnsFor(qreal width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  qreal innerWidth() const;
  qreal innerWidthFor(qreal width) const;
  void watchView();
  void materialise();
  void place(int index, QWidget *cell) const;
  void dropAll();

  CellBuilder builder_;
  std::vector<MetaPreview> items_;
  int padding_ = 0;
  std::map<int, QPointer<QWidget>> cells_;
  QPointer<ui::ScrollView> view_;
  QMetaObject::Connection scrolled_;
  QMetaObject::Connection extents_;
  bool materialisePending_ = false;
};

// The cell of one title on a browse grid: the library's watch state around a
// poster card that opens "/details/{type}/{id}" (the title's type, else
// `fallbackType`) and offers the poster menu.
struct BrowseCellOps {
  QString fallbackType;
  LibraryService *library = nullptr;
  std::function<void(const QString &location)> push;
};
QWidget *browseCell(QWidget *context, const MetaPreview &item, qreal width, const BrowseCellOps &ops);

}  // namespace tavro
