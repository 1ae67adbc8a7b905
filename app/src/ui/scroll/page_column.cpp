/*
 * Builds the nested layouts of a scrolling page and returns the parts its caller fills.
 */
#include "ui/scroll/page_column.h"

#include <QVBoxLayout>
#include <QWidget>

#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"

namespace tavro::ui {

PageColumn pageColumn(QWidget *host, const QString &name, const QMargins &margins, int spacing) {
  auto *layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new ScrollView(Qt::Vertical, host);
  scroll->setObjectName(name + QStringLiteral("Scroll"));
  new SmoothWheel(scroll, true, 8);
  layout->addWidget(scroll);
  // It has no parent yet and is not in the scroller, so the caller must hand it over once the
  // column is filled.
  auto *content = new QWidget();
  content->setObjectName(name + QStringLiteral("Content"));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  return {scroll, content, column};
}

}  // namespace tavro::ui
