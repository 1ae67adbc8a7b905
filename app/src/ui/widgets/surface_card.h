#pragma once
// A rounded card with a hairline border behind a group of controls.
#include <QRgb>
#include <QWidget>

#include "ui/theme/palette.h"

namespace tavro::ui {

class SurfaceCard : public QWidget {
  Q_OBJECT
 public:
  explicit SurfaceCard(QWidget *parent = nullptr, qreal radius = 12, QRgb fill = palette::surface);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  qreal radius_;
  QRgb fill_;
};

}  // namespace tavro::ui
