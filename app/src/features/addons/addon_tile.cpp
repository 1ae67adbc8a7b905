/*
 * Draws one add-on as a row of handle, logo, texts, chips and buttons, and passes what the user
 * does to the callbacks in its ops or to its signals. The constructor builds the widgets once;
 * setAddon then compares new data with the old and rebuilds logo or chips only when they differ.
 * The switch merely asks for a flip and shows it once setAddon brings it. A move mode, started
 * from the handle, filters application events so that the arrows reorder the tile. The dialogs may
 * outlive the tile, so their coroutines copy what they still need.
 */
#include "features/addons/addon_tile.h"

#include "features/addons/addon_icons.h"
#include "features/addons/addon_dialogs.h"
#include "features/addons/clipboard_link.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace tavro::addons {
namespace {

constexpr int kLogo = 44;
constexpr QRgb kGreen = 0xFF4ADE80;
constexpr QRgb kGreenTint = 0x2E4ADE80;
constexpr QRgb kRedTint = 0x2EFF5C5C;
constexpr QRgb kTileFill = 0xFF0E121A;
constexpr QRgb kChipFill = 0xFF1A2030;
constexpr QRgb kAccentTint = 0x33F2C14E;

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

}  // namespace

// ---- MiniChip ----

MiniChip::MiniChip(const QString &text, bool highlighted, QWidget *parent)
    : ui::TvControl(parent), text_(text), highlighted_(highlighted) {
  // A chip starts as a mere badge outside the focus order. The font is set on the widget so that
  // sizeHint and paintEvent use the same one.
  setFocusPolicy(Qt::NoFocus);
  QFont f = font();
  f.setPixelSize(12);
  setFont(f);
}

void MiniChip::setText(const QString &text) {
  if (text == text_) return;
  const QSize before = sizeHint();
  text_ = text;
  // A badge whose number keeps its width repaints without a new layout.
  if (sizeHint() != before) updateGeometry();
  update();
}

void MiniChip::setActivatable(bool active) {
  activatable_ = active;
  setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MiniChip::setColours(QRgb fill, QRgb text) {
  if (colours_ && colours_->first == fill && colours_->second == text) return;
  colours_ = std::make_pair(fill, text);
  update();
}

QSize MiniChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 16, metrics.height() + 8};
}

void MiniChip::mousePressEvent(QMouseEvent *event) {
  if (!activatable_) {
    // An ignored press goes on to the parent widget, so a badge does not swallow clicks; the
    // release is passed on in the same way.
    event->ignore();
    return;
  }
  ui::TvControl::mousePressEvent(event);
}

void MiniChip::mouseReleaseEvent(QMouseEvent *event) {
  if (!activatable_) {
    event->ignore();
    return;
  }
  ui::TvControl::mouseReleaseEvent(event);
}

void MiniChip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor fill = ui::argb(highlighted_ ? kAccentTint : kChipFill);
  QColor ink = ui::argb(highlighted_ ? ui::palette::accentLight : ui::palette::textSecondary);
  if (colours_) {
    fill = ui::argb(colours_->first);
    ink = ui::argb(colours_->second);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 8, 8);
  if (activatable_ && (focusLevel() > 0 || hoverLevel() > 0)) {
    painter.setPen(QPen(withAlpha(ui::argb(ui::palette::accent), std::max(focusLevel(), hoverLevel() * 0.5)), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text_);
}

// ---- DragHandle ----

DragHandle::DragHandle(QWidget *parent) : ui::TvControl(parent) {
  setCursor(Qt::OpenHandCursor);
  setObjectName(QStringLiteral("dragHandle"));
}

void DragHandle::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  if (focusLevel() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(ui::argb(ui::palette::focusFill), focusLevel()));
    painter.drawRoundedRect(box, 8, 8);
    paintRing(painter, box, 8, 2, withAlpha(ui::argb(ui::palette::accent), focusLevel()));
  }
  const QColor ink = ui::argb(focusLevel() > 0.5 || hoverLevel() > 0.5 ? ui::palette::textPrimary
                                                                       : ui::palette::textSecondary);
  ui::paintIcon(painter, kDragIndicatorIcon, QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), 24, ink);
}

void DragHandle::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // No long press: the drag starts with the press.
  dragging_ = true;
  setCursor(Qt::ClosedHandCursor);
  event->accept();
  // Positions are global, so they stay comparable while the tile itself moves under the pointer.
  // The left press is not handed to TvControl's own handler, which leaves it to dragging alone.
  emit dragStarted(event->globalPosition().toPoint());
}

void DragHandle::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  emit dragMoved(event->globalPosition().toPoint());
}

void DragHandle::mouseReleaseEvent(QMouseEvent *event) {
  // Only the left button ends the drag; another button released meanwhile leaves it running. The
  // flag falls before dragEnded is sent, so a slot already finds the handle at rest.
  if (!dragging_ || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
  emit dragEnded(event->globalPosition().toPoint());
}

// ---- AddonSwitch ----

AddonSwitch::AddonSwitch(QWidget *parent) : ui::TvControl(parent) {
  setObjectName(QStringLiteral("enableSwitch"));
  setCursor(Qt::PointingHandCursor);
  // Activation only asks: on_ stays as it is until setOn is called, so the switch shows the state
  // it was given and not the one requested. With on_ true the signal carries false.
  connect(this, &ui::TvControl::activated, this, [this] { emit flipped(!on_); });
}

void AddonSwitch::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  setToggled(on);
  update();
}

void AddonSwitch::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track(QPointF(width() / 2.0 - 20, height() / 2.0 - 12), QSizeF(40, 24));
  if (focusLevel() > 0) {
    paintRing(painter, track.adjusted(-4, -4, 4, 4), 16, 2, withAlpha(ui::argb(ui::palette::accent), focusLevel()));
  }
  painter.setPen(on_ ? Qt::NoPen : QPen(ui::argb(ui::palette::textTertiary), 1.5));
  painter.setBrush(on_ ? ui::argb(ui::palette::accent) : ui::argb(kChipFill));
  painter.drawRoundedRect(track, 12, 12);
  const qreal knob = on_ ? 18 : 12;
  // The centre keeps 12 px, the radius of the track's round ends, from either end: in a widget 48
  // wide the track spans 4 to 44 and the knob sits at 16 or 32.
  const QPointF centre(on_ ? track.right() - 12 : track.left() + 12, track.center().y());
  painter.setPen(Qt::NoPen);
  painter.setBrush(on_ ? ui::argb(ui::palette::onAccent) : ui::argb(ui::palette::textTertiary));
  painter.drawEllipse(centre, knob / 2, knob / 2);
}

// ---- LogoFallback ----

LogoFallback::LogoFallback(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("logoFallback"));
  setFixedSize(kLogo, kLogo);
}

void LogoFallback::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::argb(kChipFill));
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
  ui::paintIcon(painter, ui::Icon::Extension, QRectF(rect()).adjusted(10, 10, -10, -10), 24,
                ui::argb(ui::palette::textTertiary));
}

// ---- AddonTile ----

AddonTile::AddonTile(AddonView addon, int position, AddonTileOps ops, QWidget *parent)
    : QWidget(parent), addon_(std::move(addon)), position_(position), ops_(std::move(ops)) {
  // The name comes from the address at construction and setAddon does not renew it, so a lookup by
  // name relies on the tile keeping its address.
  setObjectName(QStringLiteral("addon:") + addon_.transportUrl);
  setAttribute(Qt::WA_StyledBackground, false);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(10, 12, 12, 12);
  row->setSpacing(12);

  handle_ = new DragHandle(this);
  row->addWidget(handle_, 0, Qt::AlignVCenter);
  connect(handle_, &DragHandle::dragStarted, this, [this](QPoint pos) { emit dragStarted(this, pos); });
  connect(handle_, &DragHandle::dragMoved, this, [this](QPoint pos) { emit dragMoved(this, pos); });
  connect(handle_, &DragHandle::dragEnded, this, [this](QPoint pos) { emit dragEnded(this, pos); });
  connect(handle_, &ui::TvControl::activated, this, [this] { setMoving(!moving_); });

  logoHost_ = new QWidget(this);
  logoHost_->setFixedSize(kLogo, kLogo);
  new QVBoxLayout(logoHost_);
  logoHost_->layout()->setContentsMargins(0, 0, 0, 0);
  row->addWidget(logoHost_, 0, Qt::AlignTop);

  auto *text = new QWidget(this);
  text->setObjectName(QStringLiteral("tileText"));
  auto *column = new QVBoxLayout(text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto *first = new QHBoxLayout();
  first->setSpacing(8);
  name_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, text);
  name_->setObjectName(QStringLiteral("addonName"));
  first->addWidget(name_, 0, Qt::AlignVCenter);
  version_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 1, text);
  version_->setObjectName(QStringLiteral("addonVersion"));
  version_->setColor(ui::argb(ui::palette::textTertiary));
  version_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  first->addWidget(version_, 0, Qt::AlignVCenter);
  health_ = new MiniChip(QString(), false, text);
  health_->setObjectName(QStringLiteral("healthBadge"));
  first->addWidget(health_, 0, Qt::AlignVCenter);
  setup_ = new MiniChip(QString(), false, text);
  setup_->setObjectName(QStringLiteral("setupBadge"));
  setup_->setColours(kRedTint, ui::palette::error);
  first->addWidget(setup_, 0, Qt::AlignVCenter);
  first->addStretch(1);
  column->addLayout(first);
  description_ = new ui::StyledLabel(QString(), ui::TextRole::BodySmall, 1, text);
  description_->setObjectName(QStringLiteral("addonDescription"));
  description_->setColor(ui::argb(ui::palette::textSecondary));
  column->addWidget(description_);
  chipsHost_ = new QWidget(text);
  chips_ = new settings::FlowLayout(6, 6, chipsHost_);
  chips_->setContentsMargins(0, 4, 0, 0);
  column->addWidget(chipsHost_);
  catalogChip_ = new MiniChip(QString(), true, chipsHost_);
  catalogChip_->setObjectName(QStringLiteral("catalogChip"));
  connect(catalogChip_, &ui::TvControl::activated, this, [this] {
    if (catalogChip_->isActivatable()) (void)openShelves();
  });
  row->addWidget(text, 1);

  configure_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::OpenInNew, this);
  configure_->setObjectName(QStringLiteral("configure"));
  connect(configure_, &ui::TvControl::activated, this, [this] {
    // Only a web address goes to the browser: a configure page in another
    // scheme (file:, a custom handler) would run outside the program.
    const QString url = addon_.configureUrl();
    if (addon_.configurable && isWebAddress(url) && ops_.openLink) ops_.openLink(this, url);
  });
  row->addWidget(configure_, 0, Qt::AlignVCenter);
  switch_ = new AddonSwitch(this);
  connect(switch_, &AddonSwitch::flipped, this, [this](bool on) {
    if (ops_.setEnabled) ops_.setEnabled(addon_.transportUrl, on);
  });
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  remove_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Delete, this);
  remove_->setObjectName(QStringLiteral("remove"));
  connect(remove_, &ui::TvControl::activated, this, [this] { (void)confirmRemove(); });
  row->addWidget(remove_, 0, Qt::AlignVCenter);

  const QPointer<AddonTile> self(this);
  // Answers true just when it ended a running move; otherwise it answers false, so a back action
  // is not used up by a tile at rest.
  ui::TvBackModes::registerCloser(this, [self] {
    if (!self || !self->moving_) return false;
    self->setMoving(false);
    return true;
  });
  // paintEvent takes its outline from focusInside, but focus moves between child widgets without a
  // repaint of the tile. The last answer is kept so that the tile repaints when focus enters or
  // leaves it, not on every focus change in the application.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] {
    const bool inside = focusInside();
    if (inside != hadFocus_) {
      hadFocus_ = inside;
      update();
    }
  });
  setAddon(addon_, position_);
  applyLogo();
  applyChips();
  retranslate();
}

AddonTile::~AddonTile() {
  // Children that held focus tell the application as they go: this tile must
  // not answer while it is half gone.
  disconnect(focusWatch_);
  ui::TvBackModes::unregisterCloser(this);
  qApp->removeEventFilter(this);
}

namespace {

// Labels and visibility change only when they differ: every reload of the
// service brings every add-on again, mostly unchanged.
void setTextIfChanged(ui::StyledLabel *label, const QString &text) {
  if (label->text() != text) label->setText(text);
}

void setShown(QWidget *widget, bool shown) {
  // isHidden tells the widget's own flag; isVisible is also false while a parent is not on screen
  // and would misjudge a label before the tile is shown.
  if (widget->isHidden() == shown) widget->setVisible(shown);
}

}  // namespace

void AddonTile::setAddon(const AddonView &addon, int position) {
  // The constructor passes addon_ itself, so no comparison finds a difference; first then forces
  // the texts and holds back logo and chips, which the constructor builds afterwards. The
  // comparisons have to stand before addon_ is overwritten.
  const bool first = !logoBuilt_;
  const bool logoChanged = addon.logo != addon_.logo;
  // Home catalogues are compared by number alone: the chips show none of their names, and
  // openShelves reads the list from addon_ each time it runs.
  const bool chipsChanged = addon.resources != addon_.resources || addon.catalogCount != addon_.catalogCount ||
                            addon.homeCatalogs.size() != addon_.homeCatalogs.size();
  const bool textsChanged = first || addon.catalogCount != addon_.catalogCount || addon.name != addon_.name ||
                            chipsChanged;
  addon_ = addon;
  position_ = position;
  setTextIfChanged(name_, addon_.name);
  setTextIfChanged(version_, addon_.version ? QStringLiteral("v") + *addon_.version : QString());
  setShown(version_, addon_.version.has_value());
  if (const auto badge = healthBadgeOf(addon_)) {
    health_->setText(badge->text);
    health_->setColours(badge->failing ? kRedTint : kGreenTint, badge->failing ? ui::palette::error : kGreen);
    setShown(health_, true);
  } else {
    setShown(health_, false);
  }
  setShown(setup_, addon_.configurationRequired);
  // One line: a description of any length, line breaks and all, is cut there.
  QString line = addon_.description ? *addon_.description : addon_.transportUrl;
  line = line.left(400);
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  setTextIfChanged(description_, line);
  setShown(configure_, addon_.configurable && isWebAddress(addon_.configureUrl()));
  switch_->setOn(addon_.enabled);
  if (logoChanged && !first) applyLogo();
  if (chipsChanged && !first) applyChips();
  const CatalogChip chip = catalogChipOf(addon_);
  setShown(catalogChip_, chip.shown);
  // Has to come before retranslate, which reads isActivatable to decide whether the chip gets the
  // tooltip about the shelves.
  if (catalogChip_->isActivatable() != chip.opensShelves) catalogChip_->setActivatable(chip.opensShelves);
  if (textsChanged) retranslate();
}

void AddonTile::applyLogo() {
  logoBuilt_ = true;
  delete logo_;
  logo_ = nullptr;
  const QString url = addon_.logo.value_or(QString());
  if (!url.isEmpty() && isWebAddress(url)) {
    ui::ArtworkOptions options;
    options.memCacheWidth = kLogo * 2;
    options.cornerRadius = 10;
    options.error = [] { return new LogoFallback(); };
    options.placeholder = [] { return new LogoFallback(); };
    auto *image = ui::appImage(url, ui::ArtworkFit::Cover, std::move(options));
    image->setObjectName(QStringLiteral("addonLogo"));
    logo_ = image;
  } else {
    // No request for a missing logo or one outside the web.
    logo_ = new LogoFallback();
  }
  logo_->setParent(logoHost_);
  logo_->setFixedSize(kLogo, kLogo);
  logoHost_->layout()->addWidget(logo_);
  logo_->show();
}

void AddonTile::applyChips() {
  for (MiniChip *chip : std::as_const(resourceChips_)) delete chip;
  resourceChips_.clear();
  // The catalogue chip is kept, and with it its connection and state; it is taken out and added
  // again after the resources so that it stays last.
  chips_->removeWidget(catalogChip_);
  for (const QString &resource : std::as_const(addon_.resources)) {
    auto *chip = new MiniChip(resource, false, chipsHost_);
    chip->setObjectName(QStringLiteral("resource:") + resource);
    chips_->addWidget(chip);
    resourceChips_.append(chip);
  }
  chips_->addWidget(catalogChip_);
  chipsHost_->setVisible(!addon_.resources.isEmpty() || addon_.catalogCount > 0);
}

// Reads addon_ and the catalogue chip's activatable state besides the language, so both must be
// current first. Handle and switch are named after the add-on to tell the rows apart.
void AddonTile::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  setup_->setText(t.needsSetup());
  setup_->setToolTip(t.bareManifestWarning());
  catalogChip_->setText(t.catalogsCount(addon_.catalogCount));
  catalogChip_->setToolTip(catalogChip_->isActivatable() ? t.homeShelves() : QString());
  configure_->setToolTip(t.openConfigPage());
  configure_->setAccessibleName(t.openConfigPage());
  remove_->setToolTip(t.remove());
  remove_->setAccessibleName(t.remove());
  switch_->setAccessibleName(addon_.name);
  handle_->setAccessibleName(addon_.name);
}

// Lists from left to right the controls that can take focus now. With no configure page and a
// catalogue chip that opens nothing, at most handle, switch and remove button are left.
QList<QWidget *> AddonTile::rowControls() const {
  QList<QWidget *> out;
  for (QWidget *control : {static_cast<QWidget *>(handle_), static_cast<QWidget *>(catalogChip_),
                           static_cast<QWidget *>(configure_), static_cast<QWidget *>(switch_),
                           static_cast<QWidget *>(remove_)}) {
    if (!control->isHidden() && control->isEnabled() && control->focusPolicy() != Qt::NoFocus) out.append(control);
  }
  return out;
}

// True for the handle and for anything inside the text block, such as the catalogue chip.
// Configure, switch and remove do not count, so focus on them leaves the tile's outline plain. The
// text block is found by its object name, which must match the one set in the constructor.
bool AddonTile::focusInside() const {
  const QWidget *focus = QApplication::focusWidget();
  if (!focus) return false;
  if (focus == handle_) return true;
  const QWidget *text = findChild<QWidget *>(QStringLiteral("tileText"));
  return text && text->isAncestorOf(focus);
}

void AddonTile::setMoving(bool moving) {
  // Keeps installing and removing the filter in pairs, and makes repeated calls harmless, such as
  // the one from the focus timer after a key has already ended the mode.
  if (moving == moving_) return;
  moving_ = moving;
  // While moving, the arrows belong to the tile, ahead of the focus engine.
  if (moving_) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
  update();
}

// Answers true when the key was used up; false lets it go its normal way. Up reports -1 and Down 1
// to move_ at once, so there is nothing left to commit: Enter and Escape both merely end the mode,
// and Escape does not bring the earlier place back.
bool AddonTile::onMoveKey(int key) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      if (move_) move_(key == Qt::Key_Up ? -1 : 1);
      const QPointer<AddonTile> self(this);
      // Focus and scrolling wait for a timer, so they run after move_ has returned and the new
      // order could take effect; the handle takes the focus again in case the reordering took it
      // away.
      QTimer::singleShot(16, this, [self] {
        if (!self) return;
        self->handle_->setFocus(Qt::OtherFocusReason);
        ui::scrollIntoView(self, 0.5, 140);
      });
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
    case Qt::Key_Escape:
    case Qt::Key_Back:
      setMoving(false);
      return true;
    default:
      return false;
  }
}

bool AddonTile::eventFilter(QObject *watched, QEvent *event) {
  if (moving_ && watched == handle_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::ShortcutOverride) {
      if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // An accepted override makes Qt send the key as a plain key press instead of firing a
        // shortcut, and that press then comes back through this filter.
        event->accept();
        return true;
      }
      return false;
    }
    // Held arrows go on moving the tile, but repeats of other keys are not acted on: an Enter
    // still held from starting the mode would otherwise end it at its first repeat.
    if (!key->isAutoRepeat() || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      if (onMoveKey(key->key())) return true;
    }
  }
  if (moving_ && event->type() == QEvent::FocusOut && watched == handle_) {
    // Leaving the handle by the mouse or a dialog ends the mode.
    QTimer::singleShot(0, this, [self = QPointer<AddonTile>(this)] {
      if (self && QApplication::focusWidget() != self->handle_) self->setMoving(false);
    });
  }
  return QWidget::eventFilter(watched, event);
}

bool AddonTile::event(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  return QWidget::event(event);
}

void AddonTile::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half of a stroke falls outside its path, so the 2 px pens need an inset of 1 and the idle 1 px
  // hairline one of 0.5. Moving outranks focus.
  QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (moving_) {
    painter.setPen(QPen(ui::argb(ui::palette::accentLight), 2));
    painter.setBrush(ui::argb(kAccentTint));
  } else if (focusInside()) {
    painter.setPen(QPen(ui::argb(ui::palette::accent), 2));
    painter.setBrush(ui::argb(kTileFill));
  } else {
    box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ui::argb(ui::palette::hairline), 1));
    painter.setBrush(ui::argb(kTileFill));
  }
  painter.drawRoundedRect(box, 14, 14);
}

Future<void> AddonTile::confirmRemove() {
  // The tile may go while the dialog is open (a reload): keep what the call needs.
  const QString url = addon_.transportUrl;
  const QString name = addon_.name;
  const auto remove = ops_.remove;
  ConfirmTexts texts;
  texts.name = QStringLiteral("removeAddonDialog");
  texts.title = [name](const AppLocalizations &t) { return t.removeAddonTitle(name); };
  texts.body = [](const AppLocalizations &t) { return t.removeAddonBody(); };
  texts.confirm = [](const AppLocalizations &t) { return t.remove(); };
  texts.destructive = true;
  const std::optional<bool> answer = co_await showConfirm(this, std::move(texts));
  // Cancel gives false and a dismissal an empty optional, so nothing but true removes. No member
  // of the tile is used after the wait.
  if (answer == true && remove) remove(url);
}

Future<void> AddonTile::openShelves() {
  const QPointer<AddonTile> self(this);
  const auto read = ops_.hiddenCatalogs;
  QSet<QString> hidden;
  if (read) hidden = co_await read();
  // The tile may be gone after the first wait, so addon_ and the second callback are read only
  // past this check. Without a reader the hidden set stays empty and every switch starts on.
  if (!self) co_return;
  // Copied out of ops_ so that flips are still reported when the tile goes while the dialog is
  // open.
  const auto set = ops_.setCatalogHidden;
  (void)co_await showShelvesDialog(self, addon_.homeCatalogs, std::move(hidden), [set](const QString &key, bool h) {
    if (set) set(key, h);
  });
}

}  // namespace tavro::addons
