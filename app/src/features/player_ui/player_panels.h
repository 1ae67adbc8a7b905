#pragma once
// The side panels at the lower right: a list panel (subtitles, audio, speed,
// chapters) and the tuning panel. Both are frosted, keep directional focus
// inside and scroll their content within their maximum height.
#include "features/player_ui/player_widgets.h"
#include "ui/widgets/glass_panel.h"

#include <QList>

class QSlider;
class QVBoxLayout;

namespace tavro::ui {
class FocusGroup;
class ScrollView;
class TvChip;
}  // namespace tavro::ui

namespace tavro::player {

class PlayerControls;
struct PanelRow;

// Over moving video a live blur would be redone every frame: the player's glass
// keeps one finished look per size and content instead (tint, highlight, border).
class CachedGlass : public ui::BackdropSource {
 public:
  bool paintBackdrop(QPainter &, const QRectF &, const QRect &) override { return false; }
  quint64 backdropStamp() const override { return 1; }
};

class SidePanel : public QWidget, public CachedGlass {
  Q_OBJECT
 public:
  static constexpr int padLeft = 20, padTop = 16, padRight = 20, padBottom = 10;
  static constexpr int headerHeight = 44;

  SidePanel(PlayerControls &controls, const QString &focusName, QWidget *parent = nullptr);
  // Places itself in its parent by the panel geometry.
  void place();
  ui::FocusGroup *group() const { return group_; }
  OsdButton *closeButton() const { return close_; }
  QString title() const { return title_; }
  // The first focusable row or control.
  virtual QWidget *firstFocus() const = 0;
  // The glass and everything on it, painted as one picture while unchanged.
  KeptParts *keptParts() const { return kept_; }

 protected:
  void setTitle(const QString &title);
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  QWidget *body() const { return body_; }
  // Call after the body's content changed.
  void contentChanged();

  PlayerControls &controls_;

 private:
  QWidget *inner_;
  ui::GlassPanel *glass_;
  ui::FocusGroup *group_;
  OsdButton *close_;
  ui::ScrollView *scroll_;
  QWidget *body_;
  QString title_;
  ElidedLine titleLine_;
  KeptParts *kept_;
  QImage picture_;
};

class TrackPanel : public SidePanel {
  Q_OBJECT
 public:
  TrackPanel(PlayerControls &controls, QWidget *parent = nullptr);
  // Rebuilds the rows of `panel` when they differ from those shown.
  void showPanel(const QString &panel);
  QString panel() const { return panel_; }
  QList<PanelRowWidget *> rowWidgets() const;
  QStringList shownLabels() const;
  QWidget *firstFocus() const override;

 private:
  QString panel_;
  QStringList signature_;
  QVBoxLayout *rows_;
};

class TuningPanel : public SidePanel {
  Q_OBJECT
 public:
  TuningPanel(PlayerControls &controls, QWidget *parent = nullptr);
  void sync();
  void retranslate();
  QSlider *subScale() const { return sliders_[0]; }
  QSlider *subDelay() const { return sliders_[1]; }
  QSlider *audioDelay() const { return sliders_[2]; }
  QString valueText(int slider) const;
  ui::TvControl *backgroundSwitch() const { return switch_; }
  QList<ui::TvChip *> chips() const { return chips_; }
  QWidget *firstFocus() const override;

 private:
  QSlider *sliders_[3];
  class ValueLabel;
  QWidget *names_[3];
  QWidget *values_[3];
  QWidget *switchName_;
  QWidget *eqName_;
  ui::TvControl *switch_;
  QList<ui::TvChip *> chips_;
  bool syncing_ = false;
};

// The frosted list of keys, over a dimmed screen.
class ShortcutsOverlay : public QWidget, public CachedGlass {
  Q_OBJECT
 public:
  explicit ShortcutsOverlay(QWidget *parent = nullptr);
  void retranslate();
  QRect panelRect() const;
  const QList<QPair<QString, QString>> &rows() const { return rows_; }

 signals:
  void dismissed();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void paintRows(QPainter &painter, const QRect &panel);
  QList<QPair<QString, QString>> rows_;
  QString title_;
  QWidget *content_;
  ui::GlassPanel *glass_;
};

// The error banner: heading, text, Copy URL / Back to sources or Retry, and
// the main button.
class ErrorBanner : public QWidget {
  Q_OBJECT
 public:
  ErrorBanner(PlayerControls &controls, QWidget *parent = nullptr);
  void sync();
  QString heading() const { return heading_; }
  QString text() const { return text_; }
  QList<ui::TvControl *> buttons() const;
  ui::TvControl *mainButton() const;
  ui::FocusGroup *group() const { return group_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void rebuild();
  PlayerControls &controls_;
  ui::FocusGroup *group_;
  QString heading_;
  QString text_;
  bool nextNeedsChoice_ = false;
  QList<ui::TvControl *> buttons_;
  QRect card_;
};

}  // namespace tavro::player
