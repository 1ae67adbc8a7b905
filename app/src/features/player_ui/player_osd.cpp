/*
 * Draws the controls laid over the video and turns clicks on them into calls on PlayerControls and
 * its host. Glyphs, volume and times change when sync() reads the state back, not at the click
 * itself. The two gradient bars are kept as pixmaps: whatever alters a bar's content drops its
 * pixmap, and the next paint builds it again. Row buttons are found by object name, so the
 * constructor has to create them before sync(), retranslate() or layoutRow() runs.
 */
#include "features/player_ui/player_osd.h"

#include "app_localizations.h"
#include "features/player_ui/player_controls.h"
#include "features/player_ui/seek_bar.h"
#include "trace/trace.h"
#include "ui/focus/focus_group.h"
#include "ui/theme/theme.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tavro::player {

using ui::argb;
namespace palette = ui::palette;

namespace {

// `over` blended at `amount` over near-black.
QColor blendOverBlack(const QColor &over, qreal amount) {
  // Each channel moves from the background towards `over`: with a background channel of 0.04, an
  // `over` channel of 0.54 and an amount of 0.28, the result is 0.04 + 0.5 * 0.28 = 0.18.
  const QColor base = argb(palette::background);
  return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                          base.greenF() + (over.greenF() - base.greenF()) * amount,
                          base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// Shared by controlBlock() and the bottom pixmap. It has to hold all of layoutRow(), whose seek
// bar starts 18 + 48 + 34 = 100 px above the lower edge.
constexpr int bottomBlockHeight = 150;

}  // namespace

// ClockLabel -----------------------------------------------------------------

ClockLabel::ClockLabel(QWidget *parent) : QWidget(parent) {
  QFont f = roleFont(ui::TextRole::LabelLarge);
  setFont(f);
  // Presses on the time go to the widget beneath, as if the label were not there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClockLabel::setText(const QString &text) {
  if (text == text_) return;
  // Measured against the width the label has now, before the text is replaced: a text that still
  // fits asks for no new geometry, only for a repaint.
  const bool wider = tabularWidth(font(), text) > width();
  text_ = text;
  if (wider) updateGeometry();
  update();
}

QSize ClockLabel::sizeHint() const { return QSize(qCeil(tabularWidth(font(), text_) + 4), 28); }

void ClockLabel::paintEvent(QPaintEvent *) {
  QPainter outer(this);
  outer.setOpacity(layerOpacity(this));
  // The fade's opacity sits on the outer painter, while the lambda paints at full strength with
  // the text as the cache's key.
  cache_.draw(this, outer, text_, [this](QPainter &painter) {
    painter.setPen(argb(palette::textPrimary));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    // drawTabular() takes a baseline, not a top edge. With a height of 28, a line height of 20 and
    // an ascent of 16, the line starts at 4 and the baseline lies at 20.
    drawTabular(painter, QPointF(0, (height() - metrics.height()) / 2 + metrics.ascent()), text_);
  });
}

// VolumeSlider ---------------------------------------------------------------

VolumeSlider::VolumeSlider(QWidget *parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("volume"));
}

// Shows a volume without emitting moved(), so sync() can pass the player's value in without it
// being sent back to the host as a request.
void VolumeSlider::setVolume(double volume) {
  volume = std::clamp(volume, 0.0, 100.0);
  // sync() repeats the same value often. Leaving here spares the accessibility update and the
  // changed mark, which concern a real change only.
  if (volume == volume_) return;
  volume_ = volume;
  setAccessibleDescription(QString::number(std::lround(volume_)) + u'%');
  KeptParts::markChanged(this);
}

double VolumeSlider::at(qreal x) const {
  // The inverse of the knob position in paintLook(). At a width of 90 the track runs from 6 to 84,
  // so x = 45 gives 39 / 78, or 50. Positions beyond either end clamp to 0 or 100, and the max()
  // keeps a width of 12 or less from dividing by zero or a negative number.
  return std::clamp((x - 6) / std::max<qreal>(1, width() - 12), 0.0, 1.0) * 100.0;
}

void VolumeSlider::paintEvent(QPaintEvent *) {
  QPainter outer(this);
  outer.setOpacity(layerOpacity(this));
  cache_.draw(this, outer, volume_, [this](QPainter &painter) { paintLook(painter); });
}

void VolumeSlider::paintLook(QPainter &painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal cy = height() / 2.0;
  // The inset of 6 px at both ends leaves room for the knob's radius of 5.5 at volumes 0 and 100.
  // at() uses the same inset, so both have to change together.
  const QRectF track(6, cy - 1.5, width() - 12, 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 60));
  painter.drawRoundedRect(track, 1.5, 1.5);
  const qreal x = 6 + track.width() * volume_ / 100.0;
  painter.setBrush(argb(palette::textPrimary));
  painter.drawRoundedRect(QRectF(6, cy - 1.5, x - 6, 3), 1.5, 1.5);
  painter.drawEllipse(QPointF(x, cy), 5.5, 5.5);
}

// A press jumps to the clicked place and starts a drag. volume_ stays as it is: the knob moves
// once the new volume comes back through setVolume().
void VolumeSlider::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  emit moved(at(event->position().x()));
}

void VolumeSlider::mouseMoveEvent(QMouseEvent *event) {
  // Qt keeps sending moves to the pressed widget even outside its bounds, so a drag past the left
  // end goes on reporting 0.
  if (dragging_) emit moved(at(event->position().x()));
}

void VolumeSlider::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

// PlayerOsd ------------------------------------------------------------------

PlayerOsd::PlayerOsd(PlayerControls &controls, QWidget *parent)
    : FadeLayer(parent),
      controls_(controls),
      group_(new ui::FocusGroup(this)),
      back_(new OsdButton(glyph::arrowBack, QString(), group_)),
      playPause_(nullptr),
      seekBar_(new SeekBar(group_)),
      clock_(new ClockLabel(group_)),
      volume_(new VolumeSlider(group_)),
      kept_(new KeptParts(this)) {
  setObjectName(QStringLiteral("player-osd"));
  group_->setObjectName(QStringLiteral("player-osd-group"));
  back_->setObjectName(QStringLiteral("player-back"));
  back_->setDiameter(48);
  back_->setBacked(true);
  // Lets eventFilter() see the pointer enter and leave the button.
  back_->installEventFilter(this);
  connect(back_, &OsdButton::activated, this, [this] {
    Trace::log(QStringLiteral("player"), QStringLiteral("back button: clicked"));
    controls_.host().exitPlayer();
  });

  // Also joins rowButtons_, so layoutRow() reaches it by name like the others. The stored pointer
  // spares callers the search.
  playPause_ = addButton(QStringLiteral("player-playpause"), glyph::play);
  connect(playPause_, &OsdButton::activated, this, [this] {
    controls_.togglePlayback();
    controls_.host().pokeOsd();
  });
  connect(addButton(QStringLiteral("back10"), glyph::replay10), &OsdButton::activated, this,
          [this] { controls_.host().seekBy(-10); });
  connect(addButton(QStringLiteral("forward10"), glyph::forward10), &OsdButton::activated, this,
          [this] { controls_.host().seekBy(10); });
  connect(addButton(QStringLiteral("next"), glyph::skipNext), &OsdButton::activated, this,
          [this] { controls_.advanceIfPossible(); });
  connect(addButton(QStringLiteral("mute"), glyph::volumeUp), &OsdButton::activated, this,
          [this] { controls_.toggleMute(); });
  // Has no glyph: sync() gives it the playback rate as its text.
  connect(addButton(QStringLiteral("speed"), 0), &OsdButton::activated, this,
          [this] { controls_.openPanel(QStringLiteral("speed")); });
  connect(addButton(QStringLiteral("chapters"), glyph::chapters), &OsdButton::activated, this,
          [this] { controls_.openPanel(QStringLiteral("chapters")); });
  connect(addButton(QStringLiteral("audio"), glyph::audio), &OsdButton::activated, this,
          [this] { controls_.openPanel(QStringLiteral("audio")); });
  connect(addButton(QStringLiteral("subtitles"), glyph::subtitles), &OsdButton::activated, this,
          [this] { controls_.openPanel(QStringLiteral("subtitles")); });
  connect(addButton(QStringLiteral("fit"), glyph::fitScreen), &OsdButton::activated, this,
          [this] { controls_.cycleFit(); });
  connect(addButton(QStringLiteral("tuning"), glyph::tune), &OsdButton::activated, this,
          [this] { controls_.openTuning(); });
  connect(addButton(QStringLiteral("fullscreen"), glyph::fullscreen), &OsdButton::activated, this,
          [this] { controls_.toggleFullscreen(); });

  connect(volume_, &VolumeSlider::moved, this, [this](double volume) {
    // Without control the drag has no effect, and the slider keeps showing the volume from the
    // last sync().
    if (!controls_.state().canControl()) return;
    controls_.host().setControlVolume(volume);
    controls_.host().pokeOsd();
  });
  // The bars' gradients take the back button and the row in while they stand
  // still; the seek bar and the clock change with the position and paint alone.
  QList<QWidget *> parts{back_, volume_};
  // Has to follow the addButton() calls above, as the list is filled by them.
  for (OsdButton *b : rowButtons_) parts.append(b);
  kept_->setParts(parts);
  // The pixmaps contain the parts only while those are kept, so both are stale as soon as that
  // changes, in either direction.
  connect(kept_, &KeptParts::keptChanged, this, [this] {
    topCache_ = QPixmap();
    bottomCache_ = QPixmap();
    update();
  });
  connect(this, &FadeLayer::opacityChanged, kept_, &KeptParts::touch);
  connect(seekBar_, &SeekBar::scrubStarted, &controls_, &PlayerControls::beginScrub);
  connect(seekBar_, &SeekBar::scrubbed, &controls_, &PlayerControls::scrubTo);
  connect(seekBar_, &SeekBar::scrubEnded, &controls_, &PlayerControls::endScrub);
}

// Creates the button inside the focus group and lists it under `name`, the key that button() looks
// for.
OsdButton *PlayerOsd::addButton(const QString &name, char32_t glyph) {
  auto *button = new OsdButton(glyph, QString(), group_);
  button->setObjectName(name);
  rowButtons_.append(button);
  return button;
}

// Returns null for an unknown name. Callers here use the result unchecked, so a name used in
// sync(), retranslate() or layoutRow() has to match one given to addButton().
OsdButton *PlayerOsd::button(const QString &name) const {
  for (OsdButton *b : rowButtons_) {
    if (b->objectName() == name) return b;
  }
  return nullptr;
}

void PlayerOsd::retranslate() {
  topCache_ = QPixmap();
  const AppLocalizations &t = AppLocalizations::of(this);
  const auto tip = [](OsdButton *b, const QString &text) {
    b->setToolTip(text);
    b->setAccessibleName(text);
  };
  tip(back_, t.shortcutExit());
  tip(playPause_, t.shortcutPlayPause());
  tip(button(QStringLiteral("back10")), t.tooltipBack10());
  tip(button(QStringLiteral("forward10")), t.tooltipForward10());
  tip(button(QStringLiteral("next")), t.shortcutNext());
  tip(button(QStringLiteral("mute")), t.tooltipMute());
  // Gets an accessible name only, no tooltip.
  button(QStringLiteral("speed"))->setAccessibleName(t.speed());
  tip(button(QStringLiteral("chapters")), t.chapters());
  tip(button(QStringLiteral("audio")), t.audio());
  tip(button(QStringLiteral("subtitles")), t.subtitles());
  tip(button(QStringLiteral("fit")), t.tooltipAspect());
  tip(button(QStringLiteral("tuning")), t.playbackTuning());
  tip(button(QStringLiteral("fullscreen")), t.shortcutFullscreen());
}

// Runs on every state change, position updates included, so the costly steps compare with what is
// already shown before they drop a pixmap or lay out the row.
void PlayerOsd::sync() {
  const PlayerUiState &s = controls_.state();
  setShown(s.osdVisible, s.osdShown);

  // An absent stream name counts as an empty one. Only the top strip is repainted, as the texts
  // appear nowhere else.
  if (s.title != title_ || s.streamName.value_or(QString()) != streamName_) {
    title_ = s.title;
    streamName_ = s.streamName.value_or(QString());
    topCache_ = QPixmap();
    update(0, 0, width(), topBarHeight);
  }
  setGradientColour(s.ambient ? blendOverBlack(*s.ambient, 0.28) : argb(palette::background));

  playPause_->setGlyph(s.playing ? glyph::pause : glyph::play);
  // An unknown duration becomes 1, so the seek bar never gets an empty range.
  const qint64 maximum = s.durationMs > 0 ? s.durationMs : 1;
  // During a scrub the bar follows the dragged value, while the clock below goes on showing the
  // real position.
  const qint64 value = controls_.scrubbing() ? controls_.scrubValue() : s.positionMs;
  seekBar_->setValues(value, s.bufferMs, maximum);
  seekBar_->setMarks(chapterMarks(s.chapters, s.durationMs));
  // Each call tells accessibility clients, so only a new text is set.
  const QString spoken = fmtClock(std::clamp<qint64>(value, 0, maximum));
  if (spoken != seekBar_->accessibleDescription()) seekBar_->setAccessibleDescription(spoken);
  clock_->setText(fmtClock(s.positionMs) + QStringLiteral("  /  ") + fmtClock(s.durationMs));
  volume_->setVolume(s.volume);

  // Volume 0 shows the muted glyph, 30 the low one, and 50 or more the loud one.
  button(QStringLiteral("mute"))
      ->setGlyph(s.volume <= 0 ? glyph::volumeOff : s.volume < 50 ? glyph::volumeDown : glyph::volumeUp);
  // shownRate_ starts empty, so the first sync() always sets the label.
  if (s.rate != shownRate_) {
    shownRate_ = s.rate;
    button(QStringLiteral("speed"))->setText(rateLabel(s.rate));
  }
  button(QStringLiteral("fit"))
      ->setGlyph(s.fit == VideoFit::Cover ? glyph::crop : s.fit == VideoFit::Fill ? glyph::expand : glyph::fitScreen);
  button(QStringLiteral("fullscreen"))->setGlyph(s.fullscreen ? glyph::fullscreenExit : glyph::fullscreen);

  // The entries "auto" and "no" are choices, not tracks. A list of auto, no, 1 and 2 counts 2 and
  // shows the audio button; with a single real track there is nothing to choose and it hides.
  int audioTracks = 0;
  for (const AudioTrack &track : s.tracks.audio) {
    if (track.id != QLatin1StringView("auto") && track.id != QLatin1StringView("no")) ++audioTracks;
  }
  const bool shown[] = {s.hasNextEpisode, !s.chapters.isEmpty(), audioTracks >= 2};
  const QString names[] = {QStringLiteral("next"), QStringLiteral("chapters"), QStringLiteral("audio")};
  bool relayout = false;
  for (int i = 0; i < 3; ++i) {
    OsdButton *b = button(names[i]);
    // Asks about visibility relative to this display, not on screen: while the whole display is
    // hidden, isVisible() would be false for every button and force a new layout at each sync().
    if (b->isVisibleTo(this) != shown[i] || b->isHidden() == shown[i]) {
      b->setVisible(shown[i]);
      relayout = true;
    }
  }
  if (relayout) layoutRow();
}

QRect PlayerOsd::controlBlock() const { return QRect(0, height() - bottomBlockHeight, width(), bottomBlockHeight); }

// The colour is painted into the bottom pixmap, so a change drops that one and leaves the top bar
// alone.
void PlayerOsd::setGradientColour(const QColor &colour) {
  if (colour == bottomColour_) return;
  bottomColour_ = colour;
  bottomCache_ = QPixmap();
  update(controlBlock());
}

void PlayerOsd::resizeEvent(QResizeEvent *event) {
  FadeLayer::resizeEvent(event);
  // The group covers the display exactly, so positions inside it equal positions in the display.
  // paintEvent() relies on that when it places the title by back_->geometry().
  group_->setGeometry(rect());
  topCache_ = QPixmap();
  bottomCache_ = QPixmap();
  const int margin = width() >= 720 ? 32 : 16;
  back_->setGeometry(margin - 8, 20, 48, 48);
  layoutRow();
}

// Places the row from both ends, skipping hidden buttons so that they leave no gap. At 1280 x 720
// the margin is 32, the row starts at 720 - 48 - 18 = 654, the seek bar lies at (32, 620), the
// left side begins at x = 24 and the right side ends at 1256.
void PlayerOsd::layoutRow() {
  const int margin = width() >= 720 ? 32 : 16;
  const int rowTop = height() - rowHeight - 18;
  seekBar_->setGeometry(margin, rowTop - 34, width() - 2 * margin, 28);
  int x = margin - 8;
  // Centres the widget in the row and moves x past it plus a gap of 4: the slider, 28 high in a
  // row of 48, sits 10 px down.
  const auto place = [&](QWidget *w, int w_) {
    w->setGeometry(x, rowTop + (rowHeight - w->sizeHint().height()) / 2, w_, w->sizeHint().height());
    x += w_ + 4;
  };
  for (const char *name : {"player-playpause", "back10", "forward10", "next", "mute"}) {
    OsdButton *b = button(QString::fromLatin1(name));
    if (!b->isHidden()) place(b, b->sizeHint().width());
  }
  place(volume_, 90);
  x += 12;
  // The clock comes last on the left, so its changing width shifts no other control.
  place(clock_, std::max(clock_->sizeHint().width(), 160));
  // The rest sits at the right end.
  int right = width() - margin + 8;
  // Listed from the right edge inwards: fullscreen is outermost and speed ends up leftmost.
  for (const char *name : {"fullscreen", "tuning", "fit", "subtitles", "audio", "chapters", "speed"}) {
    OsdButton *b = button(QString::fromLatin1(name));
    if (b->isHidden()) continue;
    const int w = b->sizeHint().width();
    right -= w;
    b->setGeometry(right, rowTop + (rowHeight - b->sizeHint().height()) / 2, w, b->sizeHint().height());
    right -= 4;
  }
}

void PlayerOsd::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  painter.setOpacity(opacity());
  const qreal dpr = devicePixelRatioF();
  // Repaints that touch neither bar draw nothing.
  if (event->rect().intersects(QRect(0, 0, width(), topBarHeight))) {
    if (topCache_.isNull()) {
      // Sized in device pixels but drawn in logical ones: at a ratio of 1.5, a bar of 1280 x 120
      // gets a pixmap of 1920 x 180.
      topCache_ = QPixmap(QSize(width(), topBarHeight) * dpr);
      topCache_.setDevicePixelRatio(dpr);
      // A new QPixmap has undefined content, so it is cleared before the translucent gradient goes
      // on.
      topCache_.fill(Qt::transparent);
      QPainter p(&topCache_);
      QLinearGradient g(0, 0, 0, topBarHeight);
      g.setColorAt(0, QColor(0, 0, 0, 178));
      g.setColorAt(1, QColor(0, 0, 0, 0));
      p.fillRect(QRect(0, 0, width(), topBarHeight), g);
      // The texts go into the cache too: the bar repaints with every video
      // frame below it, and shaping them each time cost more than the video.
      const int left = back_->geometry().right() + 14;
      const QRectF titleBox(left, 22, width() - left - 32, 26);
      QFont titleFont = roleFont(ui::TextRole::TitleLarge);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.setFont(titleFont);
      p.setPen(argb(palette::textPrimary));
      p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, titleBox.width()));
      if (!streamName_.isEmpty()) {
        const QFont small = roleFont(ui::TextRole::BodySmall);
        p.setFont(small);
        p.setPen(argb(palette::textSecondary));
        // One line: add-ons often break their stream names ("Name\n1080p").
        const QRectF streamBox(left, 50, titleBox.width(), 18);
        p.drawText(streamBox, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(small).elidedText(streamName_.simplified(), Qt::ElideRight, streamBox.width()));
      }
      if (kept_->kept()) kept_->render(p, QRect(0, 0, width(), topBarHeight));
    }
    painter.drawPixmap(QPoint(0, 0), topCache_);
  }
  const QRect block = controlBlock();
  if (event->rect().intersects(block)) {
    if (bottomCache_.isNull()) {
      bottomCache_ = QPixmap(QSize(width(), bottomBlockHeight) * dpr);
      bottomCache_.setDevicePixelRatio(dpr);
      bottomCache_.fill(Qt::transparent);
      QPainter p(&bottomCache_);
      QLinearGradient g(0, 0, 0, bottomBlockHeight);
      // Both stops carry the same colour and differ in alpha alone, from 0 at the top to 230 of
      // 255 at the lower edge.
      QColor clear = bottomColour_;
      clear.setAlpha(0);
      QColor solid = bottomColour_;
      solid.setAlpha(230);
      g.setColorAt(0, clear);
      g.setColorAt(1, solid);
      p.fillRect(QRect(0, 0, width(), bottomBlockHeight), g);
      if (kept_->kept()) kept_->render(p, block);
    }
    painter.drawPixmap(block.topLeft(), bottomCache_);
  }
}

// Only watches: the event goes on to the base class and the button still receives it.
bool PlayerOsd::eventFilter(QObject *watched, QEvent *event) {
  if (watched == back_) {
    if (event->type() == QEvent::Enter) controls_.setPointerOverBack(true);
    if (event->type() == QEvent::Leave) controls_.setPointerOverBack(false);
  }
  return FadeLayer::eventFilter(watched, event);
}

}  // namespace tavro::player
