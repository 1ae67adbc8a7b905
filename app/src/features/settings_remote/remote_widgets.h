#pragma once
// Small pieces shared by the remote, Trakt and diagnostics blocks: a thin
// progress bar, a code box, and whether the client is in the foreground (a seam
// tests flip).
#include <QObject>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tavro::remote {

// Colours the theme has no token for.
inline constexpr QRgb successGreen = 0xFF4CC38A;
inline constexpr QRgb warnAmber = 0xFFFFB547;

// A thin bar: a fraction 0..1, or none for an indeterminate sweep.
class ThinBar : public QWidget {
 public:
  explicit ThinBar(QWidget *parent = nullptr);
  void setFraction(std::optional<qreal> fraction);
  std::optional<qreal> fraction() const { return fraction_; }

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  std::optional<qreal> fraction_;
  QVariantAnimation *sweep_;
  qreal phase_ = 0;
};

// A code shown large in a bordered box: the highlight colour, wide letter
// spacing, drawn as plain text.
class CodeBox : public QWidget {
 public:
  explicit CodeBox(qreal pixelSize, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QFont font() const;
  qreal pixelSize_;
  QString text_;
};

// The application is in the foreground: true until the platform reports a state.
class Foreground : public QObject {
  Q_OBJECT
 public:
  static Foreground &instance();
  bool resumed() const { return override_.value_or(resumed_); }
  // Tests stand in for the platform; none hands it back.
  void setOverride(std::optional<bool> resumed);

 signals:
  void resumedChanged();

 private:
  Foreground();
  bool resumed_ = true;
  std::optional<bool> override_;
};

}  // namespace tavro::remote
