#pragma once
// The on-screen display: a top bar (back, title, stream name) and a control
// block (seek bar, then one row of controls) over gradients cached per size.
// It fades as one layer and keeps directional focus inside itself.
#include "features/player_ui/player_widgets.h"

#include <QPixmap>

#include <optional>

namespace tavro::ui {
class FocusGroup;
}

namespace tavro::player {

class PlayerControls;
class SeekBar;

// A text that repaints alone (the time label, with tabular figures).
class ClockLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ClockLabel(QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString text_;
  PaintCache<QString> cache_;
};

// The 90 px volume slider over 0..100.
class VolumeSlider : public QWidget {
  Q_OBJECT
 public:
  explicit VolumeSlider(QWidget *parent = nullptr);
  void setVolume(double volume);
  double volume() const { return volume_; }
  QSize sizeHint() const override { return QSize(90, 28); }

 signals:
  void moved(double volume);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  double at(qreal x) const;
  void paintLook(QPainter &painter);
  double volume_ = 100;
  bool dragging_ = false;
  PaintCache<double> cache_;
};

class PlayerOsd : public FadeLayer {
  Q_OBJECT
 public:
  static constexpr int topBarHeight = 120;
  static constexpr int rowHeight = 48;

  PlayerOsd(PlayerControls &controls, QWidget *parent = nullptr);

  // Reads the screen's state and the interface's own state.
  void sync();
  // Re-reads the catalogue texts.
  void retranslate();

  OsdButton *playPause() const { return playPause_; }
  OsdButton *back() const { return back_; }
  SeekBar *seekBar() const { return seekBar_; }
  ClockLabel *clock() const { return clock_; }
  // The buttons of the row by name: "back10", "forward10", "next", "mute",
  // "speed", "chapters", "audio", "subtitles", "fit", "tuning", "fullscreen".
  OsdButton *button(const QString &name) const;
  ui::FocusGroup *group() const { return group_; }
  QRect controlBlock() const;
  // The back button and the control row (less the seek bar and the clock).
  KeptParts *keptParts() const { return kept_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  OsdButton *addButton(const QString &name, char32_t glyph);
  void layoutRow();
  void setGradientColour(const QColor &colour);

  PlayerControls &controls_;
  ui::FocusGroup *group_;
  OsdButton *back_;
  OsdButton *playPause_;
  SeekBar *seekBar_;
  ClockLabel *clock_;
  VolumeSlider *volume_;
  QList<OsdButton *> rowButtons_;
  QString title_;
  QString streamName_;
  QColor bottomColour_;
  std::optional<double> shownRate_;
  KeptParts *kept_;
  // The bars, with the kept parts over them while those are kept.
  QPixmap topCache_;
  QPixmap bottomCache_;
};

}  // namespace tavro::player
