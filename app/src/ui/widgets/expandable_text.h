#pragma once
// A description of a few lines that opens to its full length on a click; the
// height follows over 220 ms, anchored at the top. A new text closes it again.
#include <QWidget>

#include "ui/theme/styled_text.h"

class QVariantAnimation;

namespace tavro::ui {

class ExpandableText : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kResizeMs = 220;
  static constexpr qreal kLineHeight = 1.45;

  explicit ExpandableText(const QString &text = {}, int maxLines = 3, QWidget *parent = nullptr);

  void setText(const QString &text);
  QString text() const { return text_.text(); }
  // Lines when collapsed; 0 or less counts as 1.
  int maxLines() const { return maxLines_; }
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  void toggle() { setExpanded(!expanded_); }
  // Lines shown at the current width.
  int shownLines() const;
  bool isAnimating() const;
  const StyledText &styledText() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  qreal targetHeight(qreal width) const;
  void animateTo();

  StyledText text_;
  int maxLines_;
  bool expanded_ = false;
  QVariantAnimation *size_;
  qreal from_ = 0;  // height when the change began
};

}  // namespace tavro::ui
