#pragma once
// Small pieces of the home page: a glyph, the status strip, the empty board,
// the compact layout's pull-to-refresh and the hero's cross-fade.
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "async/future.h"
#include "ui/theme/icons.h"

#include <functional>

class QVariantAnimation;

namespace tavro::ui {
class ScrollView;
class StyledLabel;
class TvButton;
}  // namespace tavro::ui

namespace tavro::home {

// One icon of the icon font at a fixed size.
class IconGlyph : public QWidget {
  Q_OBJECT

 public:
  IconGlyph(ui::Icon icon, int px, QRgb color, QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  ui::Icon icon_;
  QRgb color_;
};

// "3 catalogs did not answer" (or the offline text) with a Retry button.
class StatusStrip : public QWidget {
  Q_OBJECT
 public:
  explicit StatusStrip(std::function<void()> retry, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const;
  ui::TvButton *retryButton() const { return retry_; }
  void retranslate();

 private:
  ui::StyledLabel *label_;
  ui::TvButton *retry_;
};

// The board without a single row: install some, or bring back the defaults.
class EmptyBoard : public QWidget {
  Q_OBJECT
 public:
  EmptyBoard(std::function<void()> retry, std::function<void()> restore, QWidget *parent = nullptr);
  ui::TvButton *restoreButton() const { return restore_; }
  ui::TvButton *retryButton() const { return retry_; }

 protected:
  void changeEvent(QEvent *event) override;

 private:
  void retranslate();
  ui::StyledLabel *heading_;
  ui::StyledLabel *body_;
  ui::TvButton *restore_;
  ui::TvButton *retry_;
};

// Pulling the page down past its top (a drag, or the wheel turned up while at
// the top) runs the action; a disc shows the pull and stays until it is done.
class PullToRefresh : public QObject {
  Q_OBJECT
 public:
  static constexpr qreal kTrigger = 96;  // px of pull (or wheel) that refreshes

  PullToRefresh(ui::ScrollView *view, std::function<Future<void>()> action);

  bool refreshing() const { return refreshing_; }
  qreal pull() const { return pull_; }
  // One wheel step past the top, positive when turned up (tests).
  void wheelUp(qreal dy);

 signals:
  void refreshed();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void setPull(qreal pull);
  void release();
  Future<void> run();

  QPointer<ui::ScrollView> view_;
  std::function<Future<void>()> action_;
  QWidget *disc_;
  qreal pull_ = 0;
  bool pressed_ = false;
  qreal pressY_ = 0;
  bool refreshing_ = false;
  qint64 lastWheelMs_ = 0;
};

// Holds the hero banner and cross-fades to the next one: the outgoing banner,
// captured once, fades out over the incoming one.
class HeroSwitcher : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 700;

  explicit HeroSwitcher(QWidget *parent = nullptr);
  // Takes `banner`; the previous one fades out when `fade` is set.
  void show(QWidget *banner, bool fade);
  QWidget *current() const { return current_; }
  bool fading() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QPointer<QWidget> current_;
  QWidget *cover_;
  QPixmap outgoing_;
  qreal outgoingOpacity_ = 0;
  QVariantAnimation *fade_;
  friend class HeroCover;
};

}  // namespace tavro::home
