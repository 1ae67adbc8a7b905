#pragma once
// One download as a row of the library page: status glyph, title, progress bar,
// status line and the actions its status allows. A poll's new figures update
// the row in place; its buttons are made again only when the status's kind
// changes, and the focus then stays at the same place in the row.
#include <QWidget>

#include "features/library/library_logic.h"
#include "model/models_library.h"

#include <functional>
#include <vector>

class QHBoxLayout;
class QVariantAnimation;

namespace tavro::ui {
class StyledLabel;
class TvButton;
}  // namespace tavro::ui

namespace tavro::library {

struct DownloadTileOps {
  std::function<void(const DownloadItem &item)> play;
  std::function<void(const DownloadItem &item)> showInFolder;
  std::function<void(qint64 id)> pause;
  std::function<void(qint64 id)> resume;
  std::function<void(qint64 id)> remove;
};

// The 4 px bar: a value, or a light running back and forth while none is known.
class DownloadProgressBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 4;
  static constexpr int kSweepMs = 1400;

  explicit DownloadProgressBar(QWidget *parent = nullptr);
  void setTint(QRgb tint);
  void setValue(std::optional<double> value);
  std::optional<double> value() const { return value_; }
  bool isIndeterminate() const { return !value_.has_value(); }
  bool isAnimating() const;
  QSize sizeHint() const override { return QSize(120, kHeight); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  void syncAnimation();
  QRgb tint_ = 0;
  std::optional<double> value_;
  qreal phase_ = 0;
  QVariantAnimation *sweep_;
};

class DownloadTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRadius = 12;
  static constexpr QRgb kGreen = 0xFF4CC38A;
  static constexpr QRgb kAmber = 0xFFF2C14E;
  static constexpr QRgb kGrey = 0xFF98A2B3;

  DownloadTile(DownloadItem item, DownloadTileOps ops, QWidget *parent = nullptr);

  const DownloadItem &item() const { return item_; }
  void setItem(DownloadItem item);
  DownloadKind kind() const { return kind_; }
  QRgb tint() const;

  ui::StyledLabel *titleLabel() const { return title_; }
  ui::StyledLabel *statusLabel() const { return status_; }
  DownloadProgressBar *bar() const { return bar_; }
  // The row's buttons in order, and the one of `action` (null when not offered).
  const std::vector<std::pair<DownloadAction, ui::TvButton *>> &buttons() const { return buttons_; }
  ui::TvButton *button(DownloadAction action) const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void apply();
  void rebuildButtons();
  void refreshTexts();
  void run(DownloadAction action);

  DownloadItem item_;
  DownloadTileOps ops_;
  DownloadKind kind_;
  bool applied_ = false;
  QWidget *glyph_;
  ui::StyledLabel *title_;
  DownloadProgressBar *bar_;
  ui::StyledLabel *status_;
  QHBoxLayout *buttonRow_;
  std::vector<std::pair<DownloadAction, ui::TvButton *>> buttons_;
};

}  // namespace tavro::library
