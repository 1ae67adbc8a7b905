#pragma once
// The seek bar: track, buffered part, thumb and chapter marks in one widget.
// A position change repaints only this widget; dragging reports scrub steps.
#include <QList>
#include <QPixmap>
#include <QWidget>

namespace tavro::player {

class SeekBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal trackHeight = 3.5;
  static constexpr qreal thumbRadius = 6.5;
  static constexpr QRgb markColor = 0xE606070B;

  explicit SeekBar(QWidget *parent = nullptr);

  // Values in milliseconds; the maximum is at least 1.
  void setValues(qint64 value, qint64 buffered, qint64 maximum);
  void setMarks(const QList<double> &fractions);
  qint64 value() const { return value_; }
  qint64 buffered() const { return buffered_; }
  qint64 maximum() const { return maximum_; }
  const QList<double> &marks() const { return marks_; }
  // The x of a fraction of the track, and the value under an x.
  qreal xOf(double fraction) const;
  qint64 valueAt(qreal x) const;
  QSize sizeHint() const override;

 signals:
  void scrubStarted(qint64 value);
  void scrubbed(qint64 value);
  void scrubEnded(qint64 value);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  // The track in its three states (bare, buffered, played) and the thumb, drawn
  // once per size: the bar repaints with nearly every video frame, and filling
  // antialiased shapes each time cost more than copying them.
  void ensurePictures();
  QPixmap parts_[3];
  QPixmap thumb_;
  int partsTop_ = 0;
  int partsHeight_ = 0;
  QSize partsFor_;
  qreal partsDpr_ = 0;
  qint64 value_ = 0;
  qint64 buffered_ = 0;
  qint64 maximum_ = 1;
  QList<double> marks_;
  bool dragging_ = false;
};

}  // namespace tavro::player
