/*
 * Builds and paints the panels over the video: two side panels, a shortcuts card and an error
 * banner. SidePanel supplies the glass, header, close button and scrolling body; TrackPanel fills
 * the body with rows and TuningPanel with sliders, a switch and chips. State flows from
 * PlayerControls into the widgets through showPanel() and sync(), and user input goes back through
 * the controls or the host. Because the video below forces constant repaints, pictures are kept
 * twice: small widgets cache their look, and a side panel keeps one image of its glass with
 * everything on it. Code that changes a side panel must therefore touch its kept parts.
 */
#include "features/player_ui/player_panels.h"

#include "app_localizations.h"
#include "features/player_ui/player_controls.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/messenger.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tavro::player {

using ui::argb;
namespace palette = ui::palette;

namespace {

// A line of text that paints itself (names and values of the tuning panel).
class TextLine : public QWidget {
 public:
  // The line ignores the mouse, so it never takes a press meant for something around it. Its
  // height is fixed to the size hint while its width may stretch with the row.
  TextLine(ui::TextRole role, QRgb colour, QWidget *parent) : QWidget(parent), colour_(colour) {
    setFont(roleFont(role));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Returns early on equal text, so sync() can call this on every change without causing a new
  // layout or repaint.
  void setText(const QString &text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
  }
  QString text() const { return text_; }
  // Rounds up and adds a small reserve, so text that is given its hinted width is not elided: an
  // advance of 40.3 becomes 41 + 2 = 43 pixels.
  QSize sizeHint() const override {
    return QSize(qCeil(QFontMetricsF(font()).horizontalAdvance(text_)) + 2, qCeil(QFontMetricsF(font()).height()) + 4);
  }
  void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    // Kept: the line repaints with every video frame below the panel.
    cache_.draw(this, painter, Look{text_, alignment_.toInt(), font()}, [this](QPainter &p) {
      p.setPen(argb(colour_));
      line_.draw(p, rect(), alignment_, text_, font());
    });
  }

 private:
  // The cache key: the picture is reused while these compare equal. Anything that drawing comes to
  // depend on must be added here, or an old picture would stay on screen. The colour is absent
  // because it is set once in the constructor.
  struct Look {
    QString text;
    uint alignment;
    QFont font;
    bool operator==(const Look &) const = default;
  };
  QString text_;
  ElidedLine line_;
  PaintCache<Look> cache_;
  QRgb colour_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

// A slider of the tuning panel. Its style sheet makes every paint match rules
// and build rounded paths, and it repaints with every video frame below the
// panel: the picture is kept while the slider looks the same.
class KeptSlider : public QSlider {
 public:
  KeptSlider() : QSlider(Qt::Horizontal) {}

 protected:
  // Draws the slider through the style directly instead of through QSlider's own paint, so that
  // the result can be cached. Only the groove and the handle are requested.
  void paintEvent(QPaintEvent *) override {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const Look look{option.sliderPosition,
                    option.minimum,
                    option.maximum,
                    option.state.toInt(),
                    option.activeSubControls.toInt(),
                    isSliderDown(),
                    styleSheet().size()};
    QPainter painter(this);
    cache_.draw(this, painter, look, [&](QPainter &p) { style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this); });
  }

 private:
  // The style sheet is represented by its length, which is cheap to compare on every frame; the
  // tuning panel sets the sheet once, when it builds the slider.
  struct Look {
    int position;
    int minimum;
    int maximum;
    uint state;
    uint activeSubControls;
    bool down;
    qsizetype sheet;
    bool operator==(const Look &) const = default;
  };
  PaintCache<Look> cache_;
};

// An on/off switch.
class Switch : public ui::TvControl {
 public:
  explicit Switch(QWidget *parent) : TvControl(parent) { setFixedSize(52, 32); }
  // A control without a toggle state counts as off.
  bool on() const { return toggled().value_or(false); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter outer(this);
    const Look look{on(), showsFocusRing(), focusLevel(), hoverLevel()};
    cache_.draw(this, outer, look, [this](QPainter &painter) { paintLook(painter); });
  }

 private:
  struct Look {
    bool on;
    bool ring;
    qreal focus;
    qreal hover;
    bool operator==(const Look &) const = default;
  };
  PaintCache<Look> cache_;

  // With the fixed size of 52 x 32 the track is 48 x 24, from x 2 to 50. The knob radius is 12 - 3
  // = 9, which puts its centre at x 38 when on and at x 14 when off, 3 pixels clear of the track's
  // end either way.
  void paintLook(QPainter &painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on() ? argb(palette::accent) : QColor(255, 255, 255, 50));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal r = track.height() / 2 - 3;
    const QPointF knob(on() ? track.right() - r - 3 : track.left() + r + 3, track.center().y());
    painter.setBrush(on() ? argb(palette::onAccent) : argb(palette::textPrimary));
    painter.drawEllipse(knob, r, r);
    if (showsFocusRing()) {
      paintRing(painter, QRectF(rect()), height() / 2.0, 2, argb(palette::accent));
    }
  }
};

// Multiplies the colour's own alpha instead of replacing it: 0x14FFFFFF has alpha 20, so a factor
// of 0.5 gives about 10. The factor has to stay within 0 to 1.
QColor faded(QRgb rgba, qreal factor) {
  QColor color = QColor::fromRgba(rgba);
  color.setAlphaF(color.alphaF() * factor);
  return color;
}

// A sound chip: the toolkit chip's look, kept as a picture while it stands
// still, since the panel repaints with every video frame below it.
class EqChip : public ui::TvChip {
 public:
  using TvChip::TvChip;

 protected:
  bool event(QEvent *event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::KeyPress ||
        type == QEvent::KeyRelease) {
      // Restarted by the release as well as the press, so the 800 ms in which paintEvent() leaves
      // the chip to the toolkit count from the latest input. Until the first input the timer is
      // invalid and the kept picture is used.
      lastInput_.start();
    }
    return TvChip::event(event);
  }
  void paintEvent(QPaintEvent *event) override {
    // A press ripples for a moment: the toolkit paints that itself.
    if (lastInput_.isValid() && lastInput_.elapsed() < 800) return TvChip::paintEvent(event);
    QPainter outer(this);
    const Look look{text(), isSelected(), showsFocusRing(), focusLevel(), hoverLevel()};
    cache_.draw(this, outer, look, [this](QPainter &painter) { paintLook(painter); });
  }

 private:
  // Paints from back to front: selection tint, hover tint, border, text. The focus ring fades in
  // with the focus level and takes the place of the idle border, so the two are never drawn
  // together.
  void paintLook(QPainter &painter) {
    using ui::TavroTheme;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    const qreal radius = 10;
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (isSelected()) painter.fillPath(shape, faded(palette::accent, 0.15));
    if (hoverLevel() > 0) painter.fillPath(shape, faded(0x14FFFFFF, hoverLevel()));
    if (showsFocusRing()) {
      paintRing(painter, box, radius, TavroTheme::chipRing.width, faded(TavroTheme::chipRing.color, focusLevel()));
    } else {
      paintRing(painter, box, radius, TavroTheme::chipIdleBorder.width, argb(TavroTheme::chipIdleBorder.color));
    }
    painter.setPen(argb(isSelected() ? palette::accentLight : palette::textPrimary));
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
  }

  struct Look {
    QString text;
    bool selected;
    bool ring;
    qreal focus;
    qreal hover;
    bool operator==(const Look &) const = default;
  };
  PaintCache<Look> cache_;
  QElapsedTimer lastInput_;
};

// The negative margin lets the handle stand out of the groove: 4 pixels of groove plus 6 above and
// 6 below make its 16 pixel height. The sub-page is the filled part up to the handle.
const char *sliderStyle =
    "QSlider::groove:horizontal{height:4px;background:rgba(255,255,255,60);border-radius:2px;}"
    "QSlider::sub-page:horizontal{background:#F2C14E;border-radius:2px;}"
    "QSlider::handle:horizontal{background:#F2C14E;width:16px;height:16px;margin:-6px 0;border-radius:8px;}"
    "QSlider::handle:horizontal:focus{background:#FFD97A;border:2px solid #FFFFFF;}";

}  // namespace

// SidePanel ------------------------------------------------------------------

SidePanel::SidePanel(PlayerControls &controls, const QString &focusName, QWidget *parent)
    : QWidget(parent),
      controls_(controls),
      inner_(new QWidget),
      glass_(new ui::GlassPanel(inner_,
                                ui::GlassConfig{18, glassLook::tint, glassLook::radius,
                                                QMargins(padLeft, padTop, padRight, padBottom), true},
                                this)),
      group_(new ui::FocusGroup(inner_)),
      close_(new OsdButton(glyph::close, QString(), group_)),
      scroll_(new ui::ScrollView(Qt::Vertical, group_)),
      body_(new QWidget),
      kept_(new KeptParts(this)) {
  // The focus group holds the close button and the scroll area, so asking whether it is an
  // ancestor of the focus widget covers the whole panel.
  group_->setObjectName(focusName);
  close_->setObjectName(QStringLiteral("panel-close"));
  close_->setDiameter(36);
  scroll_->setContent(body_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->viewport()->setAutoFillBackground(false);
  body_->setAutoFillBackground(false);
  // inner_ is a plain QWidget, so its layout and the painting of the title are done in
  // eventFilter().
  inner_->installEventFilter(this);
  kept_->setParts({glass_});
  connect(kept_, &KeptParts::keptChanged, this, [this](bool kept) {
    // The old picture is dropped on either change. If the panel is no longer kept, or has no size
    // yet, it stays null and paintEvent() draws nothing.
    picture_ = QImage();
    if (kept && !size().isEmpty()) {
      const qreal dpr = devicePixelRatioF();
      // Allocated in device pixels so it stays sharp on scaled screens: a 400 x 600 panel at ratio
      // 1.5 needs 600 x 900. With the ratio set on the image, the painter below still works in
      // widget coordinates.
      picture_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
      picture_.setDevicePixelRatio(dpr);
      // A new QImage holds undefined pixels. Clearing it also keeps the area outside the rounded
      // glass transparent.
      picture_.fill(Qt::transparent);
      QPainter painter(&picture_);
      kept_->render(painter, rect());
    }
    update();
  });
}

// Only the header strip is repainted, since the title is drawn there by eventFilter(). The touch
// is needed as well, because the title is part of the kept picture.
void SidePanel::setTitle(const QString &title) {
  if (title == title_) return;
  kept_->touch();
  title_ = title;
  inner_->update(QRect(0, 0, inner_->width(), headerHeight));
}

// To be called after the body's rows change. The body takes its new size for scrolling, then
// place() derives the panel's height from the body's size hint.
void SidePanel::contentChanged() {
  kept_->touch();
  body_->adjustSize();
  place();
}

// Draws only while the parts are kept, and then just the exposed region of the picture. At other
// times the child widgets paint themselves and this adds nothing.
void SidePanel::paintEvent(QPaintEvent *event) {
  if (!kept_->kept() || picture_.isNull()) return;
  if (picture_.devicePixelRatio() != devicePixelRatioF() || picture_.size() != size() * devicePixelRatioF()) {
    // Moved to another screen: the parts paint themselves until kept anew.
    kept_->touch();
    return;
  }
  QPainter painter(this);
  drawKeptPicture(painter, QPoint(0, 0), picture_, event->rect());
}

// Anchors the panel to the parent's bottom right corner and lets it grow upwards with its content.
// With a maximum height of 500 the list gets at most 444: a body of 120 counts in full, one of
// 1000 counts as 444 and scrolls. The whole panel is then capped at 500 once more, because padding
// and header come on top. Without a parent nothing happens.
void SidePanel::place() {
  QWidget *host = parentWidget();
  if (host == nullptr) return;
  const PanelGeometry g = panelGeometry(host->size());
  const int listMax = g.maxHeight - 56;
  const int content = std::min(body_->sizeHint().height(), listMax);
  const int height = std::min(g.maxHeight, padTop + headerHeight + content + padBottom);
  setGeometry(host->width() - g.right - g.width, host->height() - g.bottom - height, g.width, height);
}

void SidePanel::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  glass_->setGeometry(rect());
}

bool SidePanel::eventFilter(QObject *watched, QEvent *event) {
  if (watched != inner_) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::Resize) {
    // The group covers inner_ completely, so positions inside the group equal positions inside
    // inner_.
    group_->setGeometry(inner_->rect());
    // Both this button and the title's rectangle are shifted up by 4 pixels, which gives them the
    // same middle line.
    close_->setGeometry(inner_->width() - 36 + 6, (headerHeight - 36) / 2 - 4, 36, 36);
    // Reaches 8 pixels past inner_ on both sides. The bodies' layouts have side margins of 8, so
    // the rows still line up with the title.
    scroll_->setGeometry(-8, headerHeight, inner_->width() + 16, inner_->height() - headerHeight);
  } else if (event->type() == QEvent::Paint) {
    QPainter painter(inner_);
    painter.setPen(argb(palette::textPrimary));
    // The 40 pixels left free on the right keep a long title away from the close button, which
    // starts 30 pixels before the edge.
    const QRectF header(0, -4, inner_->width() - 40, headerHeight);
    titleLine_.draw(painter, header, Qt::AlignLeft, title_, roleFont(ui::TextRole::TitleMedium));
    // The event is consumed: inner_ has nothing of its own to paint. The resize branch falls
    // through instead, so inner_ still handles its resize.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// TrackPanel -----------------------------------------------------------------

TrackPanel::TrackPanel(PlayerControls &controls, QWidget *parent)
    : SidePanel(controls, QStringLiteral("tv-track-panel"), parent), rows_(new QVBoxLayout(body())) {
  rows_->setContentsMargins(8, 0, 8, 8);
  rows_->setSpacing(0);
  connect(closeButton(), &OsdButton::activated, &controls_, &PlayerControls::closePanel);
}

// Shows the rows for the named panel; a name other than subtitles, audio or speed gets the
// chapters title. It may be called repeatedly, as the widgets are rebuilt only when the rows
// differ from those on show.
void TrackPanel::showPanel(const QString &panel) {
  keptParts()->touch();
  const AppLocalizations &t = AppLocalizations::of(this);
  const QString title = panel == QLatin1StringView("subtitles") ? t.subtitles()
                        : panel == QLatin1StringView("audio")   ? t.audio()
                        : panel == QLatin1StringView("speed")   ? t.speed()
                                                                : t.chapters();
  closeButton()->setToolTip(t.cancel());
  setTitle(title);
  const QList<PanelRow> rows = controls_.rows(panel);
  // Reduces the rows to strings of kind, label, selected and muted, led by the panel's name. A
  // selected, unmuted row "English" ends in "|English|1|0". Callbacks are not part of it, so if
  // only a callback changed, the existing row keeps the one it was built with.
  QStringList signature{panel};
  for (const PanelRow &row : rows) {
    signature << QStringLiteral("%1|%2|%3|%4")
                     .arg(int(row.kind))
                     .arg(row.label)
                     .arg(row.selected ? 1 : 0)
                     .arg(row.muted ? 1 : 0);
  }
  if (signature == signature_) return;
  // Has to be read before the old rows go: deleting the focused row would lose the focus, and
  // nothing would tell that it had been in this panel.
  const bool hadFocus = group()->isAncestorOf(QApplication::focusWidget());
  signature_ = signature;
  panel_ = panel;
  // takeAt() hands over the layout item, and deleting that does not delete its widget, so both are
  // deleted here.
  while (QLayoutItem *item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const PanelRow &row : rows) {
    QWidget *widget = nullptr;
    if (row.kind == PanelRow::Kind::Section) {
      widget = new PanelSection(row.label, body());
    } else {
      auto *choice = new PanelRowWidget(row.label, row.selected, row.muted, body());
      // The callback is copied into the lambda because the list of rows ends with this function
      // while the widget lives on.
      connect(choice, &PanelRowWidget::activated, this, [onTap = row.onTap] { onTap(); });
      widget = choice;
    }
    rows_->addWidget(widget);
    // At once, so the panel measures its rows now.
    widget->show();
  }
  contentChanged();
  if (hadFocus) {
    if (QWidget *first = firstFocus()) first->setFocus(Qt::OtherFocusReason);
  }
}

// Returned in display order. Section headings fail the cast and are left out, which keeps them
// from being chosen as the first focus.
QList<PanelRowWidget *> TrackPanel::rowWidgets() const {
  QList<PanelRowWidget *> out;
  for (int i = 0; i < rows_->count(); ++i) {
    if (auto *row = qobject_cast<PanelRowWidget *>(rows_->itemAt(i)->widget())) out.append(row);
  }
  return out;
}

// Lists headings and rows in display order, headings marked with "# ": a section "Embedded" above
// a row "English" gives "# Embedded", "English".
QStringList TrackPanel::shownLabels() const {
  QStringList out;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget *w = rows_->itemAt(i)->widget();
    if (auto *row = qobject_cast<PanelRowWidget *>(w)) out << row->label();
    if (auto *section = qobject_cast<PanelSection *>(w)) out << "# " + section->label();
  }
  return out;
}

// Prefers the selected row, so the focus starts at the current choice, then the first row. An
// empty list falls back to the close button, so the result is never null.
QWidget *TrackPanel::firstFocus() const {
  const QList<PanelRowWidget *> rows = rowWidgets();
  for (PanelRowWidget *row : rows) {
    if (row->isSelected()) return row;
  }
  return rows.isEmpty() ? static_cast<QWidget *>(closeButton()) : rows.first();
}

// TuningPanel ----------------------------------------------------------------

TuningPanel::TuningPanel(PlayerControls &controls, QWidget *parent)
    : SidePanel(controls, QStringLiteral("tv-tuning-panel"), parent), switch_(new Switch(body())) {
  connect(closeButton(), &OsdButton::activated, &controls_, &PlayerControls::openTuning);
  auto *layout = new QVBoxLayout(body());
  layout->setContentsMargins(8, 0, 8, 8);
  layout->setSpacing(4);
  // Sliders hold integers, so each has its own unit: percent of the subtitle size (0.60 to 1.80),
  // tenths of a second of subtitle delay (-10.0 to 10.0 s) and milliseconds of audio delay (-1 to
  // 1 s). The same factors appear in the handler below and in sync(), and must change together.
  const struct {
    int min, max;
  } ranges[] = {{60, 180}, {-100, 100}, {-1000, 1000}};
  for (int i = 0; i < 3; ++i) {
    auto *header = new QWidget(body());
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 6, 0, 0);
    auto *name = new TextLine(ui::TextRole::BodyMedium, palette::textPrimary, header);
    auto *value = new TextLine(ui::TextRole::LabelMedium, palette::accent, header);
    value->setAlignment(Qt::AlignRight);
    value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerLayout->addWidget(name, 1);
    headerLayout->addWidget(value);
    names_[i] = name;
    values_[i] = value;
    auto *slider = new KeptSlider();
    slider->setRange(ranges[i].min, ranges[i].max);
    slider->setStyleSheet(QString::fromLatin1(sliderStyle));
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setFixedHeight(28);
    sliders_[i] = slider;
    auto *adjustable = new ui::TvAdjustable(slider, body());
    layout->addWidget(header);
    layout->addWidget(adjustable);
    // Turns slider units back into the controls' values: 15 on the second slider becomes a
    // subtitle delay of 1.5 s. The sync() afterwards updates the label from the state.
    connect(slider, &QSlider::valueChanged, this, [this, i](int v) {
      // sync() moves the sliders too, which emits this signal. Without the guard a scale of 2.0,
      // shown at the slider's end of 180, would be written back as 1.8.
      if (syncing_) return;
      if (i == 0) controls_.setSubScale(v / 100.0);
      if (i == 1) controls_.setSubDelay(v / 10.0);
      if (i == 2) controls_.setAudioDelay(v / 1000.0);
      sync();
    });
  }
  auto *switchRow = new QWidget(body());
  auto *switchLayout = new QHBoxLayout(switchRow);
  switchLayout->setContentsMargins(0, 8, 0, 4);
  auto *switchName = new TextLine(ui::TextRole::BodyMedium, palette::textPrimary, switchRow);
  switchName_ = switchName;
  switchLayout->addWidget(switchName, 1);
  // The switch is created in the initializer list, before its row exists, so it moves from the
  // body into the row here.
  switch_->setParent(switchRow);
  switchLayout->addWidget(switch_);
  layout->addWidget(switchRow);
  // Flips the value held in the state, not what the switch shows; sync() then brings the switch in
  // line with it.
  connect(switch_, &ui::TvControl::activated, this, [this] {
    controls_.setSubBack(!controls_.state().tuning.subBack);
    sync();
  });

  auto *eqName = new TextLine(ui::TextRole::BodyMedium, palette::textPrimary, body());
  eqName_ = eqName;
  layout->addWidget(eqName);
  auto *chipRow = new QWidget(body());
  auto *chipLayout = new QHBoxLayout(chipRow);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  chipLayout->setSpacing(6);
  // The chips start without text and get it in retranslate(). The "preset" property is what
  // identifies a chip there and in sync().
  for (const QString &preset : eqPresets) {
    auto *chip = new EqChip(QString(), chipRow);
    chip->setProperty("preset", preset);
    chips_.append(chip);
    chipLayout->addWidget(chip);
    connect(chip, &ui::TvControl::activated, this, [this, preset] {
      controls_.setEqPreset(preset);
      sync();
    });
  }
  chipLayout->addStretch(1);
  layout->addWidget(chipRow);
}

// Fills in every text and has to run before the panel is shown, since the constructor leaves names
// and chips blank. It ends with sync(), which selects the right chip among the new ones, and then
// measures the body again because text sizes may have changed.
void TuningPanel::retranslate() {
  keptParts()->touch();
  const AppLocalizations &t = AppLocalizations::of(this);
  setTitle(t.playbackTuning());
  closeButton()->setToolTip(t.cancel());
  static_cast<TextLine *>(names_[0])->setText(t.subtitleSize());
  static_cast<TextLine *>(names_[1])->setText(t.subtitleDelay());
  static_cast<TextLine *>(names_[2])->setText(t.audioDelay());
  static_cast<TextLine *>(switchName_)->setText(t.subtitleBackground());
  switch_->setAccessibleName(t.subtitleBackground());
  static_cast<TextLine *>(eqName_)->setText(t.eqLabel());
  // Matched to the chips by index, so the order must follow eqPresets, and a further preset needs
  // a further text here.
  const QString chipTexts[] = {t.off(), t.eqDialog(), t.eqBass(), t.eqTreble()};
  for (int i = 0; i < chips_.size(); ++i) {
    // TvChip keeps its text from construction: replace the chip in place.
    ui::TvChip *old = chips_[i];
    if (old->accessibleName() == chipTexts[i]) continue;
    auto *chip = new EqChip(chipTexts[i], old->parentWidget());
    chip->setProperty("preset", old->property("preset"));
    // The new chip does not inherit the old one's connection, so the preset is read back from the
    // property and connected again.
    const QString preset = old->property("preset").toString();
    connect(chip, &ui::TvControl::activated, this, [this, preset] {
      controls_.setEqPreset(preset);
      sync();
    });
    old->parentWidget()->layout()->replaceWidget(old, chip);
    // A child added to a parent that is already visible stays hidden until it is shown.
    chip->show();
    delete old;
    chips_[i] = chip;
  }
  sync();
  contentChanged();
}

// The index is 0 for subtitle size, 1 for subtitle delay and 2 for audio delay, and is not
// checked. The cast holds because the constructor stores only TextLine objects in values_.
QString TuningPanel::valueText(int slider) const { return static_cast<TextLine *>(values_[slider])->text(); }

// Copies the tuning state into the widgets and can be called at any time; nothing is written back
// while the sliders move.
void TuningPanel::sync() {
  keptParts()->touch();
  const PlayerTuning &t = controls_.state().tuning;
  syncing_ = true;
  // Values beyond a slider's range (the Z and X keys have no bound) put the
  // slider at its end; the label shows the real value.
  sliders_[0]->setValue(static_cast<int>(std::lround(t.subScale * 100)));
  // A delay of 12.34 s is clamped to 10 and sets the slider to 100, while the label further down
  // reads "12.3 s".
  sliders_[1]->setValue(static_cast<int>(std::lround(std::clamp(t.subDelay, -10.0, 10.0) * 10)));
  sliders_[2]->setValue(static_cast<int>(std::lround(std::clamp(t.audioDelay, -1.0, 1.0) * 1000)));
  syncing_ = false;
  static_cast<TextLine *>(values_[0])->setText(QString::number(std::lround(t.subScale * 100)) + u'%');
  // Negative zero compares equal to zero and is replaced by plain zero, so the label reads "0.0 s"
  // and not "-0.0 s".
  static_cast<TextLine *>(values_[1])->setText(QString::number(t.subDelay == 0 ? 0.0 : t.subDelay, 'f', 1) +
                                               QStringLiteral(" s"));
  static_cast<TextLine *>(values_[2])->setText(QString::number(std::lround(t.audioDelay * 1000)) +
                                               QStringLiteral(" ms"));
  switch_->setToggled(t.subBack);
  // The selection follows the preset's name, so a state naming none of the presets leaves all
  // chips unselected.
  for (ui::TvChip *chip : chips_) chip->setSelected(chip->property("preset").toString() == t.eqPreset);
}

QWidget *TuningPanel::firstFocus() const { return sliders_[0]; }

// ShortcutsOverlay -----------------------------------------------------------

namespace {
constexpr int shortcutRowHeight = 30;
constexpr int keyCapWidth = 92;
}  // namespace

ShortcutsOverlay::ShortcutsOverlay(QWidget *parent)
    : QWidget(parent),
      content_(new QWidget),
      glass_(new ui::GlassPanel(content_, ui::GlassConfig{18, glassLook::tint, glassLook::radius, {}, true},
                                this)) {
  setObjectName(QStringLiteral("player-shortcuts"));
  // Neither the glass nor its content takes the mouse, so a click on the card reaches the overlay
  // just like one beside it, and dismisses it.
  content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  glass_->setAttribute(Qt::WA_TransparentForMouseEvents);
  content_->installEventFilter(this);
}

void ShortcutsOverlay::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  glass_->setGeometry(panelRect());
}

bool ShortcutsOverlay::eventFilter(QObject *watched, QEvent *event) {
  if (watched == content_ && event->type() == QEvent::Paint) {
    QPainter painter(content_);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRows(painter, content_->rect());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ShortcutsOverlay::retranslate() {
  const AppLocalizations &t = AppLocalizations::of(this);
  title_ = t.shortcutsTitle();
  // The rows must be set before panelRect() is called, as the card's height is the sum of theirs.
  // The explicit update covers a new text that leaves the geometry unchanged.
  rows_ = shortcutRows(t);
  glass_->setGeometry(panelRect());
  content_->update();
}

namespace {
// A description that does not fit on one line takes a second one.
int shortcutRowHeightFor(const QString &description, qreal width) {
  // Allows for one extra line at most. With 266 pixels available, a description 300 wide gets 30
  // pixels plus one line spacing.
  const QFontMetricsF metrics(roleFont(ui::TextRole::BodyMedium));
  return metrics.horizontalAdvance(description) <= width ? shortcutRowHeight
                                                         : shortcutRowHeight + static_cast<int>(metrics.lineSpacing());
}
}  // namespace

QRect ShortcutsOverlay::panelRect() const {
  // The card is 420 wide, or 32 less than a narrow overlay. Its height is 84 plus the rows: the
  // first 64 pixels hold the title, where paintRows() starts its rows, and 20 remain below. In an
  // 800 x 600 overlay ten single rows give 384, placed at x 190, y 108. The top is never less than
  // 16.
  const int w = std::min(420, width() - 32);
  int h = 24 + 40 + 20;
  for (const auto &row : rows_) h += shortcutRowHeightFor(row.second, w - 48 - keyCapWidth - 14);
  return QRect((width() - w) / 2, std::max(16, (height() - h) / 2), w, h);
}

void ShortcutsOverlay::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  // Dims the whole area. The glass is a child widget and is painted after this, so it lies above
  // the dimming.
  painter.fillRect(rect(), QColor(0, 0, 0, 140));
}

void ShortcutsOverlay::paintRows(QPainter &painter, const QRect &panel) {
  const QFont titleFont = roleFont(ui::TextRole::TitleMedium);
  painter.setFont(titleFont);
  painter.setPen(argb(palette::textPrimary));
  painter.drawText(QRect(panel.left() + 24, panel.top() + 20, panel.width() - 48, 32), Qt::AlignLeft | Qt::AlignVCenter,
                   title_);
  const QFont capFont = roleFont(ui::TextRole::LabelMedium);
  const QFont textFont = roleFont(ui::TextRole::BodyMedium);
  // Must stay the same formula as in panelRect(), otherwise the rows would wrap differently from
  // how the card was measured. At 420 wide it gives 420 - 48 - 92 - 14 = 266.
  const qreal textWidth = panel.width() - 48 - keyCapWidth - 14;
  int y = panel.top() + 64;
  for (const auto &[cap, description] : rows_) {
    const int rowHeight = shortcutRowHeightFor(description, textWidth);
    const QRectF capBox(panel.left() + 24, y + 3, keyCapWidth, shortcutRowHeight - 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(capBox, 6, 6);
    painter.setFont(capFont);
    painter.setPen(argb(palette::accent));
    painter.drawText(capBox, Qt::AlignCenter, cap);
    painter.setFont(textFont);
    painter.setPen(argb(palette::textPrimary));
    // The first text line is centred on the key cap: a font 20 high starts 5 pixels into the 30
    // pixel row. A second line continues below, and the cap stays beside the first.
    const QRectF textBox(capBox.right() + 14, y + (shortcutRowHeight - QFontMetricsF(textFont).height()) / 2,
                         textWidth, rowHeight);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description);
    y += rowHeight;
  }
}

void ShortcutsOverlay::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) emit dismissed();
}

// ErrorBanner ----------------------------------------------------------------

ErrorBanner::ErrorBanner(PlayerControls &controls, QWidget *parent)
    : QWidget(parent), controls_(controls), group_(new ui::FocusGroup(this)) {
  setObjectName(QStringLiteral("player-error"));
}

QList<ui::TvControl *> ErrorBanner::buttons() const { return buttons_; }

// Relies on rebuild() appending the filled button last. Null until the first rebuild.
ui::TvControl *ErrorBanner::mainButton() const { return buttons_.isEmpty() ? nullptr : buttons_.last(); }

void ErrorBanner::sync() {
  const PlayerUiState &s = controls_.state();
  const AppLocalizations &t = AppLocalizations::of(this);
  const QString heading = s.nextNeedsChoice ? t.shortcutNext() : t.playbackFailed();
  // Buttons are rebuilt only when the heading, the text or the mode changes, so ordinary state
  // changes leave them and their focus alone. A heading in another language also counts as a
  // change.
  if (heading != heading_ || s.errorText != text_ || s.nextNeedsChoice != nextNeedsChoice_ || buttons_.isEmpty()) {
    heading_ = heading;
    text_ = s.errorText;
    nextNeedsChoice_ = s.nextNeedsChoice;
    rebuild();
  }
  // Done on every call and after a possible rebuild, because these flags change independently of
  // the banner's text and a new button has to receive them too.
  if (ui::TvControl *main = mainButton()) main->setEnabled(!s.lifecycleClosed && !s.inTransition);
}

void ErrorBanner::rebuild() {
  const AppLocalizations &t = AppLocalizations::of(this);
  // Read before the buttons are deleted, since the focus is gone afterwards.
  const bool hadFocus = group_->isAncestorOf(QApplication::focusWidget());
  qDeleteAll(buttons_);
  buttons_.clear();
  using Kind = ui::TvButton::Kind;
  PlayerUiHost &host = controls_.host();
  // A failed playback shows three buttons: copy, back and retry. When the next episode needs a
  // choice there is no address to copy, and the remaining two become retry and sources.
  if (!nextNeedsChoice_) {
    auto *copy = new ui::TvButton(Kind::Outlined, t.copyUrl(), std::nullopt, group_);
    copy->setObjectName(QStringLiteral("error-copy"));
    // Capturing the local reference binds to the host object itself, not to the variable, so the
    // handler works after this function returns. The host has to outlive the buttons.
    connect(copy, &ui::TvControl::activated, this, [this, &host] {
      if (host.copyToClipboard(controls_.state().streamUrl)) {
        ui::showSnack(AppLocalizations::of(this).streamUrlCopied());
      }
    });
    buttons_.append(copy);
  }
  auto *second = new ui::TvButton(Kind::Outlined, nextNeedsChoice_ ? t.retry() : t.backToSources(), std::nullopt,
                                  group_);
  second->setObjectName(nextNeedsChoice_ ? QStringLiteral("error-second-retry") : QStringLiteral("error-back"));
  connect(second, &ui::TvControl::activated, this, [this, &host] {
    if (nextNeedsChoice_) {
      host.retryPlayback();
    } else {
      host.exitPlayer();
    }
  });
  buttons_.append(second);
  auto *main = new ui::TvButton(Kind::Filled, nextNeedsChoice_ ? t.sources() : t.retry(), std::nullopt, group_);
  main->setObjectName(QStringLiteral("error-retry"));
  connect(main, &ui::TvControl::activated, this, [this, &host] {
    if (nextNeedsChoice_) {
      host.chooseNextSource();
    } else {
      host.retryPlayback();
    }
  });
  buttons_.append(main);
  for (ui::TvControl *b : buttons_) b->show();
  // Called with null to lay out the new buttons without a real resize. It also recomputes the
  // card, whose height depends on the text.
  resizeEvent(nullptr);
  update();
  // A visible banner takes the focus even if it did not hold it before, so the main action can be
  // triggered by key at once.
  if (hadFocus || isVisible()) main->setFocus(Qt::OtherFocusReason);
}

void ErrorBanner::resizeEvent(QResizeEvent *event) {
  if (event != nullptr) QWidget::resizeEvent(event);
  group_->setGeometry(rect());
  const int w = std::min(560, width() - 80);
  const QFont body = roleFont(ui::TextRole::BodyMedium);
  const QFontMetricsF metrics(body);
  // Estimates the wrapped lines from the text's total width: 1200 pixels in a 560 wide card with
  // 512 usable give 2.34, hence 3. Empty text still counts as one line and longer text as three,
  // the most that paintEvent() draws.
  const int lines = std::clamp(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) / (w - 48))), 1, 3);
  // From top to bottom: margin 28, icon 40, heading 36, the text, gap 24, buttons 40, margin 24.
  // Three lines with a spacing of 20 give 252. The offsets in paintEvent() follow the same
  // figures.
  const int h = 28 + 40 + 36 + static_cast<int>(lines * metrics.lineSpacing()) + 24 + 40 + 24;
  card_ = QRect((width() - w) / 2, (height() - h) / 2, w, h);
  int total = 0;
  for (ui::TvControl *b : buttons_) total += b->sizeHint().width() + 10;
  // The total includes a gap after the last button, which the added 10 takes out again. Buttons of
  // 100 and 120 total 240, so in a 560 wide card they start at (560 - 240 + 10) / 2 = 165.
  int x = card_.left() + (card_.width() - total + 10) / 2;
  for (ui::TvControl *b : buttons_) {
    b->setGeometry(x, card_.bottom() - 24 - 40, b->sizeHint().width(), 40);
    x += b->sizeHint().width() + 10;
  }
}

void ErrorBanner::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 92, 92, 110), 1));
  painter.setBrush(QColor(12, 15, 22, 240));
  // The half pixel inset puts the 1 pixel outline onto whole pixels, so it is not smeared over
  // two.
  painter.drawRoundedRect(QRectF(card_).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  const QRectF iconBox(card_.center().x() - 20, card_.top() + 28, 40, 40);
  paintGlyph(painter, nextNeedsChoice_ ? glyph::collection : glyph::warning, iconBox, 40,
             nextNeedsChoice_ ? argb(palette::accent) : argb(palette::error));
  const QFont headingFont = roleFont(ui::TextRole::TitleLarge);
  painter.setFont(headingFont);
  painter.setPen(argb(palette::textPrimary));
  painter.drawText(QRectF(card_.left() + 24, iconBox.bottom() + 4, card_.width() - 48, 32), Qt::AlignCenter, heading_);
  const QFont body = roleFont(ui::TextRole::BodyMedium);
  painter.setFont(body);
  painter.setPen(argb(palette::textSecondary));
  const QFontMetricsF metrics(body);
  const QRectF textBox(card_.left() + 24, iconBox.bottom() + 40, card_.width() - 48, 3 * metrics.lineSpacing());
  // At most three lines; the last one ends with an ellipsis when cut.
  QTextLayout layout(text_, body);
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  int shown = 0;
  // The loop's step creates the next line before the count is tested, so a long text leaves a
  // fourth line in the layout that was never given a width or position.
  for (QTextLine line = layout.createLine(); line.isValid() && shown < 3; line = layout.createLine(), ++shown) {
    line.setLineWidth(textBox.width());
    line.setPosition(QPointF(0, y));
    y += metrics.lineSpacing();
  }
  layout.endLayout();
  // The limit of three is needed besides the line count, to skip that extra line.
  for (int i = 0; i < layout.lineCount() && i < 3; ++i) {
    QTextLine line = layout.lineAt(i);
    // True only for the third line, and only if text remains after it. A text that ends exactly
    // there gets no ellipsis.
    const bool last = i == 2 && line.textStart() + line.textLength() < text_.size();
    // The cut line takes all the remaining text, so that eliding has something to shorten.
    // Trimming removes the space left at a wrap, which would push the centred line sideways.
    QString part = text_.mid(line.textStart(), last ? -1 : line.textLength()).trimmed();
    if (last) part = metrics.elidedText(part, Qt::ElideRight, textBox.width());
    painter.drawText(QRectF(textBox.left(), textBox.top() + line.y(), textBox.width(), metrics.lineSpacing()),
                     Qt::AlignHCenter | Qt::AlignVCenter, part);
  }
}

}  // namespace tavro::player
