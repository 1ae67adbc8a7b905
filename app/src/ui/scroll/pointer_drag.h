#pragma once
// A press on `widget` starts a drag of its own (a row's handle): the scroll
// views around it never scroll with that pointer.
class QWidget;

namespace tavro::ui {

void keepPointerDrag(QWidget *widget);

}  // namespace tavro::ui
