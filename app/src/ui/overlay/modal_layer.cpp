/*
 * Stacks modal entries in one layer per window and decides where keys and focus go while they
 * stand. push() records the focused widget as the opener, takes the routes below out of use and
 * shows the entry. Closing runs the other way: the entry emits closed(), the layer restores the
 * route beneath and returns the focus, and only then is the entry hidden and deleted. A second
 * check on the next event loop turn repairs focus that was lost meanwhile.
 */
#include "ui/overlay/modal_layer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "services/settings_service.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/traversal_policy.h"

namespace tavro::ui {

namespace {
const char *const layerName = "tavroModalLayer";
}

ModalEntry::ModalEntry(QWidget *content, QRgb barrier, bool barrierDismissible, QWidget *parent)
    : QWidget(parent),
      content_(content),
      group_(new FocusGroup(this)),
      barrier_(barrier),
      dismissible_(barrierDismissible),
      fade_(new QVariantAnimation(this)) {
  route_ = new RouteScope(this, RouteScope::Kind::Dialog);
  group_->setObjectName(QStringLiteral("dialog-group"));
  auto *layout = new QVBoxLayout(group_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  // Content that changes its size later posts a layout request to the group, which is the cue to
  // centre it again.
  group_->installEventFilter(this);
  fade_->setDuration(fadeMs);
  fade_->setStartValue(0.0);
  fade_->setEndValue(1.0);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    opacity_ = v.toReal();
    update();
  });
  if (SettingsService::reduceEffects) {
    opacity_ = 1;
  } else {
    fade_->start();
  }
  // The size has to be set before placeContent(), which centres within it. The parent must not be
  // null.
  setGeometry(parent->rect());
  placeContent();
}

ModalEntry::~ModalEntry() = default;

void ModalEntry::close() {
  if (closing_) {
    return;
  }
  // Set before the signal, because a slot may call close() again, as a dialog handle does; that
  // call then returns at once.
  closing_ = true;
  // The layer gives focus back first: hidden with the focus inside, the entry
  // would pass it along the window's tab chain (the rail's first button).
  emit closed();
  hide();
  // Deferred because close() can run inside one of the entry's own handlers, such as the mouse
  // release.
  deleteLater();
}

void ModalEntry::grabFocus() {
  if (closing_ || !isVisible()) {
    return;
  }
  QWidget *focus = QApplication::focusWidget();
  if (focus != nullptr && (focus == group_ || group_->isAncestorOf(focus))) {
    // Focus on a control inside stays where it is, but focus on the group itself moves on to the
    // first control.
    if (focus != group_) {
      return;
    }
  }
  if (QWidget *first = group_->policy().nextInReadingOrder(group_, true)) {
    first->setFocus(Qt::OtherFocusReason);
  }
}

void ModalEntry::placeContent() {
  // The size hint, not height-for-width: a content widget with a layout would
  // be asked its layout's minimum instead of its own answer.
  QSize hint = content_->sizeHint().expandedTo(content_->minimumSize()).boundedTo(size());
  const QSize maximum = content_->maximumSize().boundedTo(size());
  hint = hint.boundedTo(maximum);
  // A hint counts wrapped text at its natural width; narrower, it takes more
  // lines, and a box that short squeezes the actions to nothing.
  if (content_->hasHeightForWidth()) {
    // A hint of 600 by 100 in a layer 400 wide becomes 400 wide; if the content then needs a
    // height of 140, it gets 140, up to the maximum.
    hint.setHeight(std::min(std::max(hint.height(), content_->heightForWidth(hint.width())), maximum.height()));
  }
  group_->setGeometry(QRect(QPoint((width() - hint.width()) / 2, (height() - hint.height()) / 2), hint));
}

void ModalEntry::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  QColor color = QColor::fromRgba(barrier_);
  // The fade applies to the barrier and not to the content: an alpha of 0.6 at opacity 0.5 paints
  // as 0.3.
  color.setAlphaF(color.alphaF() * opacity_);
  painter.fillRect(rect(), color);
}

void ModalEntry::mousePressEvent(QMouseEvent *event) {
  pressedOnBarrier_ = true;
  event->accept();
}

void ModalEntry::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  // Both press and release must reach the entry, so a drag that began elsewhere does not dismiss
  // it.
  if (pressedOnBarrier_ && dismissible_ && rect().contains(event->position().toPoint())) {
    pressedOnBarrier_ = false;
    emit dismissed();
    close();
    return;
  }
  pressedOnBarrier_ = false;
}

// Accepted so that the wheel does not go on to the layer and the window.
void ModalEntry::wheelEvent(QWheelEvent *event) { event->accept(); }

void ModalEntry::resizeEvent(QResizeEvent *) { placeContent(); }

bool ModalEntry::eventFilter(QObject *watched, QEvent *event) {
  if (watched == group_ && event->type() == QEvent::LayoutRequest) {
    placeContent();
  }
  return QWidget::eventFilter(watched, event);
}

ModalLayer::~ModalLayer() { RouteScope::setCovered(window_, false); }

ModalLayer::ModalLayer(QWidget *window) : QWidget(window), window_(window) {
  setObjectName(QString::fromLatin1(layerName));
  setAttribute(Qt::WA_NoSystemBackground);
  setGeometry(window->rect());
  window->installEventFilter(this);
  hide();
  TvFocusEngine::instance();
}

ModalLayer *ModalLayer::find(const QWidget *window) {
  // Looks among direct children only, so a layer nested deeper is not taken for this window's own.
  return window != nullptr
             ? window->findChild<ModalLayer *>(QString::fromLatin1(layerName), Qt::FindDirectChildrenOnly)
             : nullptr;
}

ModalLayer *ModalLayer::of(QWidget *widget) {
  QWidget *window = widget->window();
  if (ModalLayer *layer = find(window)) {
    return layer;
  }
  return new ModalLayer(window);
}

ModalEntry *ModalLayer::push(QWidget *content, QRgb barrier, bool barrierDismissible) {
  // The page beneath stops being current while the entry stands.
  QWidget *focus = QApplication::focusWidget();
  auto *entry = new ModalEntry(content, barrier, barrierDismissible, this);
  // A focused widget in another window is not recorded; on closing, focus then goes to the next
  // entry or the page.
  if (focus != nullptr && focus->window() == window()) {
    entry->setOpener(focus);
  }
  entries_.push_back(entry);
  connect(entry, &ModalEntry::closed, this, [this, entry] { entryClosed(entry); });
  for (const auto &below : entries_) {
    if (below && below != entry) {
      below->route()->setCurrent(false);
    }
  }
  RouteScope::setCovered(window(), true);
  entry->show();
  updateVisibility();
  // The gate captures nothing and finds the layer from the receiver's window, so the same function
  // serves each window and outlives any layer.
  TvFocusEngine::instance().setKeyGate([](QWidget *receiver) {
    ModalLayer *layer = find(receiver->window());
    return layer == nullptr || layer->acceptsKeysFor(receiver);
  });
  return entry;
}

void ModalLayer::entryClosed(ModalEntry *entry) {
  // The entry is already marked as closing here, so top() skips it. Routes are restored before
  // focus is given back because giveFocusBack() accepts just widgets on the current route.
  const QPointer<QWidget> opener = entry->opener();
  std::erase_if(entries_, [entry](const QPointer<ModalEntry> &e) { return !e || e == entry; });
  ModalEntry *next = top();
  if (next != nullptr) {
    next->route()->setCurrent(true);
  } else {
    RouteScope::setCovered(window(), false);
  }
  giveFocusBack(opener, next);
  updateVisibility();
  // What the dialog's result does next (a rebuilt row, a closed menu) may take
  // the control away; its replacement, or the page's entry, is then the place.
  const QPointer<ModalEntry> below(next);
  QTimer::singleShot(0, this, [this, opener, below, hadNext = next != nullptr] {
    // The entry that was to receive the focus has gone too, and its own closing deals with the
    // focus.
    if (hadNext && !below) {
      return;
    }
    QWidget *focus = QApplication::focusWidget();
    // Focus resting on a mere scope does not count as settled, since no control would then have
    // it.
    const bool settled = focus != nullptr && focus->isVisible() && acceptsKeysFor(focus) && isOnCurrentRoute(focus) &&
                         !isFocusScope(focus);
    if (!settled) {
      giveFocusBack(opener, below);
    }
  });
}

void ModalLayer::giveFocusBack(const QPointer<QWidget> &opener, ModalEntry *next) {
  const auto usable = [this](const QWidget *w) {
    return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && acceptsKeysFor(w) &&
           isOnCurrentRoute(w) && !isFocusScope(w);
  };
  // An opener shown only while its control holds the focus (a row's trailing
  // button) is hidden by the time the dialog closes: the control takes it.
  QWidget *target = opener && usable(opener) ? opener.data() : nullptr;
  // Climbs from the opener to the nearest usable TvControl and stops at the window.
  for (QWidget *w = opener ? opener->parentWidget() : nullptr; target == nullptr && w != nullptr && !w->isWindow();
       w = w->parentWidget()) {
    if (qobject_cast<TvControl *>(w) != nullptr && usable(w)) target = w;
  }
  if (target != nullptr) {
    target->setFocus(Qt::OtherFocusReason);
  } else if (next != nullptr) {
    // With no usable opener the entry below takes the focus. Without one the page does, unless it
    // holds the focus already: first through its entry, else on the page widget itself.
    next->grabFocus();
  } else if (QWidget *page = RouteScope::currentPageOf(window()); page != nullptr && !holdsFocus(page)) {
    if (!focusPageEntry(page)) {
      page->setFocus(Qt::OtherFocusReason);
    }
  }
}

ModalEntry *ModalLayer::top() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    // Closed entries live on until their deferred deletion, so dead and closing ones are both
    // passed over.
    if (*it && !(*it)->isClosing()) {
      return *it;
    }
  }
  return nullptr;
}

int ModalLayer::count() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [](const QPointer<ModalEntry> &e) { return e && !e->isClosing(); }));
}

bool ModalLayer::acceptsKeysFor(const QWidget *widget) const {
  const ModalEntry *entry = top();
  // The key still travels up from the entry through the layer to the window,
  // whose handler sees what nothing handled.
  return entry == nullptr || widget == entry || entry->isAncestorOf(widget) || widget == this ||
         widget->window() == widget;
}

// Hidden when no entry is left, because the layer spans the window and would otherwise keep the
// mouse from the page.
void ModalLayer::updateVisibility() {
  setVisible(top() != nullptr);
  if (isVisible()) {
    raise();
  }
}

bool ModalLayer::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    for (const auto &entry : entries_) {
      if (entry) {
        // The resize makes each entry centre its content again.
        entry->setGeometry(rect());
      }
    }
  } else if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) {
    // A new child is stacked on top of the layer. Raising waits for the event loop, as the child
    // may still be under construction when this event arrives.
    QTimer::singleShot(0, this, [this] { raise(); });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro::ui
