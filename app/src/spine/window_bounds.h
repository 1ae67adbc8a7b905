#pragma once
// The window's saved position and size ("window.bounds"): parsing, the rule that
// keeps a window reachable on some display, and the debounced save.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QWidget;

namespace tavro {


std::optional<QRectF> parseWindowBounds(const QString &text);
QString formatWindowBounds(const QRectF &bounds);
// Size limits, and at least 200 by 30 pixels of the 60-pixel title strip on one display.
bool windowBoundsUsable(const QRectF &bounds, const QList<QRectF> &visibleAreas);
QList<QRectF> displayVisibleAreas();
// Applies the stored text to the window when it passes the rules; never fails.
void restoreWindowBounds(QWidget *window, const std::optional<QString> &stored);

// Stores the window's bounds one second after the last move or resize.
class WindowBoundsSaver : public QObject {
 public:
  using Writer = std::function<void(const QString &key, const QString &value)>;
  WindowBoundsSaver(QWidget *window, Writer writer, int delayMs = 1000);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void save();
  QPointer<QWidget> window_;
  Writer writer_;
  QTimer *timer_;
};

}  // namespace tavro
