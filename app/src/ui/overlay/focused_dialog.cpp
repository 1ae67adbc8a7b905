/*
 * Times the focus grabs of a new dialog and lays out and paints its frame.
 */
#include "ui/overlay/focused_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

namespace tavro::ui {

void detail::grabFocusAfterFrames(ModalEntry *entry) {
  // The entry may be deleted before either timer fires. The second grab changes nothing if a
  // control inside already has the focus, because grabFocus() then returns early.
  QPointer<ModalEntry> guard(entry);
  QTimer::singleShot(0, entry, [guard] {
    if (!guard) {
      return;
    }
    guard->grabFocus();
    QTimer::singleShot(16, guard, [guard] {
      if (guard) {
        guard->grabFocus();
      }
    });
  });
}

DialogFrame::DialogFrame(const QString &title, QWidget *body, const QList<QWidget *> &actions, QWidget *parent)
    : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  if (!title.isEmpty()) {
    column->addWidget(new StyledLabel(title, TextRole::TitleLarge, 2));
  }
  if (body != nullptr) {
    // The body takes the spare height, which keeps title and actions at their own size.
    column->addWidget(body, 1);
  }
  if (!actions.isEmpty()) {
    auto *row = new QHBoxLayout;
    // Equal stretches before and after the buttons centre them.
    row->addStretch();
    for (QWidget *action : actions) {
      row->addWidget(action);
    }
    row->addStretch();
    column->addLayout(row);
  }
}

void DialogFrame::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DialogStyle &style = TavroTheme::dialog;
  // Half the border width, so the stroke stays inside the widget.
  const qreal inset = style.borderWidth / 2;
  painter.setPen(QPen(argb(style.border), style.borderWidth));
  painter.setBrush(argb(style.background));
  painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), style.radius, style.radius);
}

}  // namespace tavro::ui
