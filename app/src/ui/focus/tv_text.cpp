/*
 * Puts thin layout wrappers around sliders, text fields and pages, and counts text by grapheme.
 * Two wrappers register a back closer that declines each request, and the keyboard host mirrors
 * its field's text, emitting its own signal when read() finds a difference.
 */
#include "ui/focus/tv_text.h"

#include <QAbstractSlider>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_back_modes.h"

namespace tavro::ui {

namespace {
// The layout makes the child a child of the host; a null child leaves an empty layout.
QVBoxLayout *wrap(QWidget *host, QWidget *child) {
  auto *layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child != nullptr) {
    layout->addWidget(child);
  }
  return layout;
}
}  // namespace

int TvTextEditor::length(const QString &text) {
  if (text.isEmpty()) {
    return 0;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  // Each step ends one cluster: "e", a combining accent and "x" are three code units but count as
  // 2.
  while (finder.toNextBoundary() != -1) {
    ++count;
  }
  return count;
}

TvAdjustable::TvAdjustable(QAbstractSlider *slider, QWidget *parent) : QWidget(parent), slider_(slider) {
  setObjectName(QStringLiteral("tvAdjustable"));
  wrap(this, slider);
  TvBackModes::registerCloser(this, [] { return false; });
}

// Without this the entry would stay in the registry and in its count after the wrapper is gone.
TvAdjustable::~TvAdjustable() { TvBackModes::unregisterCloser(this); }

bool TvAdjustable::wraps(const QWidget *widget) {
  // The search starts at the parent, so a TvAdjustable does not count as wrapped by itself.
  for (const QWidget *w = widget != nullptr ? widget->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<const TvAdjustable *>(w) != nullptr) {
      return true;
    }
  }
  return false;
}

TvFieldEscape::TvFieldEscape(QLineEdit *field, QWidget *parent) : QWidget(parent), field_(field) { wrap(this, field); }

TvKeyboardHost::TvKeyboardHost(QWidget *child, QLineEdit *field, QWidget *parent) : QWidget(parent) {
  wrap(this, child);
  setField(field);
  TvBackModes::registerCloser(this, [] { return false; });
}

TvKeyboardHost::~TvKeyboardHost() {
  TvBackModes::unregisterCloser(this);
  disconnect(connection_);
}

void TvKeyboardHost::setField(QLineEdit *field) {
  if (field == field_) {
    return;
  }
  // On the first call the connection is still empty, and disconnecting it does nothing.
  disconnect(connection_);
  field_ = field;
  if (field != nullptr) {
    // Selection-only changes do not emit textChanged.
    connection_ = connect(field, &QLineEdit::textChanged, this, [this] { read(); });
  }
  // Reports the new field's text at once instead of at the next edit; a null field reads as empty
  // text.
  read();
}

void TvKeyboardHost::read() {
  const QString text = field_ ? field_->text() : QString();
  if (text == text_ && length_ == TvTextEditor::length(text)) {
    return;
  }
  text_ = text;
  length_ = TvTextEditor::length(text);
  emit textChanged(text_);
}

TvPageFocusGuard::TvPageFocusGuard(const QString &name, QWidget *child, QWidget *parent)
    : QWidget(parent), name_(name) {
  setObjectName(QStringLiteral("page-") + name);
  setFocusPolicy(Qt::NoFocus);
  wrap(this, child);
}

void TvPageFocusGuard::relandIfLost(const QString &reason) {
  // Leaves a trace line and nothing else.
  TvAnchors::trace(QStringLiteral("%1: reland after %2 moves no focus").arg(objectName(), reason));
}

}  // namespace tavro::ui
