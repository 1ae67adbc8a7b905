#include "ui/theme/styled_text.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QTextOption>
#include <QThread>

#include "ui/theme/styled_text_memo.h"

#include <cmath>
#include <cstring>
#include <optional>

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

// Glyph blending is most of a text's paint. Repainted over the same pixels with
// the same colour and placement, a text gives the same pixels again, so the
// last result is kept beside the pixels it was drawn over and written back
// when they match. Only raster images can be read back; every other device, a
// clip of the painter's own or a miss draws the glyphs.
namespace styled_text_memo {
namespace {

constexpr qsizetype kMemoBudgetBytes = 2 << 20;  // over all texts
constexpr qsizetype kMemoEntryMaxPixels = 96 << 10;
constexpr int kMemoInkMargin = 2;  // device pixels around the glyph boxes

quint64 memoHitCount = 0;

struct MemoKey {
  QTransform device;
  QPointF topLeft;
  QRgb colour = 0;
  qreal opacity = 1;
  int hints = 0;
  int background = 0;
  QImage::Format format = QImage::Format_Invalid;
  qreal dpr = 1;
  QRect rect;  // the device pixels kept, on the image

  bool operator==(const MemoKey &other) const {
    return device == other.device && topLeft == other.topLeft && colour == other.colour && opacity == other.opacity &&
           hints == other.hints && background == other.background && format == other.format && dpr == other.dpr &&
           rect == other.rect;
  }
};

// One remembered paint: the key, then (from the second paint at that key on)
// the pixels under the text and the pixels after it. Entries holding pixels
// form one least-recently-used list under a byte budget.
struct Memo {
  MemoKey key;
  QRegion drawn;  // the part of the key's rectangle the kept paint reached
  std::vector<quint32> before;
  std::vector<quint32> after;
  Memo *newer = nullptr;
  Memo *older = nullptr;
  bool linked = false;

  Memo() = default;
  Memo(const Memo &) = delete;
  Memo &operator=(const Memo &) = delete;
  ~Memo() { release(); }

  qsizetype bytes() const { return qsizetype((before.capacity() + after.capacity()) * sizeof(quint32)); }
  bool holds() const { return linked; }
  void release();
  void touch();
};

Memo *memoNewest = nullptr;
Memo *memoOldest = nullptr;
qsizetype memoBytes = 0;

void memoUnlink(Memo &memo) {
  (memo.newer ? memo.newer->older : memoNewest) = memo.older;
  (memo.older ? memo.older->newer : memoOldest) = memo.newer;
  memo.newer = memo.older = nullptr;
  memo.linked = false;
}

void Memo::release() {
  if (!linked) return;
  memoBytes -= bytes();
  memoUnlink(*this);
  std::vector<quint32>().swap(before);
  std::vector<quint32>().swap(after);
}

void Memo::touch() {
  if (linked) {
    if (memoNewest == this) return;
    memoUnlink(*this);
  } else {
    memoBytes += bytes();
  }
  older = memoNewest;
  (memoNewest ? memoNewest->newer : memoOldest) = this;
  memoNewest = this;
  linked = true;
  while (memoBytes > kMemoBudgetBytes && memoOldest != nullptr && memoOldest != this) memoOldest->release();
}

void copyOut(const QImage &image, const QRect &rect, quint32 *to) {
  const auto rowBytes = std::size_t(rect.width()) * sizeof(quint32);
  for (int y = rect.top(); y <= rect.bottom(); ++y, to += rect.width()) {
    std::memcpy(to, image.constScanLine(y) + rect.left() * 4, rowBytes);
  }
}

// The pixels of `part` (inside `rect`) in a copy of `rect`.
const quint32 *partRow(const std::vector<quint32> &pixels, const QRect &rect, const QRect &part, int y) {
  return pixels.data() + std::size_t(y - rect.top()) * std::size_t(rect.width()) + (part.left() - rect.left());
}

// Whether the outermost ring of `rect` is the same in both copies: glyphs that
// reach it may reach beyond it, and then the copies are not the whole result.
bool ringUntouched(const std::vector<quint32> &before, const std::vector<quint32> &after, const QRect &rect,
                   const QRect &image) {
  const int w = rect.width();
  auto same = [&](int x, int y) {
    const std::size_t i = std::size_t(y - rect.top()) * std::size_t(w) + std::size_t(x - rect.left());
    return before[i] == after[i];
  };
  for (int x = rect.left(); x <= rect.right(); ++x) {
    if ((rect.top() > image.top() && !same(x, rect.top())) ||
        (rect.bottom() < image.bottom() && !same(x, rect.bottom()))) {
      return false;
    }
  }
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    if ((rect.left() > image.left() && !same(rect.left(), y)) ||
        (rect.right() < image.right() && !same(rect.right(), y))) {
      return false;
    }
  }
  return true;
}

}  // namespace

quint64 hits() { return memoHitCount; }
qsizetype bytesHeld() { return memoBytes; }

}  // namespace styled_text_memo

struct StyledText::Laid {
  qreal width = -1;
  QTextLayout body;  // every line but an elided last one
  int lines = 0;
  bool elided = false;
  int tailStart = -1;  // where the elided last line begins in the text
  // The elided last line, built on first use: a height needs only the count.
  std::unique_ptr<QTextLayout> tail;

  // Where the glyphs reach, relative to the top left corner; empty when they
  // cannot be bounded.
  std::optional<QRectF> ink;
  std::unique_ptr<styled_text_memo::Memo> memo;
  bool memoRefused = false;

  const QTextLayout *tailLine(const StyledText &owner);
  template <typename Each>
  void forEachLine(const StyledText &owner, const QPointF &topLeft, Each &&each) const;
  void drawLines(const StyledText &owner, QPainter &painter, const QPointF &topLeft) const;
  QRectF inkBounds(const StyledText &owner);
  void paintRemembered(const StyledText &owner, QPainter &painter, const QPointF &topLeft);
};

StyledText::StyledText() = default;
StyledText::StyledText(StyledText &&) noexcept = default;
StyledText &StyledText::operator=(StyledText &&) noexcept = default;
StyledText::~StyledText() = default;

StyledText::StyledText(const QString &text, const TextStyle &style, int maxLines, Qt::Alignment alignment)
    : text_(text), style_(style), color_(style.color), maxLines_(maxLines), alignment_(alignment) {}

void StyledText::invalidate() { laid_.reset(); }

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

StyledText::Laid &StyledText::laidOut(qreal width) const {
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
  while (true) {
    QTextLine line = laid->body.createLine();
    if (!line.isValid()) {
      break;
    }
    line.setLineWidth(width);
    if (maxLines_ > 0 && laid->lines == maxLines_ - 1 &&
        line.textStart() + line.textLength() < text_.size()) {
      // The last allowed line with text after it: the rest is shown elided.
      laid->tailStart = line.textStart();
      break;
    }
    ++laid->lines;
  }
  laid->body.endLayout();
  if (laid->tailStart >= 0) {
    ++laid->lines;
    laid->elided = true;
  }
  laid_ = std::move(laid);
  return *laid_;
}

const QTextLayout *StyledText::Laid::tailLine(const StyledText &owner) {
  if (tailStart < 0) {
    return nullptr;
  }
  if (!tail) {
    // One line never shows more characters than it has pixels: eliding a longer
    // rest (a description of many kilobytes) would only cost time.
    const QString rest =
        owner.text_.mid(tailStart).simplified().left(qMax(qsizetype(width) * 2, qsizetype(64)));
    const QString elided = QFontMetricsF(owner.style_.font).elidedText(rest, Qt::ElideRight, width);
    tail = std::make_unique<QTextLayout>(elided, owner.style_.font);
    tail->setTextOption(optionFor(Qt::AlignLeft, false));
    tail->beginLayout();
    QTextLine line = tail->createLine();
    line.setLineWidth(width);
    tail->endLayout();
  }
  return tail.get();
}

int StyledText::lineCount(qreal width) const { return laidOut(width).lines; }

qreal StyledText::heightForWidth(qreal width) const {
  return std::ceil(laidOut(width).lines * linePitch());
}

bool StyledText::isElided(qreal width) const { return laidOut(width).elided; }

qreal StyledText::naturalWidth(qreal width) const {
  Laid &laid = laidOut(width);
  const QTextLayout *tail = laid.tailLine(*this);
  qreal widest = 0;
  const int bodyLines = tail ? laid.lines - 1 : laid.lines;
  for (int i = 0; i < bodyLines; ++i) {
    widest = qMax(widest, laid.body.lineAt(i).naturalTextWidth());
  }
  if (tail) {
    widest = qMax(widest, tail->lineAt(0).naturalTextWidth());
  }
  return widest;
}

// Calls `each(line, origin)` for every shown line with the offset it is drawn at.
template <typename Each>
void StyledText::Laid::forEachLine(const StyledText &owner, const QPointF &topLeft, Each &&each) const {
  const qreal pitch = owner.linePitch();
  const int bodyLines = tail ? lines - 1 : lines;
  auto place = [&](QTextLine line, int index) {
    // Extra leading is split evenly above and below the glyphs.
    const qreal glyphs = line.ascent() + line.descent();
    const qreal y = topLeft.y() + index * pitch + (pitch - glyphs) / 2;
    const qreal x = topLeft.x() + alignedX(owner.alignment_, width, line.naturalTextWidth());
    each(line, QPointF(x - line.x(), y - line.y()));
  };
  for (int i = 0; i < bodyLines; ++i) {
    place(body.lineAt(i), i);
  }
  if (tail) {
    place(tail->lineAt(0), bodyLines);
  }
}

void StyledText::Laid::drawLines(const StyledText &owner, QPainter &painter, const QPointF &topLeft) const {
  painter.save();
  painter.setPen(owner.color_);
  forEachLine(owner, topLeft, [&](QTextLine line, const QPointF &origin) { line.draw(&painter, origin); });
  painter.restore();
}

QRectF StyledText::Laid::inkBounds(const StyledText &owner) {
  if (!ink) {
    QRectF bounds;
    forEachLine(owner, QPointF(), [&](QTextLine line, const QPointF &origin) {
      // The line box covers decorations; the glyph boxes cover what leaves it.
      bounds |= QRectF(line.x(), line.y(), line.naturalTextWidth(), line.height()).translated(origin);
      for (const QGlyphRun &run : line.glyphRuns()) bounds |= run.boundingRect().translated(origin);
    });
    ink = bounds;
  }
  return *ink;
}

void StyledText::Laid::paintRemembered(const StyledText &owner, QPainter &painter, const QPointF &topLeft) {
  using namespace styled_text_memo;
  QPaintEngine *engine = painter.paintEngine();
  const QTransform &device = painter.deviceTransform();
  if (memoRefused || engine == nullptr || engine->type() != QPaintEngine::Raster || engine->paintDevice() == nullptr ||
      engine->paintDevice()->devType() != QInternal::Image || painter.hasClipping() ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver || device.type() > QTransform::TxScale ||
      QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
    drawLines(owner, painter, topLeft);
    return;
  }
  // Written in place: a shared image would copy itself away from the painter.
  auto *image = static_cast<QImage *>(engine->paintDevice());
  if (image->depth() != 32 || !image->isDetached()) {
    drawLines(owner, painter, topLeft);
    return;
  }
  const QRectF inkRect = inkBounds(owner);
  MemoKey key;
  key.rect = device.mapRect(inkRect.translated(topLeft))
                 .toAlignedRect()
                 .adjusted(-kMemoInkMargin, -kMemoInkMargin, kMemoInkMargin, kMemoInkMargin) &
             image->rect();
  if (inkRect.isEmpty() || key.rect.isEmpty() || qsizetype(key.rect.width()) * key.rect.height() > kMemoEntryMaxPixels) {
    drawLines(owner, painter, topLeft);
    return;
  }
  key.device = device;
  key.topLeft = topLeft;
  key.colour = owner.color_.rgba();
  key.opacity = painter.opacity();
  key.hints = int(painter.renderHints());
  key.background = int(painter.backgroundMode());
  key.format = image->format();
  key.dpr = image->devicePixelRatio();
  const QRect &rect = key.rect;
  // The paint event's region, in device pixels; none on a plain image.
  const QRegion system = engine->systemClip();
  const QRegion shown = system.isEmpty() ? QRegion(rect) : system.intersected(rect);
  if (!memo) memo = std::make_unique<Memo>();
  if (memo->key == key && memo->holds() && (shown == memo->drawn || shown.subtracted(memo->drawn).isEmpty())) {
    bool same = true;
    for (const QRect &part : shown) {
      const auto rowBytes = std::size_t(part.width()) * sizeof(quint32);
      for (int y = part.top(); y <= part.bottom() && same; ++y) {
        same = std::memcmp(image->constScanLine(y) + part.left() * 4, partRow(memo->before, rect, part, y),
                           rowBytes) == 0;
      }
      if (!same) break;
    }
    if (same) {
      // bits() keeps the painter's buffer: the image is not shared.
      uchar *bits = image->bits();
      const qsizetype stride = image->bytesPerLine();
      for (const QRect &part : shown) {
        const auto rowBytes = std::size_t(part.width()) * sizeof(quint32);
        for (int y = part.top(); y <= part.bottom(); ++y) {
          std::memcpy(bits + y * stride + part.left() * 4, partRow(memo->after, rect, part, y), rowBytes);
        }
      }
      memo->touch();
      ++memoHitCount;
      return;
    }
  }
  // Kept from the second paint at one place on: a page scrolling past draws
  // each text once at each place, and copies would only cost time there.
  if (memo->key != key) {
    memo->release();
    memo->key = key;
    drawLines(owner, painter, topLeft);
    return;
  }
  const auto pixels = std::size_t(rect.width()) * std::size_t(rect.height());
  if (!memo->holds()) {
    memo->before.resize(pixels);
    memo->after.resize(pixels);
  }
  copyOut(*image, rect, memo->before.data());
  drawLines(owner, painter, topLeft);
  copyOut(*image, rect, memo->after.data());
  memo->drawn = shown;
  if (!ringUntouched(memo->before, memo->after, rect, image->rect())) {
    memoRefused = true;
    memo.reset();
    return;
  }
  memo->touch();
}

void StyledText::paint(QPainter &painter, const QPointF &topLeft, qreal width) const {
  Laid &laid = laidOut(width);
  laid.tailLine(*this);
  laid.paintRemembered(*this, painter, topLeft);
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
