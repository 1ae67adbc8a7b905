#pragma once
// The application's transient message host: floating snack bars, one at a time,
// queued, 4 s each. Code without a widget reaches it through Messenger::current(),
// which is null until the root installs one.
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTimer;

namespace tavro::ui {

class Messenger : public QWidget {
  Q_OBJECT
 public:
  static constexpr int showMs = 4000;

  // A host over `window`; becomes current.
  explicit Messenger(QWidget *window);
  ~Messenger() override;

  static Messenger *current();
  // Shows a snack bar now or after those already queued.
  void showMessage(const QString &text);
  QString currentText() const { return currentText_; }
  int queued() const { return static_cast<int>(queue_.size()); }
  // Ends the snack bar on screen (the timer does this after 4 s).
  void next();
  QTimer *timer() const { return timer_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void place();
  QStringList queue_;
  QString currentText_;
  QTimer *timer_;
};

// Shows a snack bar when the main interface is up; nothing otherwise.
void showSnack(const QString &text);

}  // namespace tavro::ui
