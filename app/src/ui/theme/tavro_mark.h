#pragma once
// The painted brand mark: a gold T-like stroke and five rays on a dark rounded square.
#include <QWidget>

class QPainter;

namespace tavro::ui {

class TavroMark : public QWidget {
 public:
  explicit TavroMark(qreal size = 40, QWidget *parent = nullptr);
  qreal markSize() const { return size_; }
  QSize sizeHint() const override;

  // Draws the mark into the square (0, 0)–(w, w) of the painter's coordinates.
  static void paint(QPainter &painter, qreal w);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  qreal size_;
};

}  // namespace tavro::ui
