/*
 * Supplies the building blocks of the settings pages: titled cards, rows, switches, a folding
 * tile, chips, a wrapping layout and a few helpers. TileRow measures, places and paints a row
 * while its subclasses supply the trailing box, so heightForWidth(), place() and paintEvent() have
 * to agree on the same paddings. Setting a SwitchRow from code does not emit switched(); an
 * activation does, and CoreSwitchTile turns that signal into a store. CoreSwitchTile shows its
 * default at once and takes over the stored value when the read ends, unless the user has switched
 * it by then.
 */
#include "features/settings/settings_blocks.h"

#include "ui/theme/alpha.h"
#include "async/guard.h"
#include "services/settings_keys.h"
#include "ui/overlay/messenger.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/surface_card.h"

#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSysInfo>
#include <QVBoxLayout>

#include <cmath>

namespace tavro::settings {

namespace {

// Shared by the measuring, placing and painting code of the rows, and by the divider and the
// folded content, so their left edges line up.
constexpr int kRowPadH = 16;
constexpr int kRowPadV = 12;
constexpr int kTrailingGap = 16;

using ui::withAlpha;

// A line one pixel high, inset by the row padding on both sides.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(rect().adjusted(kRowPadH, 0, -kRowPadH, 0), ui::argb(ui::palette::hairline));
  }
};

// Header of a QuietTile. It keeps no open state of its own but asks the tile at each paint, so the
// tile has to request a repaint when it folds or unfolds.
class QuietHeader : public TileRow {
 public:
  QuietHeader(const QuietTile *tile, QWidget *parent) : TileRow(parent), tile_(tile) {}

 protected:
  int trailingWidth() const override { return 24; }
  void paintTrailing(QPainter &painter, const QRectF &box) override {
    const bool open = tile_->isExpanded();
    painter.save();
    // Moves the origin to the middle of the box, turns, and moves it back, so the glyph spins in
    // place. Positive angles turn clockwise: the right chevron points down when closed and up when
    // open.
    painter.translate(box.center());
    painter.rotate(open ? -90 : 90);
    painter.translate(-box.center());
    ui::paintIcon(painter, ui::Icon::ChevronRight, box, 24, ui::argb(ui::palette::textSecondary));
    painter.restore();
  }

 private:
  const QuietTile *tile_;
};

// Draws at twice the size for sharp icons on dense screens: 20 gives 40 by 40 pixels that still
// measure 20 by 20. The ratio is set before the painter opens, so the drawing uses the logical
// size.
QPixmap iconPixmap(ui::Icon icon, int px) {
  QPixmap pixmap(px * 2, px * 2);
  pixmap.setDevicePixelRatio(2);
  // A new pixmap has undefined content; without this the area around the glyph could show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  ui::paintIcon(painter, icon, QRectF(0, 0, px, px), px, ui::argb(ui::palette::textSecondary));
  return pixmap;
}

}  // namespace

// ---- Section ----

Section::Section(const QString &title, QWidget *parent) : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  title_ = new ui::StyledLabel(title, ui::TextRole::TitleSmall, 2, this);
  title_->setObjectName(QStringLiteral("sectionTitle"));
  title_->setColor(ui::argb(ui::palette::accent));
  title_->setContentsMargins(4, 0, 4, 0);
  column->addWidget(title_);
  card_ = new ui::SurfaceCard(this, 12, 0xFF0E121A);
  card_->setObjectName(QStringLiteral("sectionCard"));
  body_ = new QVBoxLayout(card_);
  body_->setContentsMargins(0, 6, 0, 6);
  body_->setSpacing(0);
  column->addWidget(card_);
}

void Section::setTitle(const QString &title) { title_->setText(title); }
QString Section::title() const { return title_->text(); }

// Goes to the end of the body, so call it between adding the two rows it should part.
void Section::addDivider() { body_->addWidget(new Divider(card_)); }

// ---- TileRow ----

TileRow::TileRow(QWidget *parent) : ui::TvControl(parent) {
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 2, this);
  title_->setObjectName(QStringLiteral("rowTitle"));
  title_->setColor(ui::argb(ui::palette::textPrimary));
  subtitle_ = new ui::StyledLabel(QString(), ui::TextRole::BodyMedium, 0, this);
  subtitle_->setObjectName(QStringLiteral("rowSubtitle"));
  subtitle_->setColor(ui::argb(ui::palette::textSecondary));
  subtitle_->hide();
  // The labels cover much of the row; letting the mouse through makes presses and hovering reach
  // the row itself.
  for (QWidget *label : {static_cast<QWidget *>(title_), static_cast<QWidget *>(subtitle_)}) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Tells the parent layout to ask heightForWidth(), without which a wrapped title would not make
  // the row taller.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// place() is called directly because a new text may leave the row's size unchanged, and then no
// resize event would come to lay the labels out.
void TileRow::setTitle(const QString &title) {
  if (title_->text() == title) return;
  title_->setText(title);
  // What a screen reader (and the focus trace) calls the row.
  setAccessibleName(title);
  updateGeometry();
  place();
}

void TileRow::setSubtitle(const QString &subtitle) {
  // Visibility is compared too, and relative to the row, so the test also works while the page
  // itself is not shown yet.
  if (subtitle_->text() == subtitle && subtitle_->isVisibleTo(this) == !subtitle.isEmpty()) return;
  subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
  updateGeometry();
  place();
}

QString TileRow::title() const { return title_->text(); }
QString TileRow::subtitle() const { return subtitle_->text(); }

// A trailing box costs its width plus the gap: at 480 with a 24 wide chevron the text gets 480 -
// 32 - 40 = 408. A title 24 high needs 24 + 24 = 48 and is raised to 56; with a subtitle 20 high
// it is 24 + 2 + 20 + 24 = 70.
int TileRow::heightForWidth(int width) const {
  const int textWidth = std::max(40, width - 2 * kRowPadH - (trailingWidth() ? trailingWidth() + kTrailingGap : 0));
  int h = title_->heightForWidth(textWidth);
  if (!subtitle_->text().isEmpty()) h += 2 + subtitle_->heightForWidth(textWidth);
  return std::max(h + 2 * kRowPadV, 56);
}

QSize TileRow::sizeHint() const { return QSize(480, heightForWidth(480)); }
QSize TileRow::minimumSizeHint() const { return QSize(160, 56); }

void TileRow::resizeEvent(QResizeEvent *event) {
  ui::TvControl::resizeEvent(event);
  place();
}

// Uses the same widths as heightForWidth() and centres the texts vertically. In a row 56 high a
// title of 24 starts at 16; when space is short, the start stays at the padding of 12.
void TileRow::place() {
  const int trailing = trailingWidth() ? trailingWidth() + kTrailingGap : 0;
  const int textWidth = std::max(40, width() - 2 * kRowPadH - trailing);
  const int titleH = title_->heightForWidth(textWidth);
  const bool sub = !subtitle_->text().isEmpty();
  const int subH = sub ? subtitle_->heightForWidth(textWidth) : 0;
  const int total = titleH + (sub ? 2 + subH : 0);
  const int top = std::max(kRowPadV, (height() - total) / 2);
  title_->setGeometry(kRowPadH, top, textWidth, titleH);
  if (sub) subtitle_->setGeometry(kRowPadH, top + titleH + 2, textWidth, subH);
}

void TileRow::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  // The stronger of hover and focus wins rather than their sum. Full hover counts as 0.6, so a
  // focused row stays brighter than one under the mouse.
  const qreal lit = std::max(hoverLevel() * 0.6, showsFocusRing() ? focusLevel() : 0.0);
  if (lit > 0) painter.fillPath(shape, withAlpha(ui::palette::focusFill, lit));
  paintRipple(painter, shape, QColor::fromRgba(0x22F2C14E));
  if (trailingWidth() > 0) {
    // As high as the whole row; a subclass centres its own drawing in it.
    const QRectF trailing(width() - kRowPadH - trailingWidth(), 0, trailingWidth(), height());
    paintTrailing(painter, trailing);
  }
  if (showsFocusRing()) {
    paintRing(painter, box, 10, 2, withAlpha(ui::palette::accent, focusLevel()));
  }
}

// ---- SwitchRow ----

SwitchRow::SwitchRow(QWidget *parent) : TileRow(parent) {
  // setOn() returns early for an unchanged value, so the toggled state gets its first value here.
  setToggled(false);
  // switched() is emitted here and not in setOn(), so a value read from the store can be shown
  // without being stored again.
  connect(this, &ui::TvControl::activated, this, [this] {
    setOn(!on_);
    emit switched(on_);
  });
}

void SwitchRow::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  setToggled(on);
  update();
}

// The track is 52 by 28 at the right end of the box. The knob's radius of 10 plus a margin of 4
// puts its centre 14 from the track's end: at 14 when off, at 38 when on.
void SwitchRow::paintTrailing(QPainter &painter, const QRectF &box) {
  const QRectF track(box.right() - 52, box.center().y() - 14, 52, 28);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on_ ? ui::argb(ui::palette::accent) : QColor(255, 255, 255, 50));
  painter.drawRoundedRect(track, 14, 14);
  const qreal r = 10;
  const QPointF knob(on_ ? track.right() - r - 4 : track.left() + r + 4, track.center().y());
  painter.setBrush(on_ ? ui::argb(ui::palette::onAccent) : ui::argb(ui::palette::textPrimary));
  painter.drawEllipse(knob, r, r);
}

// ---- QuietTile ----

QuietTile::QuietTile(QWidget *child, QWidget *parent) : QWidget(parent), child_(child) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QuietHeader(this, this);
  header_->setObjectName(QStringLiteral("tileHeader"));
  column->addWidget(header_);
  // The tile takes ownership of the child and replaces its contents margins, so margins set by the
  // caller are lost.
  child_->setParent(this);
  child_->setContentsMargins(kRowPadH, 0, kRowPadH, 12);
  column->addWidget(child_);
  // An explicit hide keeps the child hidden when the tile is shown later; setExpanded() is what
  // reveals it.
  child_->hide();
  connect(header_, &ui::TvControl::activated, this, [this] { setExpanded(!expanded_); });
}

void QuietTile::setTitle(const QString &title) { header_->setTitle(title); }
void QuietTile::setSubtitle(const QString &subtitle) { header_->setSubtitle(subtitle); }

void QuietTile::setExpanded(bool expanded) {
  if (expanded_ == expanded) return;
  expanded_ = expanded;
  child_->setVisible(expanded);
  header_->setToggled(expanded);
  // The chevron's direction is read from the tile while painting, so the header has to be redrawn.
  header_->update();
}

// ---- CoreSwitchTile ----

CoreSwitchTile::CoreSwitchTile(QString settingKey, bool defaultValue, SettingGet get, SettingSet set,
                               QWidget *parent)
    : QWidget(parent), key_(std::move(settingKey)), defaultValue_(defaultValue), get_(std::move(get)),
      set_(std::move(set)) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  row_ = new SwitchRow(this);
  row_->setObjectName(QStringLiteral("switch:") + key_);
  // The default is visible until the read ends, and stays when there is no getter or the read
  // fails.
  row_->setOn(defaultValue_);
  column->addWidget(row_);
  connect(row_, &SwitchRow::switched, this, &CoreSwitchTile::flip);
  (void)read();
}

bool CoreSwitchTile::shown() const { return row_->isOn(); }

void CoreSwitchTile::setTexts(const QString &title, const QString &subtitle) {
  row_->setTitle(title);
  row_->setSubtitle(subtitle);
}

// Started by the constructor without being awaited, so the user may flip the switch before it
// finishes; userChanged_ settles which value stands.
Future<void> CoreSwitchTile::read() {
  if (!get_) co_return;
  const Guard alive = guardOf(this);
  std::optional<QString> stored;
  try {
    Future<std::optional<QString>> pending = get_(key_);
    stored = co_await alive(std::move(pending));
  } catch (...) {
    // An unreadable setting shows the default.
    co_return;
  }
  // The user's choice on this visit is newer than what was read.
  if (userChanged_) co_return;
  // A setting that was never stored arrives without a value and is passed on together with the
  // default. setOn() does not call flip(), so nothing is written back.
  value_ = keys::switchOn(stored, defaultValue_);
  row_->setOn(*value_);
}

// userChanged_ is set first, so that a read still pending leaves the user's choice alone.
void CoreSwitchTile::flip(bool on) {
  userChanged_ = true;
  value_ = on;
  // Without a setter the switch still moves and value_ holds the choice, but nothing is stored.
  if (!set_) return;
  // Not awaited: a refused store reaches the handler of uncaught asynchronous errors.
  (void)set_(key_, keys::flagText(on));
}

// ---- ValueRow ----

ValueRow::ValueRow(QWidget *parent) : QWidget(parent) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadH, kRowPadV, kRowPadH, kRowPadV);
  row->setSpacing(kTrailingGap);
  title_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 2, this);
  title_->setObjectName(QStringLiteral("rowTitle"));
  title_->setColor(ui::argb(ui::palette::textPrimary));
  // The title takes all spare width, while the value keeps the width it asks for.
  row->addWidget(title_, 1);
  value_ = new ui::StyledLabel(QString(), ui::TextRole::TitleMedium, 1, this);
  value_->setObjectName(QStringLiteral("rowValue"));
  value_->setColor(ui::argb(ui::palette::accentLight));
  value_->setAlignment(Qt::AlignRight);
  row->addWidget(value_, 0, Qt::AlignVCenter);
  setMinimumHeight(48);
}

void ValueRow::setTitle(const QString &title) {
  if (title_->text() != title) title_->setText(title);
}
void ValueRow::setValue(const QString &value) {
  if (value_->text() != value) value_->setText(value);
}
QString ValueRow::title() const { return title_->text(); }
QString ValueRow::value() const { return value_->text(); }

// ---- ChoiceChip ----

ChoiceChip::ChoiceChip(QString code, const QString &text, QWidget *parent)
    : ui::TvControl(parent), code_(std::move(code)), text_(text) {
  setFont(ui::TavroTheme::current().text(ui::TextRole::LabelLarge).font);
  setToggled(false);
}

// The chip's width follows its text, so the layout has to be told as well as the paint.
void ChoiceChip::setText(const QString &text) {
  if (text_ == text) return;
  text_ = text;
  updateGeometry();
  update();
}

// Changes the look and the toggled state only. The chip does not react to its own activation, so
// whoever owns a group decides which chip is selected.
void ChoiceChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  setToggled(selected);
  update();
}

QSize ChoiceChip::sizeHint() const {
  // Leaves 16 on each side of the centred text and rounds up, so the last letter is not cut: 40.2
  // + 32 becomes 73.
  return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_) + 32)), 36);
}

void ChoiceChip::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  if (selected_) painter.fillPath(shape, ui::argb(ui::palette::accent));
  if (hoverLevel() > 0) painter.fillPath(shape, withAlpha(0x14FFFFFF, hoverLevel()));
  paintRipple(painter, shape, QColor::fromRgba(0x33F2C14E));
  if (showsFocusRing()) {
    // Around a selected chip the ring is light, so it shows against the fill.
    const QRgb ring = selected_ ? 0xFFFFFFFF : ui::TavroTheme::chipRing.color;
    paintRing(painter, box, 10, ui::TavroTheme::chipRing.width, withAlpha(ring, focusLevel()));
  } else if (!selected_) {
    // A selected chip needs no hairline, as its fill already shows the shape.
    paintRing(painter, box, 10, 1, ui::argb(ui::palette::hairline));
  }
  painter.setPen(ui::argb(selected_ ? ui::palette::onAccent : ui::palette::textPrimary));
  painter.setFont(font());
  painter.drawText(box, Qt::AlignCenter, text_);
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(int spacing, int runSpacing, QWidget *parent)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// A QLayout subclass has to delete its own items. The widgets in them belong to their parent
// widget and are not deleted here.
FlowLayout::~FlowLayout() {
  while (QLayoutItem *item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { items_.append(item); }
// Qt walks a layout by raising the index until it gets null, so an index past the end has to be a
// normal case.
QLayoutItem *FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }
// The item now belongs to the caller, who must delete it.
QLayoutItem *FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A dry run of place(): the same wrapping, but no item is moved.
int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The largest single item, not the sum, so the layout may shrink to one item per run. Items of 91
// by 36 and 60 by 36 give 91 by 36 plus margins.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem *item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

// Fills runs from left to right and returns the height used, margins included. With no margins, a
// width of 200 and gaps of 8, items 91, 91 and 60 wide start at 0, 99 and 198; the third would end
// at 258, so it moves to a second run at y = 36 + 8 = 44, and the height is 80.
int FlowLayout::place(const QRect &rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  int x = area.x();
  int y = area.y();
  int runHeight = 0;
  for (QLayoutItem *item : items_) {
    // A hidden widget takes neither room nor a gap.
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The first item of a run is not wrapped, even if it is too wide, as a new run would not help.
    // QRect::right() is one less than the true edge, hence the + 1.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += runHeight + runSpacing_;
      runHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + spacing_;
    runHeight = std::max(runHeight, hint.height());
  }
  // y already contains the top margin, so only the bottom one is added. Without visible items the
  // result is just the two margins.
  return y + runHeight - rect.y() + m.bottom();
}

// ---- free functions ----

void decorateField(QLineEdit *field, ui::Icon icon) {
  // A name given before this call is kept; only a nameless field gets the common one.
  field->setObjectName(field->objectName().isEmpty() ? QStringLiteral("settingsField") : field->objectName());
  field->addAction(QIcon(iconPixmap(icon, 20)), QLineEdit::LeadingPosition);
  field->setMinimumHeight(44);
  field->setStyleSheet(QStringLiteral(
      "QLineEdit { background: #161B26; color: #EEF1F7; border: 1px solid rgba(255,255,255,20);"
      " border-radius: 10px; padding: 0 12px; selection-background-color: #F2C14E; selection-color: #1C1403;"
      " font-size: 15px; }"
      "QLineEdit:focus { border: 1px solid #F2C14E; }"));
  // The style sheet above sets no placeholder colour, so it is set through the palette.
  QPalette palette = field->palette();
  palette.setColor(QPalette::PlaceholderText, ui::argb(ui::palette::textTertiary));
  field->setPalette(palette);
}

// The message is dropped silently when there is no page or no current messenger. The page serves
// only as that test.
void toast(const QWidget *page, const QString &message) {
  if (!page) return;
  if (ui::Messenger *messenger = ui::Messenger::current()) messenger->showMessage(message);
}

// Every build that is not for Windows reports "linux".
QString platformWord() {
#ifdef Q_OS_WIN
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

// A name of nothing but spaces counts as missing and gives the platform word; " den " gives "den".
QString settingsDeviceLabel(const QString &hostName) {
  const QString host = hostName.trimmed();
  return host.isEmpty() ? platformWord() : host;
}

QString settingsDeviceLabel() { return settingsDeviceLabel(QSysInfo::machineHostName()); }

QString operatingSystemLine() { return platformWord() + QLatin1Char(' ') + QSysInfo::prettyProductName(); }

}  // namespace tavro::settings
