#pragma once
// Multi-line text at a role's line pitch with an ellipsis after the last allowed
// line (QLabel can do neither).
#include <QColor>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include "ui/theme/theme.h"

#include <memory>
#include <vector>

namespace tavro::ui {

class StyledText {
 public:
  StyledText() = default;
  StyledText(const QString &text, const TextStyle &style, int maxLines = 0,
             Qt::Alignment alignment = Qt::AlignLeft);

  void setText(const QString &text);
  void setStyle(const TextStyle &style);
  void setColor(const QColor &color);
  void setMaxLines(int maxLines);  // 0: no limit
  void setAlignment(Qt::Alignment alignment);

  const QString &text() const { return text_; }
  const TextStyle &style() const { return style_; }
  QColor color() const { return color_; }
  qreal linePitch() const { return style_.linePitch(); }

  // Laid out at `width` (cached until the text, style or width changes).
  int lineCount(qreal width) const;
  qreal heightForWidth(qreal width) const;
  bool isElided(qreal width) const;
  // The widest line at `width`.
  qreal naturalWidth(qreal width) const;
  void paint(QPainter &painter, const QPointF &topLeft, qreal width) const;

 private:
  struct Laid {
    qreal width = -1;
    QTextLayout body;   // every line but an elided last one
    std::unique_ptr<QTextLayout> tail;  // the elided last line
    int lines = 0;
    bool elided = false;
  };
  const Laid &laidOut(qreal width) const;
  void invalidate() { laid_.reset(); }

  QString text_;
  TextStyle style_;
  QColor color_;
  int maxLines_ = 0;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  mutable std::unique_ptr<Laid> laid_;
};

// A widget showing one StyledText, height for width.
class StyledLabel : public QWidget {
  Q_OBJECT

 public:
  explicit StyledLabel(const QString &text = {}, TextRole role = TextRole::BodyMedium, int maxLines = 0,
                       QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_.text(); }
  void setRole(TextRole role);
  void setColor(const QColor &color);
  void setMaxLines(int maxLines);
  void setAlignment(Qt::Alignment alignment);
  const StyledText &styledText() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void changed();
  StyledText text_;
};

// A label named `name` for tests and walks, its text set later (on each language change).
StyledLabel *styledLabel(QWidget *parent, const QString &name, TextRole role, int maxLines, QRgb colour);

}  // namespace tavro::ui
