#pragma once
// A focus traversal group: a scope widget that owns an EdgeCallbackTraversalPolicy.
#include <QWidget>

#include "ui/focus/traversal_policy.h"

#include <functional>

namespace tavro::ui {

class FocusGroup : public QWidget {
  Q_OBJECT
 public:
  FocusGroup(EdgeCallbackTraversalPolicy::OnEdge onEdge, qreal minX, QWidget *parent = nullptr);
  explicit FocusGroup(QWidget *parent = nullptr);  // edge callback that always declines, minX 0

  EdgeCallbackTraversalPolicy &policy() { return policy_; }
  // The nearest group holding `widget` (itself included).
  static FocusGroup *of(const QWidget *widget);

 private:
  EdgeCallbackTraversalPolicy policy_;
};

// The application-wide key filter that drives directional focus: arrows, Tab and
// Shift+Tab inside focus groups. Qt's own arrow handling (QPushButton moving
// along the Tab chain, scroll areas scrolling) never sees those keys there.
class TvFocusEngine : public QObject {
  Q_OBJECT
 public:
  static TvFocusEngine &instance();

  // Keys meant for widgets outside `accepts` (for example below a modal layer)
  // are dropped; set by the modal layer.
  using KeyGate = std::function<bool(QWidget *receiver)>;
  void setKeyGate(KeyGate gate) { keyGate_ = std::move(gate); }
  // Keys meant for a page that another page covers are dropped, and this is
  // called so that the top page takes focus; set by the router.
  void setStrayKeyHandler(std::function<void()> handler) { strayKey_ = std::move(handler); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit TvFocusEngine(QObject *parent);
  void focusChanged(QWidget *old, QWidget *now);
  bool handleKey(QWidget *focus, int key);

  QWidget *focused_ = nullptr;  // compared only, never dereferenced once gone
  QPointer<QWidget> focusedScope_;
  bool restoring_ = false;
  KeyGate keyGate_;
  std::function<void()> strayKey_;
};

}  // namespace tavro::ui
