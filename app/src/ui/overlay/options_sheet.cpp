/*
 * Builds a sheet with a title and a scrolling column of option rows, and reports the picked row by
 * its index. showOptionsIndex opens it through showFocusedDialog; a row's activated signal becomes
 * chosen(i), and that closes the dialog handle with the same index. Each row keeps its own copy of
 * its spec, so the sheet does not need the caller's vector once it is built.
 */
#include "ui/overlay/options_sheet.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/overlay/focused_dialog.h"
#include "ui/scroll/curves.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"

namespace tavro::ui {

OptionRow::OptionRow(const OptionRowSpec &spec, QWidget *parent) : TvControl(parent), spec_(spec) {
  setAccessibleName(spec.label);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(spec.height > 0 ? spec.height : rowHeight);
  // Qt withholds focus and input from a disabled widget, so this is what makes the row inert;
  // paintEvent only dims it.
  setEnabled(!spec.disabled);
}

// Must agree with the height fixed in the constructor, because OptionsSheet::sizeHint adds up
// these hints. A spec height of 56 gives 56; zero or less gives 43.
QSize OptionRow::sizeHint() const { return QSize(300, spec_.height > 0 ? spec_.height : rowHeight); }

void OptionRow::focusInEvent(QFocusEvent *event) {
  TvControl::focusInEvent(event);
  // Focus can move to a row that is scrolled out of the column, so gaining it also asks for the
  // row to be brought into view.
  scrollIntoView(this, 0.5, stateMs, curves::easeOutCubic());
}

void OptionRow::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (spec_.disabled) painter.setOpacity(0.45);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  const qreal focused = showsFocusRing() ? focusLevel() : 0.0;
  // The larger level wins, so the highlight is filled once: hover at 1.0 with focus at 0.4 fills
  // at 1.0 instead of blending two layers.
  const qreal lit = qMax(hoverLevel(), focused);
  if (lit > 0) {
    QColor fill = argb(palette::raised);
    fill.setAlphaF(lit);
    painter.fillPath(shape, fill);
  }
  paintRipple(painter, shape, QColor::fromRgba(0x1AFFFFFF));
  if (focused > 0) {
    QColor ring = argb(palette::accent);
    ring.setAlphaF(focused);
    paintRing(painter, box, 10, 2, ring);
  }
  const QColor c = argb(spec_.destructive ? palette::error : palette::textPrimary);
  qreal x = 12;
  if (spec_.icon) {
    paintIcon(painter, *spec_.icon, QRectF(x, (box.height() - 19) / 2, 19, 19), 19, c);
    x += 19 + 12;
  }
  // The label gets what the icon and the check mark leave over. In a 344 px row with both, x is 43
  // and right is 306, so the text is elided at 263 px.
  qreal right = box.width() - 12;
  if (spec_.selected) {
    paintIcon(painter, Icon::Check, QRectF(right - 18, (box.height() - 18) / 2, 18, 18), 18, argb(palette::accentLight));
    right -= 18 + 8;
  }
  const TextStyle &style = TavroTheme::current().text(TextRole::TitleSmall);
  painter.setFont(style.font);
  painter.setPen(spec_.selected ? argb(palette::accentLight) : c);
  const QRectF label(x, 0, qMax<qreal>(0, right - x), box.height());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(spec_.label, Qt::ElideRight, qRound(label.width())));
}

OptionsSheet::OptionsSheet(const QString &title, const std::vector<OptionRowSpec> &rows, QWidget *parent)
    : QWidget(parent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 12);
  layout->setSpacing(10);
  title_ = new StyledLabel(title, TextRole::TitleLarge, 2);
  layout->addWidget(title_);
  column_ = new ScrollView(Qt::Vertical);
  QPalette pal = column_->viewport()->palette();
  // The viewport and the list fill themselves with the Window colour, so both need the canvas
  // colour that paintEvent gives the sheet.
  pal.setColor(QPalette::Window, argb(palette::canvas));
  column_->viewport()->setPalette(pal);
  auto *list = new QWidget;
  list->setAutoFillBackground(true);
  list->setPalette(pal);
  auto *rowsLayout = new QVBoxLayout(list);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto *row = new OptionRow(rows[i]);
    rowsLayout->addWidget(row);
    rows_.push_back(row);
    // The index is captured by value, since the loop variable is gone by the time a row is
    // activated.
    connect(row, &TvControl::activated, this, [this, i] { emit chosen(static_cast<int>(i)); });
  }
  rowsLayout->addStretch();
  column_->setContent(list);
  new SmoothWheel(column_, false);
  layout->addWidget(column_, 1);
  setMaximumWidth(maxWidth);
}

QSize OptionsSheet::sizeHint() const {
  int rowsHeight = 0;
  for (const OptionRow *row : rows_) rowsHeight += row->sizeHint().height() + 4;
  // Mirrors the constructor's margins and spacing, so change them together. Three default rows add
  // 3 × (43 + 4) = 141 px.
  const int natural = 16 + title_->heightForWidth(maxWidth - 36) + 10 + rowsHeight + 12;
  // Inside a window 1000 px high the sheet asks for at most 800 px and the column scrolls. A sheet
  // that is its own window has no outer height to measure against.
  const int limit = window() != this ? static_cast<int>(window()->height() * 0.8) : natural;
  return QSize(maxWidth, qMin(natural, limit));
}

void OptionsSheet::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(argb(palette::hairline), 1));
  painter.setBrush(argb(palette::canvas));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

Future<std::optional<int>> showOptionsIndex(QWidget *context, const QString &title,
                                            const std::vector<OptionRowSpec> &rows) {
  if (rows.empty()) {
    Completer<std::optional<int>> none;
    none.complete(std::optional<int>());
    return none.future();
  }
  return showFocusedDialog<int>(
      context,
      [&](const std::shared_ptr<DialogHandle<int>> &handle) {
        // The builder borrows title and rows by reference, so it has to run before
        // showOptionsIndex returns. The connection holds its own copy of the handle.
        auto *sheet = new OptionsSheet(title, rows);
        QObject::connect(sheet, &OptionsSheet::chosen, sheet, [handle](int index) { handle->close(index); });
        return sheet;
      },
      true, OptionsSheet::barrier);
}

}  // namespace tavro::ui
