#pragma once
// The home shelves section: every home catalogue of the installed add-ons in
// the order the home board shows them. A row is dragged by its handle into
// another place, and its switch hides or shows the shelf. The order and the
// hidden set belong to the board service; this list only shows and asks.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "ui/focus/tv_control.h"

#include <optional>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace tavro {

class AddonsService;
class BoardService;
class SettingsScreen;

namespace ui {
class StyledLabel;
}

// One row: the add-on that offers the catalogue, and the catalogue.
struct ShelfEntry {
  QString addonName;
  HomeCatalogView catalog;
};

// Rank of each key in a saved order; a key listed twice keeps its first place.
QHash<QString, int> shelfRanks(const QStringList &order);
// The rows in display order: by rank, unranked keys after every ranked one,
// equal ranks in add-on order, then in each add-on's own order.
std::vector<ShelfEntry> orderShelves(const QList<AddonView> &addons, const QHash<QString, int> &ranks);

// A row of the list: the drag handle, the catalogue's name over the add-on's
// name and media type, and a switch that is on while the shelf shows.
class ShelfTile : public ui::TvControl {
  Q_OBJECT
 public:
  explicit ShelfTile(const QString &key, QWidget *parent = nullptr);
  const QString &key() const { return key_; }
  void setTexts(const QString &title, const QString &subtitle);
  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  bool isOn() const { return on_; }
  // Shows the value without reporting it.
  void setOn(bool on);
  void setLifted(bool lifted);
  QWidget *handle() const { return handle_; }
  QSize sizeHint() const override;

  static constexpr int rowHeight = 64;

 signals:
  void switched(bool on);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QString key_;
  QString title_;
  QString subtitle_;
  bool on_ = true;
  bool lifted_ = false;
  QWidget *handle_;
};

class HomeShelvesList : public QWidget {
  Q_OBJECT
 public:
  HomeShelvesList(AddonsService *addons, BoardService *board, QWidget *parent = nullptr);
  static QWidget *block(SettingsScreen &screen);

  // Both loaded: the hidden set and the saved order.
  bool loaded() const { return hidden_.has_value(); }
  // The rows as shown, top to bottom.
  const std::vector<ShelfTile *> &tiles() const { return tiles_; }
  QStringList shownKeys() const;
  ShelfTile *tile(const QString &key) const { return byKey_.value(key); }
  ui::StyledLabel *message() const { return message_; }
  const QStringList &order() const { return order_; }
  std::optional<QSet<QString>> hidden() const { return hidden_; }

  // Moves the row at `from` to `to` (indices of the rows as shown) and stores
  // the whole order.
  void move(int from, int to);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  Future<void> load();
  void rebuild();
  void retranslate();
  void switchRow(const QString &key, bool visible);
  void apply(QStringList keys);
  void setOrder(QStringList order);
  // The index the dragged row lands on for a pointer at `y` in this widget.
  int dropIndex(int y) const;
  void showDropMark(int index);
  void scrollAtEdge();

  QPointer<AddonsService> addons_;
  QPointer<BoardService> board_;
  std::optional<QSet<QString>> hidden_;
  QStringList order_;
  QHash<QString, int> ranks_;

  QVBoxLayout *rows_ = nullptr;
  ui::StyledLabel *message_ = nullptr;
  QWidget *dropMark_ = nullptr;
  std::vector<ShelfTile *> tiles_;
  QHash<QString, ShelfTile *> byKey_;
  QTimer *edgeScroll_ = nullptr;
  QPointer<ShelfTile> dragged_;
  int dragFrom_ = -1;
  QPoint pointer_;
};

}  // namespace tavro
