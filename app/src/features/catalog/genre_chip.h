#pragma once
// A genre chip of the catalogue page: filled with the accent colour and a dark
// label when selected; a 2 px border when focused (white on a selected chip,
// accent otherwise) with a light gold label on an unselected one; a faint
// border and a grey label otherwise. It scrolls itself into view, centred, when
// it gains the focus.
#include "ui/focus/tv_control.h"

namespace tavro::catalog {

class GenreChip : public ui::TvControl {
  Q_OBJECT
 public:
  static constexpr int kHeight = 36;
  static constexpr int kRevealMs = 220;

  GenreChip(const QString &text, bool selected, QWidget *parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString &text);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  QString text_;
  bool selected_;
};

}  // namespace tavro::catalog
