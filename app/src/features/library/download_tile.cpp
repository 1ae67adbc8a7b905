/*
 * Shows one download as a row and keeps it in step with the item it is given. setItem() drops an
 * unchanged item; otherwise apply() derives the kind from the status and hands tint, icon, bar
 * value and texts to the child widgets. A change of kind also makes the buttons again, and a press
 * goes through run() to the matching callback. The progress bar drives its own sweep, tied to
 * being visible and having no value. Translated texts wait until the row sits under a localization
 * scope.
 */
#include "features/library/download_tile.h"

#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tavro::library {
namespace {

constexpr int kGlyph = 28;

// The status glyph at the row's start.
class StatusGlyph : public QWidget {
 public:
  explicit StatusGlyph(QWidget *parent) : QWidget(parent) { setFixedSize(kGlyph, kGlyph); }
  // Repaints only when icon or tint differs, so a poll that brings just new byte counts leaves the
  // glyph alone.
  void set(ui::Icon icon, QRgb tint) {
    if (icon == icon_ && tint == tint_) return;
    icon_ = icon;
    tint_ = tint;
    update();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    ui::paintIcon(painter, icon_, rect(), kGlyph, ui::argb(tint_));
  }

 private:
  ui::Icon icon_ = ui::Icon::Download;
  QRgb tint_ = 0;
};

// Active, failed and other downloads share one icon; the tint tells them apart.
ui::Icon glyphOf(DownloadKind kind) { return kind == DownloadKind::Done ? ui::Icon::PlayCircle : ui::Icon::Download; }

}  // namespace

// ---- progress bar ----

DownloadProgressBar::DownloadProgressBar(QWidget *parent) : QWidget(parent), sweep_(new QVariantAnimation(this)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sweep_->setStartValue(0.0);
  sweep_->setEndValue(1.0);
  sweep_->setDuration(kSweepMs);
  // Loops until syncAnimation() stops it. After 1.0 the phase jumps back to 0.0, so the light
  // enters at the left again.
  sweep_->setLoopCount(-1);
  connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    phase_ = value.toReal();
    update();
  });
}

void DownloadProgressBar::setTint(QRgb tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
}

// The sweep depends on the value too: going from none to 0.3 must stop it, and going back to none
// must start it.
void DownloadProgressBar::setValue(std::optional<double> value) {
  if (value == value_) return;
  value_ = value;
  syncAnimation();
  update();
}

bool DownloadProgressBar::isAnimating() const { return sweep_->state() == QAbstractAnimation::Running; }

// Called wherever its inputs change: from setValue(), showEvent() and hideEvent(). A bar left
// without a value while hidden therefore starts its sweep once it is shown.
void DownloadProgressBar::syncAnimation() {
  // Only a shown bar without a value runs: a hidden page costs nothing.
  const bool run = isIndeterminate() && isVisible();
  if (run && !isAnimating()) sweep_->start();
  if (!run && isAnimating()) sweep_->stop();
}

void DownloadProgressBar::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  syncAnimation();
}

void DownloadProgressBar::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  // isVisible() is already false here, also when it was a parent that got hidden, so the sweep
  // stops.
  syncAnimation();
}

void DownloadProgressBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = rect();
  const qreal radius = track.height() / 2;
  QColor back = ui::argb(tint_);
  back.setAlphaF(0.18);
  painter.setPen(Qt::NoPen);
  painter.setBrush(back);
  painter.drawRoundedRect(track, radius, radius);
  QRectF fill = track;
  if (value_) {
    // The clamp keeps the fill inside the track: a value of 1.2 draws a full bar.
    fill.setWidth(track.width() * std::clamp(*value_, 0.0, 1.0));
  } else {
    // A third of the track sweeping across and out at both ends.
    const qreal span = track.width() / 3;
    // On a 300 px track the span is 100 px: its left edge runs from -100 at phase 0 through 100 at
    // 0.5 to 300 at 1. Cutting it to the track keeps the rounded ends in view while it enters and
    // leaves.
    fill = QRectF(track.left() - span + phase_ * (track.width() + span), track.top(), span, track.height())
               .intersected(track);
  }
  painter.setBrush(ui::argb(tint_));
  painter.drawRoundedRect(fill, radius, radius);
}

// ---- row ----

DownloadTile::DownloadTile(DownloadItem item, DownloadTileOps ops, QWidget *parent)
    : QWidget(parent), item_(std::move(item)), ops_(std::move(ops)), kind_(downloadKind(item_.status)) {
  setObjectName(QStringLiteral("download:%1").arg(item_.id));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(14);
  glyph_ = new StatusGlyph(this);
  row->addWidget(glyph_, 0, Qt::AlignVCenter);

  auto *column = new QVBoxLayout();
  column->setSpacing(6);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleSmall, 1, this);
  title_->setObjectName(QStringLiteral("downloadTitle"));
  column->addWidget(title_);
  bar_ = new DownloadProgressBar(this);
  bar_->setObjectName(QStringLiteral("downloadBar"));
  column->addWidget(bar_);
  status_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 1, this);
  status_->setObjectName(QStringLiteral("downloadStatus"));
  column->addWidget(status_);
  row->addLayout(column, 1);

  buttonRow_ = new QHBoxLayout();
  buttonRow_->setSpacing(4);
  row->addLayout(buttonRow_);
  // kind_ already matches the item here, so apply() would see no change of kind and leave the row
  // without buttons.
  rebuildButtons();
  apply();
}

// Follows kind_, so it is right only once apply() has stored the new kind.
QRgb DownloadTile::tint() const {
  switch (kind_) {
    case DownloadKind::Done:
      return kGreen;
    case DownloadKind::Error:
      return ui::palette::error;
    case DownloadKind::Active:
      return kAmber;
    case DownloadKind::Other:
      break;
  }
  return kGrey;
}

void DownloadTile::setItem(DownloadItem item) {
  // Stops a poll without news before any widget is touched.
  if (sameDownload(item, item_)) return;
  item_ = std::move(item);
  apply();
}

void DownloadTile::apply() {
  const DownloadKind kind = downloadKind(item_.status);
  // applied_ is false only on the first call, which gives the status line its colour although the
  // kind has not changed since the constructor set it.
  const bool newKind = kind != kind_ || !applied_;
  applied_ = true;
  if (kind != kind_) {
    // Must come before the rebuild, which reads kind_ to choose the actions.
    kind_ = kind;
    rebuildButtons();
  }
  if (newKind) {
    status_->setColor(kind_ == DownloadKind::Error ? ui::argb(ui::palette::error)
                                                   : ui::argb(ui::palette::textSecondary));
  }
  // The header knows glyph_ only as a QWidget; the cast holds because the constructor puts a
  // StatusGlyph there.
  static_cast<StatusGlyph *>(glyph_)->set(glyphOf(kind_), tint());
  const DownloadBar bar = downloadBar(item_);
  bar_->setTint(tint());
  bar_->setValue(bar.value);
  // Hiding the bar also ends a running sweep, through its hideEvent().
  bar_->setVisible(bar.shown);
  refreshTexts();
}

ui::TvButton *DownloadTile::button(DownloadAction action) const {
  for (const auto &[kind, button] : buttons_) {
    if (kind == action) return button;
  }
  return nullptr;
}

// Makes the buttons for the current kind in the order downloadActions() gives. They start without
// captions or tooltips, so the texts are filled in at the end.
void DownloadTile::rebuildButtons() {
  // The focus stays at its place in the row: pausing hands it to Resume.
  int focused = -1;
  const QWidget *focus = QApplication::focusWidget();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i].second == focus) focused = int(i);
  }
  std::vector<std::pair<DownloadAction, ui::TvButton *>> old = std::move(buttons_);
  // A moved-from vector has no promised content, so it is emptied before the new buttons go in.
  buttons_.clear();
  for (const DownloadAction action : downloadActions(kind_)) {
    ui::TvButton *button = nullptr;
    switch (action) {
      case DownloadAction::Play:
        button = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::PlayArrow, this);
        button->setObjectName(QStringLiteral("play"));
        break;
      case DownloadAction::ShowInFolder:
        button = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::FolderOpen, this);
        button->setObjectName(QStringLiteral("showInFolder"));
        break;
      case DownloadAction::Pause:
        button = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Pause, this);
        button->setObjectName(QStringLiteral("pause"));
        break;
      case DownloadAction::Resume:
        button = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::PlayArrow, this);
        button->setObjectName(QStringLiteral("resume"));
        break;
      case DownloadAction::Remove:
        button = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Delete, this);
        button->setObjectName(QStringLiteral("remove"));
        break;
    }
    connect(button, &ui::TvControl::activated, this, [this, action] { run(action); });
    buttonRow_->addWidget(button, 0, Qt::AlignVCenter);
    // A child added to a row already on screen stays hidden until shown, and a hidden button could
    // not take the focus below.
    button->show();
    buttons_.emplace_back(action, button);
  }
  // The place is capped at the last button: Remove at place 2 of a finished download goes to place
  // 1 when only Resume and Remove are left. If none of the old buttons had the focus, it stays
  // where it is.
  if (focused >= 0 && !buttons_.empty()) {
    buttons_[std::min<std::size_t>(std::size_t(focused), buttons_.size() - 1)].second->setFocus(Qt::OtherFocusReason);
  }
  // The old buttons go once the focus has a new home.
  for (auto &[action, button] : old) delete button;
  refreshTexts();
}

void DownloadTile::refreshTexts() {
  // Unchanged texts are not set again: each set asks the page for a new layout.
  const QString title = downloadTitle(item_);
  if (title_->text() != title) title_->setText(title);
  // Outside a localization scope only the title is set. The ParentChange case in changeEvent()
  // tries again when the row is given a new parent.
  if (!LocalizationScope::find(this)) return;
  const AppLocalizations &t = L10nX::t(this);
  const QString status = downloadStatusLine(item_, t);
  if (status_->text() != status) status_->setText(status);
  for (const auto &[action, button] : buttons_) {
    QString tip;
    switch (action) {
      case DownloadAction::Play:
        // Play shows its caption, so its tip stays empty and the tooltip step below skips it.
        if (button->text() != t.play()) button->setText(t.play());
        break;
      case DownloadAction::ShowInFolder:
        tip = t.showInFolder();
        break;
      case DownloadAction::Pause:
        tip = t.pause();
        break;
      case DownloadAction::Resume:
        tip = t.resume();
        break;
      case DownloadAction::Remove:
        tip = t.removeDeletesFile();
        break;
    }
    if (!tip.isEmpty() && button->toolTip() != tip) {
      button->setToolTip(tip);
      // The icon buttons have no caption, so the tip also serves as the name for screen readers.
      button->setAccessibleName(tip);
    }
  }
}

void DownloadTile::run(DownloadAction action) {
  // Copies: an action may end with this row gone.
  const DownloadItem item = item_;
  const DownloadTileOps ops = ops_;
  switch (action) {
    case DownloadAction::Play:
      // An empty callback is skipped, so the owner may leave out operations; the press then does
      // nothing.
      if (ops.play) ops.play(item);
      break;
    case DownloadAction::ShowInFolder:
      if (ops.showInFolder) ops.showInFolder(item);
      break;
    case DownloadAction::Pause:
      if (ops.pause) ops.pause(item.id);
      break;
    case DownloadAction::Resume:
      if (ops.resume) ops.resume(item.id);
      break;
    case DownloadAction::Remove:
      if (ops.remove) ops.remove(item.id);
      break;
  }
}

void DownloadTile::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ui::argb(ui::palette::hairline), 1));
  painter.setBrush(ui::argb(ui::palette::surface));
  // The half pixel inset centres the 1 px outline on the pixel row at the edge; without it half of
  // the line would fall outside the widget and be cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void DownloadTile::changeEvent(QEvent *event) {
  // A new language changes the texts, and a new parent may bring the localization scope that was
  // missing before.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) refreshTexts();
  QWidget::changeEvent(event);
}

}  // namespace tavro::library
