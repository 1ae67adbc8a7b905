#pragma once
// The parts of the search page that are not the page itself: the framed field
// with its trailing slot, the busy mark, a recent query's chip with its delete
// mark, and the empty state.
#include <QPointer>
#include <QString>
#include <QWidget>

class QLineEdit;
class QVariantAnimation;

namespace tavro {

namespace ui {
class BrowseLoadingIndicator;
class StyledLabel;
class TvButton;
class TvChip;
}  // namespace ui

namespace search {

// A rounded box around the field: the search icon in front, the field, then
// the trailing slot. Its border turns to the accent while the field has focus.
class SearchFieldFrame : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 60;
  static constexpr int kIconSlot = 52;

  // `content` holds `field` (its wrappers).
  SearchFieldFrame(QWidget *content, QLineEdit *field, QWidget *trailing, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QLineEdit> field_;
};

// A small spinning arc, still when effects are reduced.
class SearchBusyMark : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 20;
  explicit SearchBusyMark(QWidget *parent = nullptr);
  bool isSpinning() const;
  QSize sizeHint() const override { return QSize(kSide, kSide); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  QVariantAnimation *spin_;
  qreal angle_ = 0;
};

// One recent query: a chip that searches it and a delete mark beside it.
class RecentChip : public QWidget {
  Q_OBJECT
 public:
  RecentChip(const QString &query, QWidget *parent = nullptr);
  QString query() const { return query_; }
  ui::TvChip *chip() const { return chip_; }
  ui::TvButton *deleteMark() const { return delete_; }
  void setDeleteTooltip(const QString &text);

 signals:
  void chosen(const QString &query);
  void forgotten(const QString &query);

 private:
  QString query_;
  ui::TvChip *chip_;
  ui::TvButton *delete_;
};

// What the results area shows when no shelf does: the first-load indicator
// while a search runs, else an icon, a heading and a line of text.
class SearchEmptyState : public QWidget {
  Q_OBJECT
 public:
  explicit SearchEmptyState(QWidget *parent = nullptr);
  void setFlags(bool noResults, bool loading);
  bool noResults() const { return noResults_; }
  bool loading() const { return loading_; }
  ui::BrowseLoadingIndicator *indicator() const { return indicator_; }
  ui::StyledLabel *heading() const { return heading_; }
  ui::StyledLabel *body() const { return body_; }
  void retranslate();

 private:
  bool noResults_ = false;
  bool loading_ = false;
  ui::BrowseLoadingIndicator *indicator_;
  QWidget *column_;
  class Glyph *icon_;
  ui::StyledLabel *heading_;
  ui::StyledLabel *body_;
};

}  // namespace search
}  // namespace tavro
