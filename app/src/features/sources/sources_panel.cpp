/*
 * Shows the streams found for a title as groups of focusable rows, or an explanatory empty state
 * while there are none. The gathering object holds the data: its changed signal leads to
 * refresh(), which matches groups to sections by serial, and each section asks rowConfig() for the
 * content of the rows it builds. Rows are replaced rather than updated when order or liveness
 * changes, so callbacks and focus are tied to stream ids, which refOf() turns back into a current
 * place. The gathering's signals are connected before it is started, and the destructor disposes
 * of it before cancelling a pending preparation.
 */
#include "features/sources/sources_panel.h"

#include "features/sources/addons_help.h"
#include "l10n/l10n.h"
#include "trace/trace.h"
#include "ui/widgets/busy_ring.h"
#include "ui/focus/focus_group.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/messenger.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tavro {

namespace sources_ui {

namespace {

const QString kTag = QStringLiteral("sources");

// Glyphs of the icon font that the toolkit's list does not name.
constexpr ui::Icon kBolt = static_cast<ui::Icon>(0xEA0B);
constexpr ui::Icon kHub = static_cast<ui::Icon>(0xE9F4);
constexpr ui::Icon kLinkOff = static_cast<ui::Icon>(0xE16F);
constexpr ui::Icon kPeople = static_cast<ui::Icon>(0xE7FB);
constexpr ui::Icon kDownload = static_cast<ui::Icon>(0xF090);
constexpr ui::Icon kCast = static_cast<ui::Icon>(0xE307);
constexpr ui::Icon kCopy = static_cast<ui::Icon>(0xE14D);

// The colours carry meaning in this panel: gold for cached and resolution, blue for HDR and
// bridged groups, red for offline streams and add-on errors, grey for the remaining details.
constexpr QRgb kGold = ui::palette::accent;
constexpr QRgb kBlue = ui::palette::secondary;
constexpr QRgb kRed = ui::palette::error;
constexpr QRgb kGrey = ui::palette::textSecondary;

// Chip::size() and Chip::paint() must use the same measures, and the row's second line is laid out
// from the height and gap too.
constexpr qreal kChipHeight = 20;
constexpr qreal kChipPad = 7;
constexpr qreal kChipGap = 6;
constexpr int kButtonSize = 36;

const ui::TextStyle &textStyle(ui::TextRole role) { return ui::TavroTheme::current().text(role); }

QLabel *makeLabel(const QString &text, ui::TextRole role, QRgb color, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setFont(textStyle(role).font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, ui::argb(color));
  label->setPalette(p);
  // Add-on names and error texts come from outside; as plain text, any markup in them is shown
  // literally instead of being rendered.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Null when the widget has no localization scope above it, so callers must either return early or
// fall back to fixed words.
const AppLocalizations *catalogueOf(const QWidget *widget) {
  return LocalizationScope::find(widget) ? &AppLocalizations::of(widget) : nullptr;
}

}  // namespace

// ---- Chip ------------------------------------------------------------------

const QFont &Chip::font() { return textStyle(ui::TextRole::LabelSmall).font; }

// The text's advance plus 7 on both sides, and 17 more for an icon (14 wide, 3 of gap), rounded up
// so the last glyph is not cut. A text 30.4 wide with an icon gives 30.4 + 14 + 17 = 61.4, hence
// 62.
QSizeF Chip::size() const {
  const QFontMetricsF metrics(font());
  qreal width = metrics.horizontalAdvance(text) + 2 * kChipPad;
  if (icon) width += 14 + 3;
  return QSizeF(std::ceil(width), kChipHeight);
}

// Leaves the painter as it was found, because the row paints several chips in a run and then goes
// on with its own text on the same painter.
void Chip::paint(QPainter &painter, const QPointF &topLeft) const {
  const QRectF box(topLeft, size());
  const QColor ink = ui::argb(color);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (filled) {
    QColor tint = ink;
    tint.setAlphaF(0.22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(box, 6, 6);
  } else {
    QColor edge = ink;
    edge.setAlphaF(0.55);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen inside the box; without it half of the
    // outline would fall outside and be clipped in a ChipLabel, which is exactly as large as its
    // chip.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  }
  qreal x = box.left() + kChipPad;
  if (icon) {
    ui::paintIcon(painter, *icon, QRectF(x, box.top() + 3, 14, 14), 14, ink);
    x += 14 + 3;
  }
  painter.setFont(font());
  painter.setPen(ink);
  painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
  painter.restore();
}

// Facts that are missing yield no chip. The offline chip must stay last: SourceRow::paintEvent()
// leaves out the last entry of an offline row and draws it after the provider and the flags.
QList<Chip> chipsFor(const ReleaseInfo &facts, bool offline, const QString &cachedText, const QString &offlineText) {
  QList<Chip> chips;
  if (facts.cached) chips.append(Chip{cachedText, kGold, std::nullopt, true});
  if (facts.resolution) chips.append(Chip{*facts.resolution, kGold, std::nullopt, false});
  if (facts.hdr) chips.append(Chip{*facts.hdr, kBlue, std::nullopt, false});
  if (facts.codec) chips.append(Chip{*facts.codec, kGrey, std::nullopt, false});
  if (facts.audio) chips.append(Chip{*facts.audio, kGrey, std::nullopt, false});
  if (facts.size) chips.append(Chip{*facts.size, kGrey, std::nullopt, false});
  if (facts.seeders) chips.append(Chip{QString::number(*facts.seeders), kGrey, kPeople, false});
  if (offline) chips.append(Chip{offlineText, kRed, std::nullopt, false});
  return chips;
}

ChipLabel::ChipLabel(Chip chip, QWidget *parent) : QWidget(parent), chip_(std::move(chip)) {
  // Measured once from the chip given here; a different text needs a new label, which is how the
  // group header handles it.
  setFixedSize(sizeHint());
}

QSize ChipLabel::sizeHint() const { return chip_.size().toSize(); }

void ChipLabel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  chip_.paint(painter, QPointF(0, 0));
}

// ---- Latency dot -----------------------------------------------------------

LatencyDot::LatencyDot(qint64 ms, QWidget *parent) : QWidget(parent), ms_(ms) {
  setFixedSize(8, 8);
  setToolTip(QStringLiteral("%1 ms").arg(ms));
}

// The limits belong to the slower class: 799 ms is green, 800 and 2999 are amber, 3000 is red.
QColor LatencyDot::colorFor(qint64 ms) {
  if (ms < 800) return QColor(0x3D, 0xDC, 0x84);
  if (ms < 3000) return QColor(0xF5, 0xA6, 0x23);
  return ui::argb(kRed);
}

QColor LatencyDot::color() const { return colorFor(ms_); }

void LatencyDot::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color());
  painter.drawEllipse(QRectF(rect()));
}

// ---- Row -------------------------------------------------------------------

SourceRow::SourceRow(SourceRowConfig config, QWidget *parent) : ui::TvControl(parent), config_(std::move(config)) {
  setFixedHeight(rowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMouseTracking(true);
  // Decided once from the configuration. A stream whose liveness changes later gets a new row from
  // GroupSection::rebuildRows(), so nothing here has to be undone.
  if (!isPlayable()) {
    // Rows that cannot play keep their open and copy buttons in view.
    if (config_.onOpen) open_ = makeButton(ui::Icon::OpenInNew, config_.onOpen);
    if (config_.onCopy) copy_ = makeButton(kCopy, config_.onCopy);
  }
  if (isOffline()) {
    // A graphics effect covers the widget together with its children, so the buttons of an offline
    // row fade with it.
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(offlineOpacity);
    setGraphicsEffect(effect);
  }
  connect(this, &ui::TvControl::activated, this, [this] {
    if (config_.onPlay) config_.onPlay();
  });
  refreshTexts();
}

// The row filters the button's events because a child's focus changes do not pass through the
// row's own event(). The explicit show() is needed since buttons may be made long after the row
// became visible, and Qt keeps such late children hidden.
ui::TvControl *SourceRow::makeButton(ui::Icon icon, const std::function<void()> &action) {
  auto *button = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), icon, this);
  button->setFixedSize(kButtonSize, kButtonSize);
  button->installEventFilter(this);
  // The action is copied into the connection, so it does not depend on the reference passed in.
  connect(button, &ui::TvControl::activated, this, [action] { action(); });
  button->show();
  return button;
}

// Outside a localization scope the two worded chips fall back to English, so the row can still be
// measured and painted.
QList<Chip> SourceRow::chips() const {
  const AppLocalizations *t = catalogueOf(this);
  return chipsFor(config_.facts, isOffline(), t ? t->cachedBadge() : QStringLiteral("Cached"),
                  t ? t->sourceOffline() : QStringLiteral("offline"));
}

// The first match wins: a row that cannot play shows the broken link even if its facts say cached,
// and a cached peer-to-peer stream shows the bolt rather than the hub.
ui::Icon SourceRow::leadingIcon() const {
  if (!isPlayable()) return kLinkOff;
  if (config_.facts.cached) return kBolt;
  if (config_.facts.p2p) return kHub;
  return ui::Icon::PlayArrow;
}

// In order from left to right; buttons that were not made are left out, while hidden ones are
// included, so callers check visibility themselves.
QList<ui::TvControl *> SourceRow::actionButtons() const {
  QList<ui::TvControl *> out;
  for (const auto &b : {download_, playOn_, open_, copy_}) {
    if (b) out.append(b.data());
  }
  return out;
}

// Counts the row itself and its buttons. Moving from the row to its download button therefore
// keeps the trailing buttons shown, and a section rebuild still recognises this row as the focused
// one.
bool SourceRow::hasFocusWithin() const {
  const QWidget *focus = QApplication::focusWidget();
  return focus && (focus == this || isAncestorOf(focus));
}

// May run at any time, as each button is checked first. Without a catalogue nothing is set, and a
// later change of parent or language tries again.
void SourceRow::refreshTexts() {
  const AppLocalizations *t = catalogueOf(this);
  if (!t) return;
  setAccessibleName(config_.facts.title);
  if (download_) download_->setToolTip(t->downloadForOffline());
  if (playOn_) playOn_->setToolTip(t->playOnAnother());
  if (open_) open_->setToolTip(t->openExternally());
  if (copy_) {
    const bool torrent = config_.entry.infoHash && !config_.entry.infoHash->isEmpty();
    copy_->setToolTip(torrent ? t->torrentNotPlayable() : t->notDirectlyPlayable());
  }
  update();
}

QSize SourceRow::sizeHint() const { return QSize(480, rowHeight); }

bool SourceRow::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
      // Runs after the event has been handled in full, when the hover and focus states have
      // settled. Read right here, focus or pointer on its way to one of the row's own buttons
      // could make them vanish. The timer is bound to the row and is dropped if the row goes
      // first.
      QTimer::singleShot(0, this, &SourceRow::updateTrailing);
      break;
    case QEvent::FocusOut:
      QTimer::singleShot(0, this, &SourceRow::updateTrailing);
      break;
    case QEvent::ParentChange:
    // The catalogue is looked up through the widget's ancestors, so a new parent can bring a
    // different one, or the first one.
    case QEvent::LanguageChange:
      refreshTexts();
      break;
    default:
      break;
  }
  return ui::TvControl::event(event);
}

// Only observes: the event goes on to the base class, whose answer is returned, so the button
// still gets its focus event.
bool SourceRow::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    QTimer::singleShot(0, this, &SourceRow::updateTrailing);
  }
  return ui::TvControl::eventFilter(watched, event);
}

void SourceRow::focusInEvent(QFocusEvent *event) {
  ui::TvControl::focusInEvent(event);
  updateTrailing();
  ui::scrollIntoView(this, 0.5, 220, QEasingCurve(QEasingCurve::OutCubic));
}

// Shows download and play-on while the row is hovered or holds focus. Once made they are merely
// hidden and shown again. The open and copy buttons are not touched here, since they stay in view.
void SourceRow::updateTrailing() {
  const bool show = underMouse() || hasFocusWithin();
  if (show && !trailingShown_) {
    // Made on first need: most rows are never hovered.
    if (config_.onDownload && !download_) download_ = makeButton(kDownload, config_.onDownload);
    if (config_.onPlayOn && !playOn_) playOn_ = makeButton(kCast, config_.onPlayOn);
    // Buttons made just above have no tooltip yet.
    refreshTexts();
  }
  trailingShown_ = show;
  if (download_) download_->setVisible(show);
  if (playOn_) playOn_->setVisible(show);
  // Must follow the visibility changes, because hidden buttons take no space in the layout.
  layoutButtons();
  update();
}

void SourceRow::resizeEvent(QResizeEvent *event) {
  ui::TvControl::resizeEvent(event);
  layoutButtons();
}

// Places the visible buttons from the right edge inwards, in the reverse of actionButtons(). In a
// row 480 wide the first lands at 480 - 12 - 36 = 432 and the second at 432 - 4 - 36 = 392.
void SourceRow::layoutButtons() {
  int x = width() - 12;
  const int y = (height() - kButtonSize) / 2;
  for (const auto &b : {copy_, open_, playOn_, download_}) {
    // isVisibleTo() asks whether the button would show if the row did; isVisible() would be false
    // for all of them while the row is not on screen yet.
    if (!b || !b->isVisibleTo(this)) continue;
    x -= kButtonSize;
    b->move(x, y);
    x -= 4;
  }
}

void SourceRow::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(box, 12, 12);
  // The stronger of the two fades sets the background's opacity, so a row that is both hovered and
  // focused is not painted twice. Rows that cannot play get the focus ring but no background.
  const qreal lit = std::max(hoverLevel(), focusLevel());
  if (isPlayable() && lit > 0) {
    QColor fill = ui::argb(ui::palette::surface);
    fill.setAlphaF(lit);
    painter.fillPath(shape, fill);
  }
  if (focusLevel() > 0) {
    QColor ring = ui::argb(kGold);
    ring.setAlphaF(focusLevel());
    paintRing(painter, box, 12, 2, ring);
  }

  const QColor iconInk = ui::argb(isPlayable() ? (config_.facts.cached ? kGold : ui::palette::textPrimary) : kGrey);
  ui::paintIcon(painter, leadingIcon(), QRectF(14, (height() - 24) / 2.0, 24, 24), 22, iconInk);

  // The text ends 8 pixels before the leftmost visible button, or 16 before the edge when there is
  // none. With buttons at 432 and 392 the limit is 384, which leaves 384 - 50 = 334 for the title.
  qreal right = width() - 16;
  for (const auto &b : actionButtons()) {
    if (b->isVisibleTo(this)) right = std::min<qreal>(right, b->x() - 8);
  }
  const qreal left = 50;
  // Never negative, even when the row is narrower than its icon and buttons together.
  const qreal textWidth = std::max<qreal>(0, right - left);

  const ui::TextStyle &titleStyle = textStyle(ui::TextRole::TitleMedium);
  painter.setFont(titleStyle.font);
  painter.setPen(ui::argb(isPlayable() ? ui::palette::textPrimary : kGrey));
  const QFontMetricsF titleMetrics(titleStyle.font);
  const QString title = titleMetrics.elidedText(config_.facts.title, Qt::ElideRight, textWidth);
  painter.drawText(QRectF(left, 10, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);

  // Second line: chips, then provider and flags as small text, clipped at the right.
  painter.save();
  // Chips and small text are not elided as the title is; the clip stops them from running under
  // the buttons.
  painter.setClipRect(QRectF(left, 0, textWidth, height()));
  qreal x = left;
  const qreal y = height() - 10 - kChipHeight;
  const QList<Chip> all = chips();
  const bool hasOffline = isOffline();
  for (int i = 0; i < all.size(); ++i) {
    // The offline chip comes after provider and flags.
    if (hasOffline && i == all.size() - 1) break;
    all[i].paint(painter, QPointF(x, y));
    x += all[i].size().width() + kChipGap;
  }
  const ui::TextStyle &small = textStyle(ui::TextRole::BodySmall);
  const QFontMetricsF smallMetrics(small.font);
  painter.setFont(small.font);
  // Draws a text at x and moves x past it, so the calls must come in reading order. The extra
  // pixel of width makes up for rounding in the measured advance.
  auto smallText = [&](const QString &text) {
    painter.setPen(ui::argb(kGrey));
    const qreal w = smallMetrics.horizontalAdvance(text);
    painter.drawText(QRectF(x, y, w + 1, kChipHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += w + kChipGap + 2;
  };
  if (config_.facts.provider) smallText(*config_.facts.provider);
  // At most six flags, as a release with many languages would push the offline chip out of the
  // clip.
  if (!config_.facts.flags.isEmpty()) smallText(QStringList(config_.facts.flags.mid(0, 6)).join(QLatin1Char(' ')));
  if (hasOffline) all.last().paint(painter, QPointF(x, y));
  painter.restore();
}

// ---- Empty state -------------------------------------------------------------

// One line cut with an ellipsis at the label's width (line breaks become blanks).
class OneLineLabel : public QWidget {
  Q_OBJECT

 public:
  OneLineLabel(const QString &text, QRgb color, QWidget *parent) : QWidget(parent), color_(color) {
    // A long add-on error is only ever shown as one line: cut it early.
    text_ = text.left(600).simplified();
    setObjectName(QStringLiteral("emptyLine"));
    setFixedHeight(int(std::ceil(QFontMetricsF(textStyle(ui::TextRole::BodySmall).font).height())) + 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Depends on the current width, and is used for painting, for the accessible name and by
  // EmptyState::texts(), so the three agree.
  QString shownText() const {
    return QFontMetricsF(textStyle(ui::TextRole::BodySmall).font).elidedText(text_, Qt::ElideRight, width());
  }
  // A modest fixed width: the expanding policy lets the line fill its layout, and a long error
  // text cannot ask for a wider panel.
  QSize sizeHint() const override { return QSize(200, height()); }

 protected:
  // Assistive technology reads the line as shown.
  void resizeEvent(QResizeEvent *) override { setAccessibleName(shownText()); }
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setFont(textStyle(ui::TextRole::BodySmall).font);
    painter.setPen(ui::argb(color_));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
  }

 private:
  QString text_;
  QRgb color_;
};

// What the panel shows without groups: a busy line while add-ons are still being asked, afterwards
// the outcome with skipped add-ons, errors and buttons. It is rebuilt as a whole, but only when
// its facts differ or the texts are forced.
class EmptyState : public QWidget {
 public:
  explicit EmptyState(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("emptyState"));
    layout_->setContentsMargins(0, 8, 0, 8);
    layout_->setSpacing(8);
  }

  struct Facts {
    bool done = false;
    qint64 total = 0;
    QList<StreamsSkippedEvent> skipped;
    QList<StreamsGroupErrorEvent> errors;
    bool hasStreamSource = true;
    // Compares just the fields that are displayed, so other changes in an event cause no rebuild.
    // Lists of different length are unequal, as std::equal is given both ends.
    bool operator==(const Facts &o) const {
      auto sameSkipped = [](const auto &a, const auto &b) { return a.addonName == b.addonName && a.reason == b.reason; };
      auto sameError = [](const auto &a, const auto &b) { return a.addonName == b.addonName && a.error == b.error; };
      return done == o.done && total == o.total && hasStreamSource == o.hasStreamSource &&
             std::equal(skipped.begin(), skipped.end(), o.skipped.begin(), o.skipped.end(), sameSkipped) &&
             std::equal(errors.begin(), errors.end(), o.errors.begin(), o.errors.end(), sameError);
    }
  };

  // The built_ flag matters for the first call: facts at the very start (not done, no streams, a
  // stream source present) equal the default Facts and would otherwise be skipped, leaving the
  // widget blank.
  void show(const Facts &facts, bool force) {
    if (!force && built_ && facts == facts_) return;
    facts_ = facts;
    built_ = true;
    rebuild();
  }

  // Grouped by widget type, not by position: the plain labels come first, then the one-line
  // entries.
  QStringList texts() const {
    QStringList out;
    for (QLabel *label : findChildren<QLabel *>()) out.append(label->text());
    for (OneLineLabel *line : findChildren<OneLineLabel *>()) out.append(line->shownText());
    return out;
  }
  ui::TvButton *manageButton() const { return manage_; }
  ui::TvButton *helpButton() const { return help_; }

 private:
  // Hiding takes the old widgets off the screen at once, while deleteLater() lets one that is
  // still handling an event finish. Deleting a layout item does not delete its widget, hence the
  // separate steps. One nested level is enough, as the button line is the only inner layout.
  void rebuild() {
    while (QLayoutItem *item = layout_->takeAt(0)) {
      if (QWidget *w = item->widget()) {
        w->hide();
        w->deleteLater();
      } else if (QLayout *inner = item->layout()) {
        while (QLayoutItem *sub = inner->takeAt(0)) {
          if (sub->widget()) {
            sub->widget()->hide();
            sub->widget()->deleteLater();
          }
          delete sub;
        }
      }
      delete item;
    }
    // Cleared before the early returns below, so manageButton() and helpButton() give null while
    // add-ons are being asked instead of pointing at widgets about to be deleted.
    manage_ = nullptr;
    help_ = nullptr;
    const AppLocalizations *t = catalogueOf(this);
    if (!t) return;
    if (!facts_.done) {
      auto *row = new QWidget(this);
      auto *h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(10);
      h->addWidget(new ui::BusyRing(18, kGold, row));
      h->addWidget(makeLabel(t->askingAddons(), ui::TextRole::TitleSmall, ui::palette::textPrimary, row));
      h->addStretch(1);
      layout_->addWidget(row);
      layout_->addWidget(makeLabel(t->resultsAppear(), ui::TextRole::BodySmall, kGrey, this));
      return;
    }
    // A total above zero here means that streams were reported although no group is shown, which
    // is worded differently from finding nothing.
    layout_->addWidget(makeLabel(facts_.total > 0 ? t->noPlayableSources() : t->noSourcesFromAddons(),
                                 ui::TextRole::TitleMedium, ui::palette::textPrimary, this));
    layout_->addWidget(makeLabel(t->installStreamAddonsHint(), ui::TextRole::BodyMedium, kGrey, this));
    if (!facts_.skipped.isEmpty()) {
      layout_->addWidget(makeLabel(t->addonsNotAsked(), ui::TextRole::BodySmall, kGrey, this));
      for (const StreamsSkippedEvent &s : facts_.skipped) {
        layout_->addWidget(new OneLineLabel(s.addonName + QStringLiteral(" — ") + s.reason, kGrey, this));
      }
    }
    for (const StreamsGroupErrorEvent &e : facts_.errors) {
      layout_->addWidget(new OneLineLabel(e.addonName + QStringLiteral(" — ") + e.error, kRed, this));
    }
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    manage_ = new ui::TvButton(ui::TvButton::Kind::Outlined, t->manageAddons(), ui::Icon::Extension, this);
    connect(manage_, &ui::TvControl::activated, this, [] {
      if (auto *router = ui::Router::instance()) router->push(QStringLiteral("/addons"));
    });
    buttons->addWidget(manage_);
    // The explanation is offered when no enabled add-on provides streams; otherwise managing
    // add-ons is the useful step.
    if (!facts_.hasStreamSource) {
      help_ = new ui::TvButton(ui::TvButton::Kind::Text, t->sourcesHowItWorks(), std::nullopt, this);
      connect(help_, &ui::TvControl::activated, this,
              [this] { ui::openExternalLink(this, addonsHelpUrl()).then([] {}, [](std::exception_ptr) {}); });
      buttons->addWidget(help_);
    }
    buttons->addStretch(1);
    layout_->addLayout(buttons);
  }

  QVBoxLayout *layout_;
  Facts facts_;
  bool built_ = false;
  ui::TvButton *manage_ = nullptr;
  ui::TvButton *help_ = nullptr;
};

// The frame is returned without a parent, so the caller has to place it. The cancel function must
// not be empty, as the button calls it unchecked.
QWidget *buildResolvingDialog(const AppLocalizations &t, std::function<void()> cancel) {
  auto *body = new QWidget;
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto *top = new QHBoxLayout();
  top->setSpacing(12);
  top->addWidget(new ui::BusyRing(18, kGold, body));
  top->addWidget(makeLabel(t.torrentResolving(), ui::TextRole::TitleMedium, ui::palette::textPrimary, body), 1);
  column->addLayout(top);
  auto *hint = makeLabel(t.torrentResolvingHint(), ui::TextRole::BodyMedium, kGrey, body);
  hint->setWordWrap(true);
  column->addWidget(hint);
  auto *button = new ui::TvButton(ui::TvButton::Kind::Text, t.cancel());
  QObject::connect(button, &ui::TvControl::activated, button, [cancel] { cancel(); });
  auto *frame = new ui::DialogFrame(QString(), body, {button});
  frame->setObjectName(QStringLiteral("torrentResolving"));
  frame->setFixedWidth(420);
  return frame;
}

// ---- Group section -------------------------------------------------------------

class GroupSection : public QWidget {
 public:
  // The header and the row box live as long as the section; only their contents are replaced. The
  // show-all button is added to the outer layout, which puts it below the rows.
  GroupSection(SourcesPanel *panel, quint64 serial) : QWidget(panel), panel_(panel), serial_(serial) {
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    header_ = new QWidget(this);
    auto *h = new QHBoxLayout(header_);
    h->setContentsMargins(4, 0, 4, 4);
    h->setSpacing(10);
    v->addWidget(header_);
    rowsBox_ = new QVBoxLayout();
    rowsBox_->setSpacing(2);
    v->addLayout(rowsBox_);
  }

  quint64 serial() const { return serial_; }
  const QList<SourceRow *> &rows() const { return rows_; }
  ui::TvButton *showAllButton() const { return showAll_; }

  // Brings the section up to date with the group at `index`; rows are rebuilt
  // only when their order, liveness or number changed.
  void sync(int index, bool forceTexts) {
    const SourcesGathering &g = panel_->gathering();
    const GatheredGroup &group = g.groups()[index];
    const QList<int> order = g.displayOrder(index);
    const int shown = g.shownRows(index);
    // A fingerprint of what the rows show: id and liveness for each, then the group's size and the
    // number shown. A group of 7 with 5 rows shown gives 5 * 2 + 2 = 12 numbers.
    QList<qint64> signature;
    signature.reserve(shown * 2 + 2);
    for (int i = 0; i < shown; ++i) {
      const StreamEntry &entry = group.group.streams[order[i]];
      const auto live = entry.url ? g.livenessOf(*entry.url) : std::nullopt;
      // Without a probe the value is -1, which is distinct from pending (0), alive (1) and dead
      // (2), so the start of a probe changes the signature as well.
      signature << qint64(group.ids[order[i]]) << (live ? int(*live) : -1);
    }
    // The size is part of it because a stream added or removed beyond the visible rows changes the
    // number on the show-all button and nothing else.
    signature << group.size() << shown;
    // Checked apart from the rows, so a probe answer that reorders them leaves the header alone.
    if (forceTexts || headerCount_ != group.size()) rebuildHeader(group);
    if (!forceTexts && signature == signature_) return;
    signature_ = signature;
    rebuildRows(index, order, shown);
  }

 private:
  // Without a catalogue it returns before noting the count, so the next sync() tries again.
  void rebuildHeader(const GatheredGroup &group) {
    const AppLocalizations *t = catalogueOf(this);
    if (!t) return;
    headerCount_ = group.size();
    auto *h = static_cast<QHBoxLayout *>(header_->layout());
    while (QLayoutItem *item = h->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    h->addWidget(makeLabel(group.group.addonName, ui::TextRole::TitleSmall, ui::palette::textPrimary, header_));
    if (group.group.bridged) {
      auto *badge = new ChipLabel(Chip{t->bridgedBadge(), kBlue, std::nullopt, false}, header_);
      badge->setObjectName(QStringLiteral("bridgedBadge"));
      badge->setToolTip(t->bridgedTooltip(group.group.bridgedId.value_or(QString())));
      h->addWidget(badge);
    }
    h->addWidget(new LatencyDot(group.group.elapsedMs, header_));
    auto *count = makeLabel(t->nSources(group.size()), ui::TextRole::LabelMedium, kGrey, header_);
    count->setObjectName(QStringLiteral("sourceCount"));
    h->addWidget(count);
    h->addStretch(1);
  }

  // The order matters: note what has focus, remove the old widgets, build the new ones, then give
  // focus back. Hiding a focused row first would already have moved the focus elsewhere.
  void rebuildRows(int index, const QList<int> &order, int shown) {
    // Focus stays on the same stream when its row moves.
    std::optional<quint64> focusedId;
    bool showAllHadFocus = showAll_ && showAll_->hasFocus();
    for (SourceRow *row : rows_) {
      if (row->hasFocusWithin()) focusedId = row->id();
    }
    // Used as an index after the rebuild: with 5 rows before and 8 after expanding, focus goes to
    // rows_[5], the sixth row.
    const int before = int(rows_.size());
    for (SourceRow *row : rows_) {
      rowsBox_->removeWidget(row);
      row->hide();
      // A row or the show-all button may itself have set off this rebuild, so it has to outlive
      // its own signal.
      row->deleteLater();
    }
    rows_.clear();
    if (showAll_) {
      layout()->removeWidget(showAll_);
      showAll_->hide();
      showAll_->deleteLater();
      showAll_ = nullptr;
    }
    for (int i = 0; i < shown; ++i) {
      auto *row = new SourceRow(panel_->rowConfig(index, order[i]), this);
      rowsBox_->addWidget(row);
      rows_.append(row);
    }
    const GatheredGroup &group = panel_->gathering().groups()[index];
    const int hidden = group.size() - shown;
    if (hidden > 0) {
      if (const AppLocalizations *t = catalogueOf(this)) {
        showAll_ = new ui::TvButton(ui::TvButton::Kind::Text, t->showAllSources(QString::number(hidden)),
                                    std::nullopt, this);
        static_cast<QVBoxLayout *>(layout())->addWidget(showAll_, 0, Qt::AlignLeft);
        // The key is captured, not the index, because groups arriving later can shift this one.
        const QString key = group.group.key();
        QPointer<SourcesPanel> panel(panel_);
        connect(showAll_, &ui::TvControl::activated, this, [panel, key] {
          if (panel) panel->gathering().expand(key);
        });
      }
    }
    for (SourceRow *row : rows_) {
      // Row ids stay with their streams across rebuilds. If the focused stream is no longer among
      // the shown rows, nothing is focused here.
      if (focusedId && row->id() == *focusedId) row->setFocus(Qt::OtherFocusReason);
    }
    // The first row that was hidden before takes the show-all button's focus.
    if (showAllHadFocus && before < rows_.size()) rows_[before]->setFocus(Qt::OtherFocusReason);
  }

  SourcesPanel *panel_;
  quint64 serial_;
  QWidget *header_;
  QVBoxLayout *rowsBox_;
  QList<SourceRow *> rows_;
  // Turns null once the button is deleted, and is also reset by hand, since deleteLater() leaves
  // it valid for a while.
  QPointer<ui::TvButton> showAll_;
  QList<qint64> signature_;
  // No group has a size of -1, so the first sync() builds the header.
  int headerCount_ = -1;
};

}  // namespace sources_ui

using namespace sources_ui;

// ---- Panel ---------------------------------------------------------------------

SourcesPanel::SourcesPanel(PlayRequest request, Options options, QWidget *parent)
    : SourcesPanel(std::move(request), std::move(options), SourcesOps::core(), parent) {}

// The operations are handed to the gathering and also kept here, as the panel uses some of them
// itself, such as copying and the check for a stream source.
SourcesPanel::SourcesPanel(PlayRequest request, Options options, SourcesOps ops, QWidget *parent)
    : QWidget(parent),
      request_(std::move(request)),
      options_(std::move(options)),
      gathering_(new SourcesGathering(ops, this)),
      layout_(new QVBoxLayout(this)),
      banner_(makeLabel(QString(), ui::TextRole::BodyMedium, kGrey, this)),
      empty_(new EmptyState(this)) {
  setObjectName(QStringLiteral("sourcesPanel"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(18);
  layout_->addWidget(banner_);
  layout_->addWidget(empty_);
  banner_->hide();
  ops_ = ops;
  requested_ = options_.autoPlay;
  connect(gathering_, &SourcesGathering::changed, this, &SourcesPanel::refresh);
  connect(gathering_, &SourcesGathering::arrived, this, &SourcesPanel::afterArrival);
  // Put off until control returns to the event loop, so the report is made on a fully constructed
  // panel; it is dropped if the panel is destroyed before that.
  QTimer::singleShot(0, this, [this] { reportBusy(true); });
  // A failure to read the remembered source is swallowed: the list works without it.
  loadRememberedSource().then({}, [](std::exception_ptr) {});
  Trace::log(kTag, QStringLiteral("resolve start %1/%2 inSheet=%3 autoPlay=%4")
                       .arg(request_.mediaType, request_.videoId)
                       .arg(options_.inSheet ? "true" : "false")
                       .arg(options_.autoPlay ? "true" : "false"));
  gathering_->start(request_.mediaType, request_.videoId);
  // Shows the waiting text without depending on a first event from the add-ons.
  refresh();
}

SourcesPanel::~SourcesPanel() {
  // Set before anything is torn down, so that code reached from the steps below can already see
  // it.
  disposing_ = true;
  Trace::log(kTag, QStringLiteral("panel disposed for ") + request_.videoId);
  gathering_->dispose();
  // A torrent being prepared is cancelled and its resolving dialog closes.
  if (auto hook = std::move(cancelHook_)) hook();
}

// Replaces the stored request and nothing more; the resolution begun in the constructor goes on
// for the ids it was started with.
void SourcesPanel::setRequest(PlayRequest request) { request_ = std::move(request); }

QWidget *SourcesPanel::firstRow() const {
  if (sections_.isEmpty() || sections_.first()->rows().isEmpty()) return nullptr;
  return sections_.first()->rows().first();
}

QList<SourceRow *> SourcesPanel::rows() const {
  QList<SourceRow *> out;
  for (GroupSection *section : sections_) out.append(section->rows());
  return out;
}

// Looks at the explicit hidden flag rather than at isVisible(), so the answer also holds while the
// panel itself is not on screen.
bool SourcesPanel::showsEmptyState() const { return !empty_->isHidden(); }
bool SourcesPanel::showsChoiceBanner() const { return !banner_->isHidden(); }

bool SourcesPanel::event(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) rebuildTexts();
  return QWidget::event(event);
}

// The flag is a member because refresh() also serves the changed signal and takes no argument. It
// is lowered again right away so that ordinary refreshes keep reusing rows.
void SourcesPanel::rebuildTexts() {
  forceTexts_ = true;
  refresh();
  forceTexts_ = false;
}

// Brings the widgets in line with the gathering's current groups. It can be called at any time and
// as often as needed, because sections and the empty state skip work when their content is the
// same.
void SourcesPanel::refresh() {
  const bool force = forceTexts_;
  const QList<GatheredGroup> &groups = gathering_->groups();
  if (const AppLocalizations *t = catalogueOf(this)) {
    banner_->setText(t->resume() + QStringLiteral(" · ") + t->backToSources());
  }
  // The banner asks for a choice among rows, so it stays hidden until there are some.
  banner_->setVisible(awaitingChoice_ && !groups.isEmpty());
  if (groups.isEmpty()) {
    for (GroupSection *section : sections_) {
      section->hide();
      section->deleteLater();
    }
    sections_.clear();
    EmptyState::Facts facts;
    facts.done = gathering_->resolutionDone();
    facts.total = gathering_->totalStreams();
    facts.skipped = gathering_->skipped();
    facts.errors = gathering_->groupErrors();
    // When the check is not provided, a source is assumed, which keeps the help button away.
    facts.hasStreamSource = ops_.hasStreamSource ? ops_.hasStreamSource() : true;
    empty_->show(facts, force);
    empty_->setVisible(true);
    return;
  }
  empty_->setVisible(false);
  QList<GroupSection *> next;
  next.reserve(groups.size());
  // Sections are reused by serial, not by position: a group that moves down because an earlier
  // add-on answered late keeps its rows and their focus.
  for (int i = 0; i < groups.size(); ++i) {
    GroupSection *section = nullptr;
    for (GroupSection *existing : sections_) {
      if (existing->serial() == groups[i].serial) section = existing;
    }
    const bool fresh = !section;
    if (fresh) section = new GroupSection(this, groups[i].serial);
    section->sync(i, force || fresh);
    next.append(section);
  }
  // Whatever was not taken over belongs to a group that is gone.
  for (GroupSection *old : sections_) {
    if (!next.contains(old)) {
      old->hide();
      old->deleteLater();
    }
  }
  // Sections follow the list's order, after the banner and the empty state.
  for (int i = 0; i < next.size(); ++i) {
    // The banner holds place 0 and the empty state place 1, so three sections belong at 2, 3 and
    // 4. Going from front to back, each insertion leaves the places already settled as they are,
    // and sections that are in place are not touched.
    if (layout_->indexOf(next[i]) != i + 2) {
      layout_->removeWidget(next[i]);
      layout_->insertWidget(i + 2, next[i]);
    }
    next[i]->show();
  }
  sections_ = next;
}

// Which callbacks are set decides what the row offers: an http stream gets play, download and
// play-on, a bare info hash gets play alone, and anything else gets copy, plus open when there is
// an external address.
SourceRowConfig SourcesPanel::rowConfig(int group, int row) const {
  const GatheredGroup &g = gathering_->groups()[group];
  SourceRowConfig config;
  config.entry = g.group.streams[row];
  config.facts = g.facts[row];
  config.id = g.ids[row];
  if (config.entry.url) {
    // A pending probe leaves alive unset, so an unanswered stream is not presented as either
    // living or offline.
    if (const auto live = gathering_->livenessOf(*config.entry.url); live && *live != Liveness::pending) {
      config.alive = *live == Liveness::alive;
    }
  }
  const StreamEntry &entry = config.entry;
  const bool http = SourcesGathering::isHttp(entry);
  const bool torrent = entry.infoHash && !entry.infoHash->isEmpty();
  // The callbacks are held by rows and may run late, so they check that the panel still exists.
  QPointer<SourcesPanel> self(const_cast<SourcesPanel *>(this));
  // The id is captured because the group and row numbers passed in hold only until the groups next
  // change.
  const quint64 id = config.id;
  if (http || torrent) {
    config.onPlay = [self, id] {
      if (self) self->playRow(id);
    };
  }
  if (http) {
    config.onDownload = [self, id] {
      if (self) self->downloadRow(id);
    };
    config.onPlayOn = [self, id] {
      if (self) self->playOnRow(id);
    };
  }
  // Neither an http address nor a hash: only open and copy.
  if (!http && !torrent) {
    if (entry.openExternalUrl()) {
      // The entry is captured by value, so opening and copying work without looking the stream up
      // again.
      config.onOpen = [self, entry] {
        if (self) ui::openExternalLink(self, *entry.openExternalUrl()).then([] {}, [](std::exception_ptr) {});
      };
    }
    config.onCopy = [self, entry] {
      if (self) self->copyRow(entry);
    };
  }
  return config;
}

// Takes the most direct form there is: the stream's address, then the external one, then a magnet
// link built from the hash, and at last the label, so there is some text even for an entry without
// addresses.
void SourcesPanel::copyRow(const StreamEntry &entry) {
  QString text;
  if (entry.url && !entry.url->isEmpty()) {
    text = *entry.url;
  } else if (const auto external = entry.openExternalUrl()) {
    text = *external;
  } else if (entry.infoHash && !entry.infoHash->isEmpty()) {
    text = QStringLiteral("magnet:?xt=urn:btih:") + *entry.infoHash;
  } else {
    text = entry.primaryLabel();
  }
  if (ops_.copyText) ops_.copyText(text);
  if (const AppLocalizations *t = catalogueOf(this)) ui::showSnack(t->copied());
}

// Turns a row's lasting id into its present place. It gives nothing when the stream is no longer
// shown, for example after repeats were removed, and the result should be used before the groups
// change again.
std::optional<SourceRef> SourcesPanel::refOf(quint64 id) const {
  const QList<GatheredGroup> &groups = gathering_->groups();
  for (int gi = 0; gi < groups.size(); ++gi) {
    const int at = int(groups[gi].ids.indexOf(id));
    if (at >= 0) return SourceRef{gi, at};
  }
  return std::nullopt;
}

}  // namespace tavro

#include "sources_panel.moc"
