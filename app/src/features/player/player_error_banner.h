#pragma once
// The player's error banner over the video: the message with Retry and Back.

#include <QWidget>

class QLabel;
class QPushButton;

namespace tavro {

class PlayerErrorBanner : public QWidget {
  Q_OBJECT
 public:
  explicit PlayerErrorBanner(QWidget *parent = nullptr);

  void setText(const QString &text);
  QString text() const;
  void retranslate();
  // Centres itself in `area`.
  void place(const QRect &area);

 signals:
  void retryRequested();
  void backRequested();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QLabel *text_;
  QPushButton *retry_;
  QPushButton *back_;
};

}  // namespace tavro
