#include "ui/theme/styled_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace tavro::ui {

namespace {

QTextOption optionFor(Qt::Alignment alignment, bool wrap) {
  QTextOption option(alignment);
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  return option;
}

// Horizontal position of a line of `lineWidth` in a box of `width`.
qreal alignedX(Qt::Alignment alignment, qreal width, qreal lineWidth) {
  if (alignment & Qt::AlignHCenter) {
    return (width - lineWidth) / 2;
  }
  if (alignment & Qt::AlignRight) {
    return width - lineWidth;
  }
  return 0;
}

}  // namespace

StyledText::StyledText(const QString &text, const TextStyle &style, int maxLines, Qt::Alignment alignment)
    : text_(text), style_(style), color_(style.color), maxLines_(maxLines), alignment_(alignment) {}

void StyledText::setText(const QString &text) {
  if (text != text_) {
    text_ = text;
    invalidate();
  }
}

void StyledText::setStyle(const TextStyle &style) {
  style_ = style;
  color_ = style.color;
  invalidate();
}

void StyledText::setColor(const QColor &color) { color_ = color; }

void StyledText::setMaxLines(int maxLines) {
  if (maxLines != maxLines_) {
    maxLines_ = maxLines;
    invalidate();
  }
}

void StyledText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  invalidate();
}

const StyledText::Laid &StyledText::laidOut(qreal width) const {
  if (laid_ && laid_->width == width) {
    return *laid_;
  }
  auto laid = std::make_unique<Laid>();
  laid->width = width;
  laid->body.setText(text_);
  laid->body.setFont(style_.font);
  laid->body.setTextOption(optionFor(Qt::AlignLeft, true));
  laid->body.setCacheEnabled(true);
  laid->body.beginLayout();
  int lastStart = -1;
  while (true) {
    QTextLine line = laid->body.createLine();
    if (!line.isValid()) {
      break;
    }
    line.setLineWidth(width);
    if (maxLines_ > 0 && laid->lines == maxLines_ - 1 &&
        line.textStart() + line.textLength() < text_.size()) {
      // The last allowed line with text after it: lay the rest out elided.
      lastStart = line.textStart();
      break;
    }
    ++laid->lines;
  }
  laid->body.endLayout();
  if (lastStart >= 0) {
    // One line never shows more characters than it has pixels: eliding a longer
    // rest (a description of many kilobytes) would only cost time.
    const QString rest = text_.mid(lastStart).simplified().left(qMax(qsizetype(width) * 2, qsizetype(64)));
    const QString elided = QFontMetricsF(style_.font).elidedText(rest, Qt::ElideRight, width);
    laid->tail = std::make_unique<QTextLayout>(elided, style_.font);
    laid->tail->setTextOption(optionFor(Qt::AlignLeft, false));
    laid->tail->beginLayout();
    QTextLine line = laid->tail->createLine();
    line.setLineWidth(width);
    laid->tail->endLayout();
    ++laid->lines;
    laid->elided = true;
  }
  laid_ = std::move(laid);
  return *laid_;
}

int StyledText::lineCount(qreal width) const { return laidOut(width).lines; }

qreal StyledText::heightForWidth(qreal width) const {
  return std::ceil(laidOut(width).lines * linePitch());
}

bool StyledText::isElided(qreal width) const { return laidOut(width).elided; }

qreal StyledText::naturalWidth(qreal width) const {
  const Laid &laid = laidOut(width);
  qreal widest = 0;
  const int bodyLines = laid.tail ? laid.lines - 1 : laid.lines;
  for (int i = 0; i < bodyLines; ++i) {
    widest = qMax(widest, laid.body.lineAt(i).naturalTextWidth());
  }
  if (laid.tail) {
    widest = qMax(widest, laid.tail->lineAt(0).naturalTextWidth());
  }
  return widest;
}

void StyledText::paint(QPainter &painter, const QPointF &topLeft, qreal width) const {
  const Laid &laid = laidOut(width);
  const qreal pitch = linePitch();
  painter.save();
  painter.setPen(color_);
  const int bodyLines = laid.tail ? laid.lines - 1 : laid.lines;
  auto place = [&](QTextLine line, int index) {
    // Extra leading is split evenly above and below the glyphs.
    const qreal glyphs = line.ascent() + line.descent();
    const qreal y = topLeft.y() + index * pitch + (pitch - glyphs) / 2;
    const qreal x = topLeft.x() + alignedX(alignment_, width, line.naturalTextWidth());
    line.draw(&painter, QPointF(x - line.x(), y - line.y()));
  };
  for (int i = 0; i < bodyLines; ++i) {
    place(laid.body.lineAt(i), i);
  }
  if (laid.tail) {
    place(laid.tail->lineAt(0), bodyLines);
  }
  painter.restore();
}

StyledLabel *styledLabel(QWidget *parent, const QString &name, TextRole role, int maxLines, QRgb colour) {
  auto *out = new StyledLabel(QString(), role, maxLines, parent);
  out->setObjectName(name);
  out->setColor(QColor::fromRgba(colour));
  return out;
}

StyledLabel::StyledLabel(const QString &text, TextRole role, int maxLines, QWidget *parent)
    : QWidget(parent), text_(text, TavroTheme::current().text(role), maxLines) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void StyledLabel::changed() {
  updateGeometry();
  update();
}

void StyledLabel::setText(const QString &text) {
  text_.setText(text);
  changed();
}

void StyledLabel::setRole(TextRole role) {
  text_.setStyle(TavroTheme::current().text(role));
  changed();
}

void StyledLabel::setColor(const QColor &color) {
  text_.setColor(color);
  update();
}

void StyledLabel::setMaxLines(int maxLines) {
  text_.setMaxLines(maxLines);
  changed();
}

void StyledLabel::setAlignment(Qt::Alignment alignment) {
  text_.setAlignment(alignment);
  update();
}

int StyledLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  return static_cast<int>(text_.heightForWidth(width - m.left() - m.right())) + m.top() + m.bottom();
}

QSize StyledLabel::sizeHint() const {
  const qreal natural = std::ceil(QFontMetricsF(text_.style().font).horizontalAdvance(text_.text()));
  const QMargins m = contentsMargins();
  const int width = static_cast<int>(qMin<qreal>(natural + 1, 600)) + m.left() + m.right();
  return QSize(width, heightForWidth(width));
}

QSize StyledLabel::minimumSizeHint() const { return QSize(0, static_cast<int>(std::ceil(text_.linePitch()))); }

void StyledLabel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRect area = contentsRect();
  text_.paint(painter, area.topLeft(), area.width());
}

}  // namespace tavro::ui
