#pragma once
// The row of one installed add-on: drag handle, logo, name with version,
// health and set-up badges, description, resource and catalogue chips, and the
// configure, enable and remove actions. It changes add-ons and hidden home
// shelves only through the functions it is given, and shows what the add-ons
// service last loaded: a new view arrives with every reload.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "ui/focus/tv_control.h"

#include <functional>
#include <QSet>

class QHBoxLayout;

namespace tavro {

namespace ui {
class QueuedArtwork;
class StyledLabel;
}  // namespace ui

namespace settings {
class FlowLayout;
}

namespace addons {

struct AddonTileOps {
  std::function<void(const QString &transportUrl, bool enabled)> setEnabled;
  std::function<void(const QString &transportUrl)> remove;
  std::function<Future<QSet<QString>>()> hiddenCatalogs;
  std::function<void(const QString &key, bool hidden)> setCatalogHidden;
  // Hands a web address to the system browser.
  std::function<void(QWidget *context, const QString &url)> openLink;
};

// A small rounded label; the catalogue chip can also be activated.
class MiniChip : public ui::TvControl {
  Q_OBJECT
 public:
  MiniChip(const QString &text, bool highlighted, QWidget *parent = nullptr);
  QString text() const { return text_; }
  bool isHighlighted() const { return highlighted_; }
  void setText(const QString &text);
  // Focusable and clickable only when active.
  void setActivatable(bool active);
  bool isActivatable() const { return activatable_; }
  // A badge: its own text and fill colours.
  void setColours(QRgb fill, QRgb text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  QString text_;
  bool highlighted_;
  bool activatable_ = false;
  std::optional<std::pair<QRgb, QRgb>> colours_;
};

// The grip at the tile's left: a press starts the drag at once; Enter or
// Select starts the keyboard move mode.
class DragHandle : public ui::TvControl {
  Q_OBJECT
 public:
  explicit DragHandle(QWidget *parent = nullptr);
  QSize sizeHint() const override { return {32, 44}; }

 signals:
  void dragStarted(QPoint globalPos);
  void dragMoved(QPoint globalPos);
  void dragEnded(QPoint globalPos);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  bool dragging_ = false;
};

// An on/off switch; activation reports the flipped value but shows it only
// when told (the service's reload decides).
class AddonSwitch : public ui::TvControl {
  Q_OBJECT
 public:
  explicit AddonSwitch(QWidget *parent = nullptr);
  bool isOn() const { return on_; }
  void setOn(bool on);
  QSize sizeHint() const override { return {56, 44}; }

 signals:
  void flipped(bool on);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  bool on_ = false;
};

// Where a missing or failed logo stands.
class LogoFallback : public QWidget {
  Q_OBJECT
 public:
  explicit LogoFallback(QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;
};

class AddonTile : public QWidget {
  Q_OBJECT
 public:
  AddonTile(AddonView addon, int position, AddonTileOps ops, QWidget *parent = nullptr);
  ~AddonTile() override;

  // A reload's view; widgets whose data did not change stay as they are.
  void setAddon(const AddonView &addon, int position);
  const AddonView &addon() const { return addon_; }
  int position() const { return position_; }
  void setMove(std::function<void(int step)> move) { move_ = std::move(move); }

  bool isMoving() const { return moving_; }
  void setMoving(bool moving);
  // The focusable controls of the row, left to right.
  QList<QWidget *> rowControls() const;
  // The focus is on the handle or in the text area.
  bool focusInside() const;

  // The actions behind the controls.
  Future<void> confirmRemove();
  Future<void> openShelves();

  DragHandle *handle() const { return handle_; }
  QWidget *logo() const { return logo_; }
  ui::StyledLabel *nameLabel() const { return name_; }
  ui::StyledLabel *versionLabel() const { return version_; }
  MiniChip *healthBadge() const { return health_; }
  MiniChip *setupBadge() const { return setup_; }
  ui::StyledLabel *descriptionLabel() const { return description_; }
  QList<MiniChip *> resourceChips() const { return resourceChips_; }
  MiniChip *catalogChip() const { return catalogChip_; }
  ui::TvButton *configureButton() const { return configure_; }
  AddonSwitch *enableSwitch() const { return switch_; }
  ui::TvButton *removeButton() const { return remove_; }

 signals:
  void dragStarted(AddonTile *tile, QPoint globalPos);
  void dragMoved(AddonTile *tile, QPoint globalPos);
  void dragEnded(AddonTile *tile, QPoint globalPos);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  void retranslate();
  void applyLogo();
  void applyChips();
  bool onMoveKey(int key);

  AddonView addon_;
  int position_;
  AddonTileOps ops_;
  std::function<void(int step)> move_;
  bool moving_ = false;
  bool hadFocus_ = false;
  bool logoBuilt_ = false;
  QMetaObject::Connection focusWatch_;

  DragHandle *handle_;
  QWidget *logoHost_;
  QWidget *logo_ = nullptr;
  ui::StyledLabel *name_;
  ui::StyledLabel *version_;
  MiniChip *health_;
  MiniChip *setup_;
  ui::StyledLabel *description_;
  QWidget *chipsHost_;
  settings::FlowLayout *chips_;
  QList<MiniChip *> resourceChips_;
  MiniChip *catalogChip_;
  ui::TvButton *configure_;
  AddonSwitch *switch_;
  ui::TvButton *remove_;
};

}  // namespace addons
}  // namespace tavro
