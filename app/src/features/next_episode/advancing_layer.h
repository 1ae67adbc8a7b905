#pragma once
// The dimmed layer over the video while the player moves to the next episode:
// an amber ring and "Finding the next episode…". It spins only while shown.
#include <QWidget>

namespace tavro::next_episode {

class AdvancingLayer : public QWidget {
  Q_OBJECT
 public:
  explicit AdvancingLayer(QWidget *parent = nullptr);
  QString text() const { return text_; }

 protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void timerEvent(QTimerEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  QString text_;
  int timer_ = 0;
  int angle_ = 0;
};

}  // namespace tavro::next_episode
