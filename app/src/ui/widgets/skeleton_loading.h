#pragma once
// The loading row of browse pages: an 18 px gold spinner and "Loading…". It
// spins unless reduce effects is on or the platform asks for no animations; then
// it shows a still three-quarter arc. One accessible node that screen readers
// announce.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tavro::ui {

class ScrollView;

// Whether the platform asks programs not to animate (Windows' "show animations"
// switched off). Never on Linux.
bool platformDisablesAnimations();
// Test seam: a fixed answer, or none for the platform's own.
void setPlatformDisablesAnimationsForTesting(std::optional<bool> answer);

class BrowseLoadingIndicator : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpinner = 18;
  static constexpr qreal kStroke = 2;
  static constexpr QRgb kGold = 0xFFF2C14E;
  static constexpr int kCycleMs = 1333;

  explicit BrowseLoadingIndicator(bool more = false, QWidget *parent = nullptr);

  bool more() const { return more_; }
  QString text() const;
  // Still: built with reduce effects on or animations disabled by the platform.
  bool isStill() const { return still_; }
  bool isSpinning() const;
  // 0..1 of the spin cycle (0 while still).
  qreal spinValue() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool event(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  // Whether the spinner may run now (the sliver form narrows it to the viewport).
  virtual bool mayRun() const { return isVisible(); }
  void updateRunning();

 private:
  QRectF spinnerRect() const;
  void refreshText();
  bool more_;
  bool still_;
  QString text_;
  QVariantAnimation *spin_ = nullptr;
};

// The indicator as a section of a scrolled page: its spinner runs only while the
// row lies inside the enclosing ScrollView's viewport.
class SliverBrowseLoadingIndicator : public BrowseLoadingIndicator {
  Q_OBJECT
 public:
  explicit SliverBrowseLoadingIndicator(bool more = false, QWidget *parent = nullptr);
  bool isInViewport() const;

 protected:
  bool mayRun() const override;
  void showEvent(QShowEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void watchView();
  QPointer<ScrollView> view_;
  QMetaObject::Connection scrolled_;
};

}  // namespace tavro::ui
