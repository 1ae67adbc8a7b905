#pragma once
// Modal dialogs whose content grabs keyboard focus once on screen and keeps
// directional focus inside itself.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "async/future.h"
#include "ui/overlay/modal_layer.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavro::ui {

// Closes a dialog with a result; the first close wins.
template <class T>
class DialogHandle {
 public:
  void close(std::optional<T> result = std::nullopt) {
    if (done_) {
      return;
    }
    done_ = true;
    completer_.complete(std::move(result));
    if (entry_) {
      entry_->close();
    }
  }
  bool isClosed() const { return done_; }
  ModalEntry *entry() const { return entry_; }
  Future<std::optional<T>> future() const { return completer_.future(); }
  void attach(ModalEntry *entry) { entry_ = entry; }

 private:
  Completer<std::optional<T>> completer_;
  QPointer<ModalEntry> entry_;
  bool done_ = false;
};

namespace detail {
// Grabs focus after the first painted frame and again after the next.
void grabFocusAfterFrames(ModalEntry *entry);
}  // namespace detail

// Shows the builder's content as a modal entry; completes exactly once with the
// value it is closed with, or none (barrier click, context gone).
template <class T, class Builder>
Future<std::optional<T>> showFocusedDialog(QWidget *context, Builder builder, bool barrierDismissible = true,
                                          QRgb barrier = ModalEntry::defaultBarrier) {
  auto handle = std::make_shared<DialogHandle<T>>();
  Future<std::optional<T>> result = handle->future();
  if (context == nullptr) {
    handle->close();
    return result;
  }
  QWidget *content = builder(handle);
  ModalEntry *entry = ModalLayer::of(context)->push(content, barrier, barrierDismissible);
  handle->attach(entry);
  QObject::connect(entry, &ModalEntry::closed, entry, [handle] { handle->close(); });
  // Guarded on the context: when it goes, the dialog goes with it.
  QObject::connect(context, &QObject::destroyed, entry, [handle] { handle->close(); });
  detail::grabFocusAfterFrames(entry);
  return result;
}

// A dialog's frame: canvas background, radius 18, 1 px hairline inside the edge;
// title, body and centred actions.
class DialogFrame : public QWidget {
 public:
  DialogFrame(const QString &title, QWidget *body, const QList<QWidget *> &actions, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
};

}  // namespace tavro::ui
