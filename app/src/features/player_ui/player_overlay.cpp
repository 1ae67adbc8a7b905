/*
 * Stacks the player's layers over the video and decides which of them show, where they sit and
 * which one holds the focus. Any change from PlayerControls leads to sync(), which reads the
 * host's state afresh, updates the layers and ends in placeLayers(). Because it runs so often, it
 * remembers what it showed last and moves the focus or rebuilds rows only on a change. While
 * visible, the overlay also filters the application's key events and offers them to
 * PlayerControls, except those a focused panel needs itself.
 */
#include "features/player_ui/player_overlay.h"

#include "app_localizations.h"
#include "features/player_ui/player_osd.h"
#include "features/player_ui/player_panels.h"
#include "features/player_ui/player_widgets.h"
#include "l10n/l10n.h"
#include "ui/focus/focus_group.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tavro::player {

PlayerOverlay::PlayerOverlay(PlayerUiHost &host, QWidget *parent)
    : QWidget(parent),
      host_(host),
      controls_(new PlayerControls(host, this, this)),
      buffering_(new BufferingIndicator(this)),
      errorBanner_(new ErrorBanner(*controls_, this)),
      osd_(new PlayerOsd(*controls_, this)),
      resumeChip_(new Pill(Pill::Kind::Resume, this)),
      tuningPanel_(new TuningPanel(*controls_, this)),
      trackPanel_(new TrackPanel(*controls_, this)),
      shortcuts_(new ShortcutsOverlay(this)),
      messagePill_(new Pill(Pill::Kind::Message, this)),
      statsBox_(new StatsBox(this)) {
  setObjectName(QStringLiteral("player-root"));
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and hovering would not reach
  // mouseMoveEvent() to keep the display up.
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
  resumeChip_->setObjectName(QStringLiteral("player-resume"));
  messagePill_->setObjectName(QStringLiteral("player-flash"));
  statsBox_->setObjectName(QStringLiteral("player-stats"));
  // Children not hidden explicitly would appear together with the overlay. These wait for sync()
  // to show them. Siblings created later lie above earlier ones, so the order of the initialisers
  // is the stacking order.
  for (QWidget *layer : {static_cast<QWidget *>(buffering_), static_cast<QWidget *>(errorBanner_),
                         static_cast<QWidget *>(resumeChip_), static_cast<QWidget *>(tuningPanel_),
                         static_cast<QWidget *>(trackPanel_), static_cast<QWidget *>(shortcuts_),
                         static_cast<QWidget *>(messagePill_), static_cast<QWidget *>(statsBox_)}) {
    layer->hide();
  }
  singleClick_.setSingleShot(true);
  singleClick_.setInterval(QApplication::doubleClickInterval());
  connect(&singleClick_, &QTimer::timeout, this, [this] {
    controls_->togglePlayback();
    host_.pokeOsd();
  });
  connect(controls_, &PlayerControls::changed, this, &PlayerOverlay::sync);
  connect(controls_, &PlayerControls::focusOsdRequested, this, &PlayerOverlay::focusOsd);
  connect(shortcuts_, &ShortcutsOverlay::dismissed, controls_, &PlayerControls::toggleShortcuts);
  connect(resumeChip_, &Pill::clicked, this, [this] {
    // Read again at the click, as the offer may have gone by then. It is in seconds and seekTo()
    // takes milliseconds: 90.5 becomes 90500.
    if (const auto offer = host_.uiState().resumeOffer) {
      host_.seekTo(static_cast<qint64>(*offer * 1000));
      host_.clearResumeOffer();
    }
  });
  // The key map runs before directional focus: install after the focus engine.
  ui::TvFocusEngine::instance();
}

PlayerOverlay::~PlayerOverlay() {
  // When ~QWidget runs, the hideEvent() of this class can no longer be called, so a filter still
  // installed is removed here.
  if (filtering_) qApp->removeEventFilter(this);
}

void PlayerOverlay::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!filtering_) {
    // Qt asks the filter installed last first, so keys reach this one before those installed on
    // the application earlier. The flag keeps install and remove in pairs.
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  sync();
}

void PlayerOverlay::hideEvent(QHideEvent *event) {
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
  QWidget::hideEvent(event);
}

bool PlayerOverlay::event(QEvent *event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  return QWidget::event(event);
}

void PlayerOverlay::retranslate() {
  if (LocalizationScope::find(this) == nullptr) return;
  // Set before the sync() below: sync() calls back into this method while the flag is false, and
  // the two would recurse without end.
  translated_ = true;
  osd_->retranslate();
  tuningPanel_->retranslate();
  shortcuts_->retranslate();
  // The rows' inputs do not change with the language, so forgetting them is what makes sync() fill
  // an open track panel again.
  rowsInput_.reset();
  sync();
}

void PlayerOverlay::setUpNextCard(QWidget *card, QWidget *play) {
  upNextCard_ = card;
  upNextPlay_ = play;
  if (card != nullptr) {
    // setParent() comes first because stackUnder() works among siblings only. It also hides the
    // card, and sync() shows it again if it is due. The card lies above the display and below both
    // panels.
    card->setParent(this);
    card->stackUnder(tuningPanel_);
  }
  sync();
}

void PlayerOverlay::setAdvancingLayer(QWidget *layer) {
  advancing_ = layer;
  if (layer != nullptr) {
    layer->setParent(this);
    layer->raise();
  }
  sync();
}

void PlayerOverlay::sync() {
  // Texts come from the window's catalogue: nothing to show before it is there.
  if (!translated_) {
    // The first call with a catalogue goes through retranslate(), which calls sync() again with
    // the flag set; that inner call does the work.
    if (LocalizationScope::find(this) != nullptr) retranslate();
    return;
  }
  const PlayerUiState &s = host_.uiState();

  const bool buffering = s.backendReady && s.buffering;
  buffering_->setSwarmLine(s.torrent ? swarmLabel(s.swarmStatus, AppLocalizations::of(this)) : std::nullopt);
  // The animation runs only while the overlay itself is on screen.
  buffering_->setSpinning(buffering && isVisible());
  buffering_->setVisible(buffering);

  const bool error = !s.errorText.isEmpty();
  errorBanner_->setVisible(error);
  if (error) errorBanner_->sync();
  // Focus moves only when the error appears. Doing it at each sync() would pull the focus back to
  // the main button whenever the user moved off it.
  if (error && !errorWasShown_) {
    if (ui::TvControl *main = errorBanner_->mainButton()) main->setFocus(Qt::OtherFocusReason);
  }
  errorWasShown_ = error;

  // Only the error banner (or nothing) until the backend is ready.
  const bool ready = s.backendReady;
  // A fading or hidden display keeps no focus: it goes back to the root.
  if ((!ready || !s.osdVisible) && osd_->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
  // With osdVisible false and osdShown still true the display stays up, though it has already lost
  // the focus.
  osd_->setVisible(ready && (s.osdVisible || s.osdShown));
  if (ready) osd_->sync();
  setCursor(s.osdVisible || !ready ? Qt::ArrowCursor : Qt::BlankCursor);

  resumeChip_->setVisible(ready && s.resumeOffer.has_value());
  if (s.resumeOffer) {
    resumeChip_->setText(AppLocalizations::of(this).resumeAtTime(fmtClock(static_cast<qint64>(*s.resumeOffer * 1000))));
  }

  if (upNextCard_) upNextCard_->setVisible(ready && s.upNextVisible);

  tuningPanel_->setVisible(ready && controls_->tuningOpen());
  // Position updates come with nearly every frame; the panel changes only with
  // the tuning.
  if (!controls_->tuningOpen()) {
    // Forgotten while closed, so opening the panel always counts as a change and syncs it once.
    syncedTuning_.reset();
  } else if (s.tuning != syncedTuning_) {
    syncedTuning_ = s.tuning;
    tuningPanel_->sync();
  }
  const std::optional<QString> panel = controls_->panel();
  trackPanel_->setVisible(ready && panel.has_value());
  if (panel) {
    // Gathers all that the rows depend on, the position not among it. The add-on subtitles are
    // represented by data pointer and length, which avoids going through the list at every update.
    RowsInput input{*panel, s.tracks, s.track, s.rate, s.chapters, s.addonSubtitles.constData(),
                    s.addonSubtitles.size(), s.subLangKeys};
    if (input != rowsInput_) {
      rowsInput_ = std::move(input);
      trackPanel_->showPanel(*panel);
    }
  } else {
    rowsInput_.reset();
  }
  const bool panelOpen = ready && (panel.has_value() || controls_->tuningOpen());
  // Only on the step from closed to open. The panel is placed before its first control takes the
  // focus, and later updates leave the focus where the user moved it.
  if (panelOpen && !panelWasOpen_) {
    SidePanel *open = panel ? static_cast<SidePanel *>(trackPanel_) : static_cast<SidePanel *>(tuningPanel_);
    open->place();
    if (QWidget *first = open->firstFocus()) first->setFocus(Qt::OtherFocusReason);
  }
  panelWasOpen_ = panelOpen;

  shortcuts_->setVisible(ready && controls_->shortcutsVisible());
  messagePill_->setVisible(!s.flashText.isEmpty());
  messagePill_->setText(s.flashText);
  statsBox_->setVisible(ready && controls_->statsVisible());
  // isVisibleTo() asks whether the box is meant to show, so the figures are collected only for a
  // box that is wanted.
  if (statsBox_->isVisibleTo(this)) statsBox_->setRows(controls_->stats());
  // Raised again each time, so the advancing layer stays above its siblings.
  if (advancing_) advancing_->raise();
  placeLayers();
}

// Runs after each sync() and on resize. Layers that fill the overlay take its whole rectangle; the
// others shrink to their content first, because their position depends on their size.
void PlayerOverlay::placeLayers() {
  const QSize size = this->size();
  // Hidden layers are placed when they show (sync places them then): measuring
  // their texts on every position update costs for nothing.
  const auto shown = [this](const QWidget *layer) { return layer->isVisibleTo(this); };
  if (shown(buffering_)) {
    buffering_->adjustSize();
    buffering_->move((size.width() - buffering_->width()) / 2, (size.height() - 54) / 2);
  }
  errorBanner_->setGeometry(rect());
  // An unchanged rectangle sends no resize event, so repeating this at every sync() does not cost
  // the display its pixmaps.
  osd_->setGeometry(rect());
  if (shown(resumeChip_)) {
    resumeChip_->adjustSize();
    // The chip's lower edge stays 130 px above the bottom: at a height of 720, a chip 40 high sits
    // at 550.
    resumeChip_->move((size.width() - resumeChip_->width()) / 2, size.height() - 130 - resumeChip_->height());
  }
  if (trackPanel_->isVisible()) trackPanel_->place();
  if (tuningPanel_->isVisible()) tuningPanel_->place();
  shortcuts_->setGeometry(rect());
  if (shown(messagePill_)) {
    messagePill_->adjustSize();
    // Alignment -0.72 of the free height: the upper middle.
    const int free = size.height() - messagePill_->height();
    // With a height of 720 and a pill of 40, 680 px are free and the top lies at 680 * 0.28 / 2 =
    // 95.2, cut to 95.
    messagePill_->move((size.width() - messagePill_->width()) / 2, static_cast<int>(free * (1 - 0.72) / 2));
  }
  if (shown(statsBox_)) {
    statsBox_->adjustSize();
    statsBox_->move(18, 18);
  }
  if (advancing_) advancing_->setGeometry(rect());
}

void PlayerOverlay::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  placeLayers();
}

// Moves the focus into the display on the next turn of the event loop. The up-next card's play
// control comes first, then `node` if it is visible in this window, then play/pause. Both pointers
// are guarded, as either widget may be deleted before the timer fires.
void PlayerOverlay::focusOsd(QWidget *node) {
  QPointer<QWidget> target = node;
  QPointer<PlayerOverlay> self = this;
  // After the next frame, when the display has been built.
  QTimer::singleShot(0, this, [self, target] {
    if (!self || !self->isVisible()) return;
    // The state is read when the timer fires, not when the focus was asked for: a panel or an
    // error that opened meanwhile keeps its own focus.
    const PlayerUiState &s = self->host_.uiState();
    if (!s.osdVisible || self->controls_->panel() || self->controls_->tuningOpen() || !s.errorText.isEmpty() ||
        !s.currentRoute) {
      return;
    }
    if (s.upNextVisible && self->upNextPlay_) {
      self->upNextPlay_->setFocus(Qt::OtherFocusReason);
    } else if (target && target->isVisible() && target->window() == self->window()) {
      target->setFocus(Qt::OtherFocusReason);
    } else {
      self->osd_->playPause()->setFocus(Qt::OtherFocusReason);
    }
  });
}

// Tells whether a key is the player's: the focus has to lie in the key scope, which is keyScope_
// if set, else the parent, else the overlay. With no focus widget, only the active window's own
// key counts.
bool PlayerOverlay::ownsKey(QObject *receiver) const {
  if (!isVisible() || !host_.uiState().currentRoute) return false;
  QWidget *focus = QApplication::focusWidget();
  const QWidget *scope = keyScope_ ? keyScope_.data() : parentWidget() != nullptr ? parentWidget() : this;
  if (focus == nullptr) return receiver == window() && QApplication::activeWindow() == window();
  // Each key passes the filter once per receiver it propagates to: act once.
  return receiver == focus && (focus == scope || scope->isAncestorOf(focus));
}

bool PlayerOverlay::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress || !ownsKey(watched)) return QWidget::eventFilter(watched, event);
  auto *key = static_cast<QKeyEvent *>(event);
  QWidget *focus = QApplication::focusWidget();
  // Inside a panel or the banner, moving and choosing are the focused control's.
  const bool inPanel = focus != nullptr && (trackPanel_->isAncestorOf(focus) || tuningPanel_->isAncestorOf(focus) ||
                                            errorBanner_->isAncestorOf(focus) ||
                                            (upNextCard_ && upNextCard_->isAncestorOf(focus)));
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Returning false lets the key go on to the focused control; the poke keeps the display up
      // meanwhile. Other keys go to handleKey() even from inside a panel.
      if (inPanel) {
        host_.pokeOsd();
        return false;
      }
      break;
    default:
      break;
  }
  if (controls_->handleKey(key->key(), key->modifiers())) {
    key->accept();
    // True ends the delivery, so neither the focused widget nor a filter installed earlier sees a
    // key that has been used.
    return true;
  }
  return false;
}

void PlayerOverlay::mouseMoveEvent(QMouseEvent *event) {
  host_.pokeOsd();
  QWidget::mouseMoveEvent(event);
}

void PlayerOverlay::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  // A click on the video takes the focus out of any panel, after which the arrow keys go to
  // handleKey() again.
  setFocus(Qt::MouseFocusReason);
  singleClick_.start();
}

void PlayerOverlay::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  singleClick_.stop();
  controls_->toggleFullscreen();
}

}  // namespace tavro::player
