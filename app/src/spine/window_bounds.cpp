/*
 * Converts window geometry to and from a stored line of four numbers, and decides whether a stored
 * rectangle may be used. On restore the text is parsed, checked against the current displays and
 * only then applied; a failed check leaves the window as it is. On the way back, WindowBoundsSaver
 * watches move and resize events and writes once they have paused for the timer's delay.
 */
#include "spine/window_bounds.h"
#include "services/settings_keys.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace tavro {
namespace {

// Whole numbers keep one decimal: 100 gives "100.0", 100.5 gives "100.5". The 1e15 limit keeps the
// cast to a 64-bit integer in range.
QString formatNumber(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return QString::number(static_cast<qint64>(v)) + QStringLiteral(".0");
  }
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

// Needs exactly four finite numbers, blanks around them allowed: "10, 20, 1200, 800" parses,
// "10,20,1200" does not. Sizes are not judged here; windowBoundsUsable() does that.
std::optional<QRectF> parseWindowBounds(const QString &text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 4) {
    return std::nullopt;
  }
  double values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(values[i])) {
      return std::nullopt;
    }
  }
  return QRectF(values[0], values[1], values[2], values[3]);
}

QString formatWindowBounds(const QRectF &b) {
  return QStringList{formatNumber(b.x()), formatNumber(b.y()), formatNumber(b.width()), formatNumber(b.height())}
      .join(QLatin1Char(','));
}

bool windowBoundsUsable(const QRectF &b, const QList<QRectF> &visibleAreas) {
  if (b.width() < 1100 || b.height() < 700 || b.width() > 10000) {
    return false;
  }
  const QRectF titleStrip(b.x(), b.y(), b.width(), 60);
  for (const QRectF &area : visibleAreas) {
    const QRectF overlap = titleStrip.intersected(area);
    // One display must show enough by itself; parts on two displays are not added up. On a 1920 by
    // 1080 display at the origin, a window at x 1720 shows 200 pixels and passes, while 1721 shows
    // 199 and fails.
    if (overlap.width() >= 200 && overlap.height() >= 30) {
      return true;
    }
  }
  return false;
}

QList<QRectF> displayVisibleAreas() {
  QList<QRectF> areas;
  for (QScreen *screen : QGuiApplication::screens()) {
    QRect area = screen->availableGeometry();
    // Falls back to the full screen when no usable area is reported.
    if (area.isEmpty()) {
      area = screen->geometry();
    }
    areas << QRectF(area);
  }
  return areas;
}

void restoreWindowBounds(QWidget *window, const std::optional<QString> &stored) {
  if (!window || !stored) {
    return;
  }
  const auto bounds = parseWindowBounds(*stored);
  if (!bounds || !windowBoundsUsable(*bounds, displayVisibleAreas())) {
    return;
  }
  window->setGeometry(bounds->toRect());
}

// The window owns the saver and the saver owns the timer, so all of them go away with the window.
WindowBoundsSaver::WindowBoundsSaver(QWidget *window, Writer writer, int delayMs)
    : QObject(window), window_(window), writer_(std::move(writer)), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(delayMs);
  connect(timer_, &QTimer::timeout, this, &WindowBoundsSaver::save);
  window->installEventFilter(this);
}

bool WindowBoundsSaver::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    timer_->start();  // restarts a pending save
  }
  // The event is only observed; the window still receives it.
  return QObject::eventFilter(watched, event);
}

void WindowBoundsSaver::save() {
  // Skipping these states keeps the last normal bounds in the store instead of a screen-filling
  // rectangle.
  if (!window_ || window_->isMaximized() || window_->isFullScreen()) {
    return;
  }
  const QRect frame = window_->frameGeometry();
  try {
    writer_(keys::windowBounds, formatWindowBounds(QRectF(frame)));
  } catch (...) {
    // A failed save only loses the remembered position.
  }
}

}  // namespace tavro
