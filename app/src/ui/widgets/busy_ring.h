#pragma once

#include <QRgb>
#include <QWidget>

class QVariantAnimation;

namespace tavro::ui {

// A small turning arc for work in progress; turns only while shown.
class BusyRing : public QWidget {
 public:
  BusyRing(int size, QRgb color, QWidget *parent = nullptr);

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  QRgb color_;
  QVariantAnimation *animation_;
  qreal angle_ = 0;
};

}  // namespace tavro::ui
