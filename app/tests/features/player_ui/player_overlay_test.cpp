/*
 * Shows the whole player overlay in a real window over a painted background and checks what a
 * person would see and be able to do. A test fills the host's state, calls open() to build the
 * window, and calls sync() after later changes so that the widgets take them over. Input is sent
 * as Qt events to the widgets, and its effect is read from the host's log, from the focus or from
 * grabbed pictures. Several tests compare pixels, because parts of the display are drawn from kept
 * pictures that could go stale while the widgets' values are right.
 */
#include "features/player_ui/player_overlay.h"

#include "features/player_ui/player_osd.h"
#include "features/player_ui/player_panels.h"
#include "features/player_ui/seek_bar.h"
#include "l10n/l10n.h"
#include "ui/focus/desktop_input_mode.h"
#include "qt_printers.h"
#include "recording_host.h"
#include "ui/focus/focus_group.h"
#include "testing/wait.h"
#include "ui/theme/theme.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QSlider>
#include <gtest/gtest.h>

namespace tavro::player {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;

// The player screen's stand-in: a dark "video" with the overlay over it.
class Screen : public QWidget {
 public:
  explicit Screen(RecordingHost &host, const char *language = "en") {
    // Made before the overlay, whose texts are to come out in this language.
    new LocalizationScope(this, AppLocale::parse(QString::fromLatin1(language)));
    overlay = new PlayerOverlay(host, this);
  }
  PlayerOverlay *overlay;

 protected:
  // There is no layout, so the overlay gets the size of the window here, also the first time.
  void resizeEvent(QResizeEvent *) override { overlay->setGeometry(rect()); }
  // No colour channel of the gradient goes above 120, so light pixels in a grab belong to the
  // overlay.
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(40, 70, 110));
    g.setColorAt(1, QColor(120, 60, 40));
    painter.fillRect(rect(), g);
  }
};

// Sends the event straight to the widget, whatever lies above it. The buttons argument is the
// state after the event: left held for a press, none for a release.
void mouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}
void mousePress(QWidget *widget, QPointF at) { mouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton); }
void mouseRelease(QWidget *widget, QPointF at) { mouse(widget, QEvent::MouseButtonRelease, at, Qt::NoButton); }

class PlayerOverlayTest : public ::testing::Test {
 protected:
  // Runs once, before any widget of the suite is built.
  static void SetUpTestSuite() { ui::buildTavroTheme(); }

  PlayerOverlayTest() {
    host.state = RecordingHost::controllable();
    host.state.title = "The Long Voyage";
    host.state.streamName = "1080p WEB · 2.1 GB";
    // The times appear in the display's clock: 1'234'000 ms is 20:34 and 5'400'000 ms is 1:30:00.
    host.state.durationMs = 5'400'000;
    host.state.positionMs = 1'234'000;
    host.state.bufferMs = 1'800'000;
    host.state.playing = true;
    host.state.tracks.audio.push_back({"1", QString("Main"), QString("eng")});
  }

  // Builds a new window on the same host and drops the one before it, so pointers to widgets of an
  // earlier window are no longer valid. State set before this call is in the first picture, while
  // later changes need sync(). The window is made active because a widget gets the keyboard focus
  // only in an active window.
  Screen &open(QSize size = QSize(1280, 720), const char *language = "en") {
    screen = std::make_unique<Screen>(host, language);
    screen->resize(size);
    screen->show();
    QApplication::setActiveWindow(screen.get());
    screen->overlay->setFocus();
    QApplication::processEvents();
    return *screen;
  }
  PlayerOverlay &overlay() { return *screen->overlay; }
  void sync() {
    overlay().sync();
    QApplication::processEvents();
  }

  // A key press delivered the way Qt delivers it: to the focused widget.
  void key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Without a focused widget the key goes to the window. The release goes to the same target,
    // even if the press moved the focus.
    QWidget *target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : screen.get();
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers);
    QApplication::sendEvent(target, &release);
    QApplication::processEvents();
  }

  // What a person sees of a layer: shown, wholly inside the window, and drawn
  // (light text or icons over the dark picture, whose gradient stays below 128).
  void expectShown(QWidget *layer, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_NE(layer, nullptr);
    // Measured anew at each try, since the layer may still be moving or getting its size.
    const auto area = [&] { return QRect(layer->mapTo(screen.get(), QPoint(0, 0)), layer->size()); };
    EXPECT_TRUE(::tavro::testing::waitUntil(
        [&] { return layer->isVisible() && !area().isEmpty() && screen->rect().contains(area()); }, 5s))
        << "at " << area().x() << "," << area().y() << " " << area().width() << "x" << area().height();
    // Grabs the window and not the layer, so anything that covers the layer would count as well.
    const QImage shot = screen->grab(area()).toImage();
    int light = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        // 200 in all three channels is far above the background's highest value of 120, so only
        // light text and icons are counted.
        if (qRed(p) >= 200 && qGreen(p) >= 200 && qBlue(p) >= 200) ++light;
      }
    }
    EXPECT_GE(light, 20) << "nothing readable drawn";
  }

  void saveScreenshot(const QString &name) {
    QApplication::processEvents();
    QDir().mkpath(TAVRO_SCREENSHOT_DIR);
    screen->grab().save(QString(TAVRO_SCREENSHOT_DIR) + "/" + name + ".png");
  }

  RecordingHost host;
  std::unique_ptr<Screen> screen;
};

TEST_F(PlayerOverlayTest, PanelsSitAtTheLowerRightOfTheWindow) {
  // The height in each expected rectangle is not compared. In the window 360 wide the panel
  // shrinks to 360 - 2 * 16 = 328.
  const struct {
    QSize window;
    QRect expected;  // x from the right, y from the bottom, width
  } cases[] = {
      {{1280, 560}, {16, 72, 340, 0}},
      {{360, 640}, {16, 72, 328, 0}},
      {{1600, 900}, {28, 120, 340, 0}},
  };
  for (const auto &c : cases) {
    open(c.window);
    overlay().controls().openPanel("speed");
    QApplication::processEvents();
    const QRect panel = overlay().trackPanel()->geometry();
    // QRect::right() is the last pixel inside, hence the extra 1: a right edge at 1263 in a window
    // of 1280 leaves 16. The same goes for bottom().
    EXPECT_EQ(c.window.width() - panel.right() - 1, c.expected.x()) << c.window.width();
    EXPECT_EQ(c.window.height() - panel.bottom() - 1, c.expected.y()) << c.window.width();
    EXPECT_EQ(panel.width(), c.expected.width()) << c.window.width();
  }
}

TEST_F(PlayerOverlayTest, ThePanelButtonClosesItsPanelAndFocusReturnsToTheOpener) {
  open();
  OsdButton *speed = overlay().osd()->button("speed");
  speed->setFocus();
  speed->activate();
  QApplication::processEvents();
  EXPECT_TRUE(overlay().trackPanel()->isVisible());
  EXPECT_TRUE(overlay().trackPanel()->group()->isAncestorOf(QApplication::focusWidget()))
      << "focus moves into the open panel";
  // One entry for each speed from 0.5x to 3.0x.
  EXPECT_EQ(overlay().trackPanel()->shownLabels().size(), 9);

  // The second press of the same button closes the panel. The focus is waited for because it need
  // not move within the call.
  speed->activate();
  ::tavro::testing::waitUntil([&] { return QApplication::focusWidget() == speed; });
  EXPECT_FALSE(overlay().trackPanel()->isVisible());

  // When the opener is gone, focus lands on play/pause.
  OsdButton *tuning = overlay().osd()->button("tuning");
  tuning->setFocus();
  tuning->activate();
  QApplication::processEvents();
  EXPECT_TRUE(overlay().tuningPanel()->isVisible());
  // Hidden while its panel is open, so the focus has no opener to return to.
  tuning->hide();
  overlay().tuningPanel()->closeButton()->activate();
  ::tavro::testing::waitUntil([&] { return QApplication::focusWidget() == overlay().osd()->playPause(); });
}

TEST_F(PlayerOverlayTest, ArrowsSeekOverTheDisplayButMoveThroughAnOpenPanel) {
  open();
  // With the focus on a button an arrow could also move to the next button; here the seek has to
  // win.
  overlay().osd()->playPause()->setFocus();
  key(Qt::Key_Right);
  key(Qt::Key_Up);
  EXPECT_EQ(host.log, (QStringList{"seekBy 10", "volumeBy 5"}));
  EXPECT_EQ(QApplication::focusWidget(), overlay().osd()->playPause()) << "the arrow did not move focus";

  host.state.rate = 1.0;
  overlay().controls().openPanel("speed");
  QApplication::processEvents();
  // Rows follow the order of the speeds: index 2 is 1.0x and index 3 is 1.25x.
  QList<PanelRowWidget *> rows = overlay().trackPanel()->rowWidgets();
  ASSERT_EQ(QApplication::focusWidget(), rows[2]) << "focus starts on the selected rate";
  host.clear();
  key(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), rows[3]);
  // An empty log shows that the arrow was used for the focus alone and changed no volume.
  EXPECT_EQ(host.log, QStringList{});
  key(Qt::Key_Return);
  EXPECT_EQ(host.log, (QStringList{"setRate 1.25", "store player.speed=1.25"}));
  EXPECT_FALSE(overlay().controls().panel());
}

TEST_F(PlayerOverlayTest, KeysOfTheMapReachTheControlsFromTheRoot) {
  open();
  // The focus sits on the overlay itself, so no button can handle the keys first.
  overlay().setFocus();
  key(Qt::Key_Question, Qt::ShiftModifier);
  EXPECT_TRUE(overlay().shortcuts()->isVisible());
  EXPECT_EQ(overlay().shortcuts()->rows().size(), 14);
  key(Qt::Key_Escape);
  EXPECT_FALSE(overlay().shortcuts()->isVisible());
  key(Qt::Key_D);
  EXPECT_TRUE(overlay().statsBox()->isVisible());
  key(Qt::Key_D);
  EXPECT_FALSE(overlay().statsBox()->isVisible());
  host.clear();
  // A held key repeats its action.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_L, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(&overlay(), &repeat);
  QApplication::sendEvent(&overlay(), &repeat);
  EXPECT_EQ(host.log, (QStringList{"seekBy 30", "seekBy 30"}));
}

TEST_F(PlayerOverlayTest, ControlRowFollowsTheTitle) {
  open();
  PlayerOsd *osd = overlay().osd();
  // isVisibleTo asks whether the button would show if the display did, so the result does not
  // depend on the display being faded in or hidden.
  EXPECT_FALSE(osd->button("audio")->isVisibleTo(osd)) << "one audio track: no audio button";
  EXPECT_FALSE(osd->button("chapters")->isVisibleTo(osd));
  EXPECT_FALSE(osd->button("next")->isVisibleTo(osd));
  EXPECT_EQ(osd->clock()->text(), "20:34  /  1:30:00");
  EXPECT_EQ(osd->button("speed")->text(), "1.0x");
  EXPECT_EQ(osd->playPause()->glyph(), glyph::pause);

  host.state.tracks.audio.push_back({"2", QString("Commentary"), QString("eng")});
  host.state.chapters = {{0, "Start"}};
  host.state.hasNextEpisode = true;
  host.state.rate = 1.25;
  // Volume zero alone is enough for the muted icon.
  host.state.volume = 0;
  host.state.playing = false;
  sync();
  EXPECT_TRUE(osd->button("audio")->isVisibleTo(osd));
  EXPECT_TRUE(osd->button("chapters")->isVisibleTo(osd)) << "one chapter still has its button";
  EXPECT_TRUE(osd->seekBar()->marks().isEmpty()) << "but no marks";
  EXPECT_TRUE(osd->button("next")->isVisibleTo(osd));
  EXPECT_EQ(osd->button("speed")->text(), "1.25x");
  EXPECT_EQ(osd->button("mute")->glyph(), glyph::volumeOff);
  EXPECT_EQ(osd->playPause()->glyph(), glyph::play);

  host.state.chapters = {{0, "Start"}, {2700, "Half"}, {6000, "After"}};
  // With an unknown duration the bar gets a maximum of 1 and not 0, and the position of 1'234'000
  // is cut down to it. There is nothing to place chapter marks against, so none are drawn.
  host.state.durationMs = 0;
  sync();
  EXPECT_EQ(osd->seekBar()->maximum(), 1);
  EXPECT_EQ(osd->seekBar()->value(), 1) << "the position is clamped to the maximum";
  EXPECT_TRUE(osd->seekBar()->marks().isEmpty());
  host.state.durationMs = 5'400'000;
  sync();
  // Only the chapter at 2700 s gets a mark, at 2700 / 5400 = 0.5. The one at the start has none,
  // and the one at 6000 s lies past the end.
  EXPECT_EQ(osd->seekBar()->marks(), QList<double>{0.5});
}

// The bar is drawn from pictures kept per size: each new position must still
// show the played part in the accent, the buffered part lighter than the bare
// track, and the thumb at the played edge.
TEST_F(PlayerOverlayTest, TheSeekBarShowsPlayedBufferedAndBarePartsAtEachPosition) {
  open();
  SeekBar *bar = overlay().osd()->seekBar();
  const int row = bar->height() / 2;
  // Turns a fraction of the duration into a pixel through the bar's own xOf, so the test need not
  // know the bar's margins.
  const auto alphaAt = [&](const QImage &image, double fraction) {
    return qAlpha(image.pixel(qRound(bar->xOf(fraction)), row));
  };
  const struct {
    qint64 position;
    qint64 buffer;
  } cases[] = {{1'800'000, 2'700'000}, {3'600'000, 4'500'000}, {900'000, 900'000}};
  for (const auto &c : cases) {
    host.state.positionMs = c.position;
    host.state.bufferMs = c.buffer;
    sync();
    // The bar alone, over nothing.
    QImage drawn(bar->size(), QImage::Format_ARGB32_Premultiplied);
    // On a transparent ground the alpha of a pixel is that of the bar itself, which tells the
    // bare, buffered and played parts apart.
    drawn.fill(Qt::transparent);
    bar->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    const double played = double(c.position) / 5'400'000;
    const double buffered = double(c.buffer) / 5'400'000;
    // Beside the thumb, inside the played part.
    const QRgb inPlayed = image.pixel(qRound(bar->xOf(played / 2)), row);
    EXPECT_EQ(qAlpha(inPlayed), 255) << c.position;
    // White has equal red and blue, so the gap of 100 rules it out.
    EXPECT_GT(qRed(inPlayed), qBlue(inPlayed) + 100) << "accent, not white, at " << c.position;
    EXPECT_EQ(image.pixel(qRound(bar->xOf(played)), row), inPlayed) << "the thumb sits at the played edge";
    // Halfway between the further of the two edges and the end: with 1/3 played and 1/2 buffered
    // that is 0.75.
    const int bare = alphaAt(image, (std::max(played, buffered) + 1) / 2);
    EXPECT_GT(bare, 20) << c.position;
    EXPECT_LT(bare, 100) << c.position;
    // Skips the last case, where both edges are the same and there is no buffered stretch to look
    // at. In the others the gap is 1/6.
    if (buffered > played + 0.1) {
      // Moved 0.02 to the right of the middle, a little further from the thumb.
      const int inBuffered = alphaAt(image, (played + buffered) / 2 + 0.02);
      EXPECT_GT(inBuffered, bare + 20) << "buffered is lighter at " << c.position;
      EXPECT_LT(inBuffered, 200) << "and not yet played at " << c.position;
    }
  }
}

TEST_F(PlayerOverlayTest, TheDisplayStaysWhileItIsInUse) {
  open();
  PlayerOsd *osd = overlay().osd();
  EXPECT_FALSE(overlay().holdsOsd());
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(osd->back(), &enter);
  EXPECT_TRUE(overlay().holdsOsd());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(osd->back(), &leave);
  EXPECT_FALSE(overlay().holdsOsd());

  // Scrubbing shows the dragged value and seeks once at the end.
  SeekBar *bar = osd->seekBar();
  // The press lands at half of the bar and the drag goes on to three quarters.
  const QPoint middle(bar->width() / 2, bar->height() / 2);
  mousePress(bar, middle);
  EXPECT_TRUE(overlay().holdsOsd());
  QMouseEvent move(QEvent::MouseMove, QPointF(bar->width() * 0.75, middle.y()), bar->mapToGlobal(QPointF(0, 0)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  // A sync in the middle of a drag must not pull the bar back to the playing position of
  // 1'234'000.
  sync();
  // Three quarters of 5'400'000 is 4'050'000. The lower limit leaves room for the margins at the
  // ends of the bar.
  EXPECT_GT(bar->value(), 3'900'000);
  EXPECT_EQ(host.log, QStringList{});
  mouseRelease(bar, QPointF(bar->width() * 0.75, middle.y()));
  // One seek for the whole drag: nothing is sent for the press or the move.
  ASSERT_EQ(host.log.size(), 1);
  EXPECT_TRUE(host.log[0].startsWith("seekTo 40"));
  EXPECT_FALSE(overlay().holdsOsd());

  overlay().controls().openTuning();
  EXPECT_TRUE(overlay().holdsOsd());
  overlay().controls().openTuning();
  host.state.upNextVisible = true;
  EXPECT_TRUE(overlay().holdsOsd());
}

TEST_F(PlayerOverlayTest, SubtitleDelayBeyondTheSliderShowsItsValue) {
  // Set before open(), as a delay changed by keys can go further than the slider does.
  host.state.tuning.subDelay = 12.3;
  open();
  overlay().controls().openTuning();
  QApplication::processEvents();
  TuningPanel *panel = overlay().tuningPanel();
  // The slider stops at its end while the text gives the real 12.3 s. Setting the slider must not
  // write its clipped value back to the state.
  EXPECT_EQ(panel->subDelay()->value(), panel->subDelay()->maximum());
  EXPECT_EQ(panel->valueText(1), "12.3 s");
  EXPECT_EQ(panel->valueText(0), "100%");
  EXPECT_EQ(panel->valueText(2), "0 ms");
  EXPECT_EQ(host.log, QStringList{"stopOsdHideTimer"}) << "showing the values writes nothing";

  // The remote's arrows adjust a focused slider.
  panel->subScale()->setFocus();
  host.clear();
  key(Qt::Key_Right);
  // One arrow press is a step of 0.01. value(0) gives an empty text for an empty log, so the check
  // would fail and not crash.
  EXPECT_EQ(host.log.value(0), "setMpv sub-scale 1.01");
  EXPECT_EQ(panel->valueText(0), "101%");
}

// The tuning panel's sliders and value texts keep their pictures between
// frames: a new value, or the focus moving, shows at once all the same.
TEST_F(PlayerOverlayTest, TuningSlidersAndValuesRepaintWhenTheyChange) {
  open();
  overlay().controls().openTuning();
  QApplication::processEvents();
  TuningPanel *panel = overlay().tuningPanel();
  QSlider *slider = panel->subScale();
  const auto shot = [&](QRect area) {
    QApplication::processEvents();
    return screen->grab(area).toImage();
  };
  const QRect sliderArea(slider->mapTo(screen.get(), QPoint(0, 0)), slider->size());
  // The name and value line right above the slider.
  const QRect valueArea = sliderArea.translated(0, -30).adjusted(0, 0, 0, 30 - sliderArea.height());
  // The focus is set before the first picture, so the next difference can only come from the value
  // and not from the focus look.
  slider->setFocus();
  const QImage focused = shot(sliderArea);
  const QImage valueBefore = shot(valueArea);
  // Twenty steps of 0.01 take the scale from 1.00 to 1.20.
  for (int i = 0; i < 20; ++i) key(Qt::Key_Right);
  ASSERT_EQ(panel->valueText(0), "120%");
  const QImage moved = shot(sliderArea);
  EXPECT_NE(moved, focused) << "the handle did not move";
  EXPECT_NE(shot(valueArea), valueBefore) << "the value text stayed";
  panel->subDelay()->setFocus();
  EXPECT_NE(shot(sliderArea), moved) << "the focus look stayed";
}

// Counts the paint events that reach the given widgets.
class PaintCounter : public QObject {
 public:
  // A filter on the application sees the events of all widgets before they are delivered, so the
  // widgets need no change. The list is used only to compare pointers.
  explicit PaintCounter(QList<QWidget *> widgets) : widgets_(std::move(widgets)) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint && widgets_.contains(watched)) ++count;
    // Lets the event go on, so counting does not stop the painting.
    return false;
  }

 private:
  QList<QWidget *> widgets_;
};

// The largest difference of one colour channel between two pictures.
int channelDifference(const QImage &a, const QImage &b) {
  // One more than the largest possible difference of 255, so pictures of unequal size fail any
  // limit.
  if (a.size() != b.size()) return 256;
  // Both are brought to 32 bits per pixel, which is what lets a scan line be read as QRgb below.
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  int most = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
    const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      most = std::max({most, std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                       std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
  }
  return most;
}

// Every video frame repaints what lies over it: the display's buttons and the
// tuning panel stand still as kept pictures, which such a repaint draws
// without painting those widgets, and which look as the widgets do.
TEST_F(PlayerOverlayTest, StillPartsOfTheDisplayAndPanelRepaintAsKeptPictures) {
  // The longer or different texts of each language change the pictures that are kept, so the
  // comparison is made for each.
  for (const char *language : {"en", "de", "ja"}) {
    SCOPED_TRACE(language);
    open(QSize(1280, 720), language);
    overlay().controls().openTuning();
    sync();
    PlayerOsd *osd = overlay().osd();
    TuningPanel *panel = overlay().tuningPanel();
    // Takes in the nested children of the panel too, so a single label that paints itself would be
    // counted.
    QList<QWidget *> still = panel->findChildren<QWidget *>();
    still << osd->back() << osd->playPause() << osd->button("mute") << osd->button("tuning");
    PaintCounter paints(still);
    const auto kept = [&] { return osd->keptParts()->kept() && panel->keptParts()->kept(); };
    const auto repaint = [&] {
      paints.count = 0;
      // repaint() paints before it returns, so the count is complete on the next line.
      screen->repaint();
      return paints.count;
    };

    // Drops the kept pictures, so the next frames are painted by the widgets themselves and can
    // serve as the reference.
    osd->keptParts()->touch();
    panel->keptParts()->touch();
    ASSERT_FALSE(kept());
    EXPECT_GT(repaint(), 10) << "live, the widgets paint themselves";
    const QImage live = screen->grab().toImage();
    // The parts are not kept at once after a touch, so the test waits until both are.
    ASSERT_TRUE(::tavro::testing::waitUntil(kept, 10s));
    // The first repaint may draw the parts into the display's bars once.
    repaint();
    EXPECT_EQ(repaint(), 0);
    // A difference of up to 2 out of 255 is allowed for rounding when a picture is drawn over
    // another.
    EXPECT_LE(channelDifference(screen->grab().toImage(), live), 2);
    EXPECT_EQ(paints.count, 0) << "grabbing draws the pictures too";
    saveScreenshot("player-tuning-kept-" + QString::fromLatin1(language));
  }
}

// A kept part that changes shows the change at once, and is kept anew with
// its new look: a key on the focused slider, a new glyph set by the display,
// the focus ring that comes with the keyboard, a value set from outside.
TEST_F(PlayerOverlayTest, AKeptPartShowsAChangeAtOnceAndIsKeptAnewWithIt) {
  open();
  overlay().controls().openTuning();
  sync();
  PlayerOsd *osd = overlay().osd();
  TuningPanel *panel = overlay().tuningPanel();
  // One object shared by the whole program, so the test sets it back to Pointer at the end.
  auto &mode = ui::DesktopInputMode::instance();
  const auto area = [&](QWidget *w) { return QRect(w->mapTo(screen.get(), QPoint(0, 0)), w->size()); };
  // A slider with its value line above it.
  const auto sliderArea = [&](QWidget *slider) { return area(slider).adjusted(0, -34, 0, 0); };
  // Each case names the widget that has the focus beforehand, the part of the window to watch and
  // the change to make. The areas are measured once here, so the layout has to stay as it is while
  // the cases run.
  const struct {
    const char *what;
    QWidget *focus;
    QRect area;
    std::function<void()> change;
  } cases[] = {
      {"a key on the focused slider", panel->subScale(), sliderArea(panel->subScale()), [&] { key(Qt::Key_Right); }},
      {"the play glyph", panel->subScale(), area(osd->playPause()),
       [&] {
         host.state.playing = !host.state.playing;
         sync();
       }},
      {"the focus ring in keyboard mode", panel->backgroundSwitch(), area(panel->backgroundSwitch()),
       [&] { mode.setMode(ui::DesktopInputMode::Mode::Keyboard); }},
      {"a subtitle delay set from outside", panel->subScale(), sliderArea(panel->subDelay()),
       [&] {
         host.state.tuning.subDelay = 2.5;
         sync();
       }},
  };
  const auto shot = [&](const QRect &r) {
    QApplication::processEvents();
    return screen->grab(r).toImage();
  };
  const auto kept = [&] { return osd->keptParts()->kept() && panel->keptParts()->kept(); };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A key switches to keyboard mode.
    mode.setMode(ui::DesktopInputMode::Mode::Pointer);
    c.focus->setFocus();
    ASSERT_TRUE(::tavro::testing::waitUntil(kept, 10s));
    // Taken while both parts are kept, so the change has to get past a kept picture to be seen.
    const QImage before = shot(c.area);
    c.change();
    // The limit of 40 is far above the 2 allowed for equal pictures, so rounding cannot pass for a
    // change.
    ASSERT_TRUE(::tavro::testing::waitUntil([&] { return channelDifference(shot(c.area), before) > 40; }, 5s))
        << "the change did not show";
    // Checked right after the change is seen: the widgets must show it live, before a new picture
    // exists.
    EXPECT_FALSE(kept()) << "it showed only once kept anew";
    ASSERT_TRUE(::tavro::testing::waitUntil(kept, 10s));
    const QImage keptLook = shot(c.area);
    // Goes back to live painting with the same state, so that the new kept picture can be held
    // against the widgets' own look.
    osd->keptParts()->touch();
    panel->keptParts()->touch();
    EXPECT_LE(channelDifference(keptLook, shot(c.area)), 2) << "kept with another look than the widgets'";
  }
  mode.setMode(ui::DesktopInputMode::Mode::Pointer);
}

TEST_F(PlayerOverlayTest, ErrorBanner) {
  host.state.streamUrl = "https://cdn.example/v.mkv";
  open();
  host.state.errorText = "Stream ended unexpectedly";
  sync();
  ErrorBanner *banner = overlay().errorBanner();
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->heading(), "Playback failed");
  QStringList names;
  for (ui::TvControl *b : banner->buttons()) names << b->objectName();
  EXPECT_EQ(names, (QStringList{"error-copy", "error-back", "error-retry"}));
  // The banner takes the focus by itself, so a remote can act on it without moving first.
  EXPECT_EQ(QApplication::focusWidget(), banner->mainButton());
  // Copying goes to the clipboard and leaves no entry in the log, which is why the log below
  // begins with "exit".
  banner->buttons()[0]->activate();
  EXPECT_EQ(host.clipboard, "https://cdn.example/v.mkv");
  banner->buttons()[1]->activate();
  banner->buttons()[2]->activate();
  EXPECT_EQ(host.log, (QStringList{"exit", "retry"}));

  // While a new attempt loads, the main button cannot start another one. The error text is still
  // set, so the banner stays.
  host.state.inTransition = true;
  sync();
  EXPECT_FALSE(banner->mainButton()->isEnabled());

  host.state.inTransition = false;
  host.state.nextNeedsChoice = true;
  host.state.errorText = "No matching release for the next episode. Choose a source to continue.";
  sync();
  EXPECT_EQ(banner->heading(), "Next episode");
  names.clear();
  for (ui::TvControl *b : banner->buttons()) names << b->objectName();
  // The button named "error-retry" keeps its name but now leads to the choice of a source. The
  // plain retry moves to the second button.
  EXPECT_EQ(names, (QStringList{"error-second-retry", "error-retry"}));
  host.clear();
  banner->buttons()[0]->activate();
  banner->buttons()[1]->activate();
  EXPECT_EQ(host.log, (QStringList{"retry", "chooseNextSource"}));
}

TEST_F(PlayerOverlayTest, BufferingRingAndSwarmLineAndResumeChip) {
  host.state.buffering = true;
  host.state.torrent = true;
  // The rate is rounded to one decimal, 3.456 to 3.5.
  host.state.swarmStatus = json::Json::parse(R"({"peers":12,"downloadMbps":3.456})");
  // The label drops the fraction, 754 s being 12:34, while the seek below uses the full 754.9 s.
  host.state.resumeOffer = 754.9;
  open();
  EXPECT_TRUE(overlay().buffering()->isVisible());
  EXPECT_EQ(overlay().buffering()->swarmLine(), "12 peers · 3.5 MB/s");
  EXPECT_EQ(overlay().resumeChip()->text(), "Resume at 12:34");
  const QRect chip = overlay().resumeChip()->geometry();
  EXPECT_EQ(overlay().height() - chip.bottom() - 1, 130);
  // Press and release together make the click. It seeks first and then takes the offer away.
  mousePress(overlay().resumeChip(), QPointF(5, 5));
  mouseRelease(overlay().resumeChip(), QPointF(5, 5));
  EXPECT_EQ(host.log, (QStringList{"seekTo 754900", "clearResumeOffer"}));

  // The swarm status is still there, but without a torrent its line must be empty.
  host.state.torrent = false;
  sync();
  EXPECT_EQ(overlay().buffering()->swarmLine(), "");
}

TEST_F(PlayerOverlayTest, BeforeTheBackendIsReadyOnlyTheBannerShows) {
  // Without a backend there is nothing to control, yet the error still has to be readable.
  host.state.backendReady = false;
  host.state.errorText = "Source has no playable URL";
  open();
  EXPECT_TRUE(overlay().errorBanner()->isVisible());
  EXPECT_FALSE(overlay().osd()->isVisible());
  EXPECT_FALSE(overlay().buffering()->isVisible());
}

// Pictures for people, in three languages for text fit.
// Each layer in en, de and ja as a person sees it; the shots are kept for people.
TEST_F(PlayerOverlayTest, LayersShowReadablyInsideTheWindow) {
  host.state.tracks.audio.push_back({"2", QString("Commentary"), QString("eng")});
  host.state.chapters = {{0, "Cold open"}, {900, "Titles"}, {2700, "The storm"}, {4800, "Credits"}};
  host.state.hasNextEpisode = true;
  host.state.swarmStatus = json::Json::parse(R"({"contiguousBufferBytes":52428800,"playback":{"phase":"steady"}})");
  host.engineValues = {{"video-codec", "h264"}, {"video-params/w", "1920"}, {"video-params/h", "1080"},
                       {"video-bitrate", "8000000"}, {"estimated-vf-fps", "23.976"}};
  host.state.tracks.subtitle.push_back({"3", std::nullopt, QString("en")});
  host.state.subLangKeys = {"en"};
  SubtitleGroup group{"OpenSubtitles", {}};
  for (int i = 0; i < 4; ++i) group.subtitles.append({QString("https://s/en%1").arg(i), QString("eng")});
  host.state.addonSubtitles = {group};
  for (const char *language : {"en", "de", "ja"}) {
    open(QSize(1280, 720), language);
    const QString suffix = QString::fromLatin1(language);
    expectShown(overlay().osd(), "display");
    saveScreenshot("player-osd-" + suffix);
    overlay().controls().openPanel("subtitles");
    expectShown(overlay().trackPanel(), "subtitles panel");
    saveScreenshot("player-subtitles-" + suffix);
    // Also closes the subtitles panel, since one panel is open at a time. The second call below
    // closes the tuning panel again.
    overlay().controls().openTuning();
    expectShown(overlay().tuningPanel(), "tuning panel");
    saveScreenshot("player-tuning-" + suffix);
    overlay().controls().openTuning();
    overlay().controls().toggleStats();
    overlay().controls().toggleShortcuts();
    // The values arrive some time after the box opens, so it could be empty in the picture without
    // this wait.
    ASSERT_TRUE(::tavro::testing::waitUntil([&] { return !overlay().controls().stats().isEmpty(); }));
    sync();
    expectShown(overlay().shortcuts(), "shortcuts");
    expectShown(overlay().statsBox(), "statistics");
    saveScreenshot("player-shortcuts-stats-" + suffix);
    overlay().controls().toggleShortcuts();
    overlay().controls().toggleStats();
    // A long text, to show that the banner stays inside the window when the message takes more
    // room.
    host.state.errorText = "The stream stopped answering (HTTP 503). The add-on may be overloaded; try another source.";
    sync();
    expectShown(overlay().errorBanner(), "error banner");
    saveScreenshot("player-error-" + suffix);
    // The host outlives the window, so the banner would otherwise lie over the first picture in
    // the next language.
    host.state.errorText.clear();
  }
}

}  // namespace
}  // namespace tavro::player
