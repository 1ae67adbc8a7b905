/*
 * Shows tooltips as child widgets of the target's own window, driven by an event filter on the
 * whole application. Entering a widget that has a tooltip makes it pending and starts a one-shot
 * timer, whose timeout calls showFor to build and place the box. Leaving that widget, pressing a
 * button or key, or turning the wheel cancels the wait and removes the box.
 */
#include "ui/overlay/tooltip_layer.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPainter>

#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

namespace tavro::ui {

namespace {

// Keyed by bare address, so entries must go when their widget dies; otherwise a later widget at
// the same address would inherit the placement.
QHash<const QWidget *, TooltipLayer::Placement> &placements() {
  static QHash<const QWidget *, TooltipLayer::Placement> all;
  return all;
}

class TooltipBox : public QWidget {
 public:
  TooltipBox(const QString &text, QWidget *parent)
      : QWidget(parent), text_(text, TavroTheme::current().text(TavroTheme::tooltip.text), 0) {
    text_.setColor(argb(TavroTheme::tooltip.textColor));
    // The box lies over other widgets of the window. If it took the mouse, the target beneath
    // could get a Leave, which hides the tip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const qreal natural = QFontMetricsF(text_.style().font).horizontalAdvance(text) + 1;
    // Text wraps beyond 320 px. An advance of 100.4 gives a 118 px box (102 + 2 × 8); an advance
    // of 500 gives 336.
    const qreal width = qMin<qreal>(natural, 320);
    resize(qCeil(width) + 2 * padX, static_cast<int>(text_.heightForWidth(width)) + 2 * padY);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(argb(TavroTheme::tooltip.border), 1));
    painter.setBrush(argb(TavroTheme::tooltip.background));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), TavroTheme::tooltip.radius,
                            TavroTheme::tooltip.radius);
    text_.paint(painter, QPointF(padX, padY), width() - 2 * padX);
  }

 private:
  static constexpr int padX = 8;
  static constexpr int padY = 4;
  StyledText text_;
};

constexpr int gap = 6;

}  // namespace

TooltipLayer::TooltipLayer(QObject *parent) : QObject(parent), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(TavroTheme::tooltip.showDelayMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    // The pointer clears itself if the widget is destroyed during the wait.
    if (pending_) {
      showFor(pending_);
    }
  });
}

TooltipLayer &TooltipLayer::instance() {
  static TooltipLayer *layer = [] {
    auto *created = new TooltipLayer(qApp);
    // Needs an existing QApplication. Filtering there lets one object watch every widget without
    // registration.
    qApp->installEventFilter(created);
    return created;
  }();
  return *layer;
}

void TooltipLayer::setPlacement(QWidget *target, Placement placement) {
  instance();
  placements().insert(target, std::move(placement));
  // The pointer serves only as a key here and is not dereferenced, as the widget is already being
  // destroyed.
  QObject::connect(target, &QObject::destroyed, [target] { placements().remove(target); });
}

QWidget *TooltipLayer::box() const { return box_; }

void TooltipLayer::showFor(QWidget *target) {
  // Runs before the checks, so an unsuitable target still removes the old box and there is at most
  // one.
  hideTip();
  if (target == nullptr || target->toolTip().isEmpty() || !target->isVisible()) {
    return;
  }
  QWidget *window = target->window();
  auto *box = new TooltipBox(target->toolTip(), window);
  const QRect area(target->mapTo(window, QPoint(0, 0)), target->size());
  QPoint at;
  const auto placement = placements().constFind(target);
  if (placement != placements().constEnd()) {
    at = (*placement)(target, box->size());
  } else {
    // QRect::bottom() is the last row inside, hence the + 1. A target at y 100, 30 px high, puts
    // the box at 136; a 24 px box in a 150 px window would overflow, so it moves up to 70.
    at = QPoint(area.center().x() - box->width() / 2, area.bottom() + 1 + gap);
    if (at.y() + box->height() > window->height()) {
      at.setY(area.top() - gap - box->height());
    }
  }
  // Applies to custom placements too, but only sideways; their y is used as returned. A box wider
  // than the window starts at 0.
  at.setX(qBound(0, at.x(), qMax(0, window->width() - box->width())));
  box->move(at);
  box->show();
  box->raise();
  box_ = box;
  target_ = target;
}

void TooltipLayer::hideTip() {
  timer_->stop();
  if (box_) {
    // Deletion is deferred because this can run while an event is being delivered; hiding takes
    // effect at once. pending_ is left to the callers.
    box_->deleteLater();
    box_->hide();
  }
  box_ = nullptr;
  target_ = nullptr;
}

bool TooltipLayer::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
    case QEvent::ToolTip:
      return true;  // never Qt's own window
    case QEvent::Enter:
    case QEvent::HoverEnter:
      if (watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // One hover can deliver both Enter and HoverEnter; without the pending_ test the second
        // would restart the delay.
        if (!widget->toolTip().isEmpty() && widget != target_ && widget != pending_) {
          hideTip();
          pending_ = widget;
          timer_->start();
        }
      }
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      if (watched == pending_ || watched == target_) {
        pending_ = nullptr;
        hideTip();
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      // Input is only observed, not consumed: the filter returns false, so the click, scroll or
      // key still reaches its receiver.
      if (box_ || timer_->isActive()) {
        pending_ = nullptr;
        hideTip();
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace tavro::ui
