// Real native half and real libmpv, offscreen: decoded frames reach the view.
#include "engine_test_support.h"
#include "reelkit/errors.h"
#include "reelkit_video/video_controller.h"
#include "reelkit_video/video_output_plugin.h"
#include "reelkit_video/video_view.h"
#include "testing/wait.h"

#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;
using testing::waitUntil;

bool near(QRgb pixel, int r, int g, int b) {
  return std::abs(qRed(pixel) - r) < 60 && std::abs(qGreen(pixel) - g) < 60 && std::abs(qBlue(pixel) - b) < 60;
}
bool isRed(QRgb p) { return near(p, 255, 0, 0); }
bool isBlue(QRgb p) { return near(p, 0, 0, 255); }
bool isBlack(QRgb p) { return near(p, 0, 0, 0) && qRed(p) < 20 && qBlue(p) < 20; }

// A player with its output and an 800x600 view, torn down in the proper order.
class Screen {
 public:
  explicit Screen(VideoFit fit = VideoFit::Contain, QSize size = QSize(800, 600))
      : controller(player), view(&controller, fit) {
    view.resize(size);
    view.show();
  }
  ~Screen() {
    try {
      waitFor(controller.disposeAndDetach(), 15s);
      waitFor(player.dispose(), 15s);
    } catch (const std::exception &e) {
      ADD_FAILURE() << "teardown: " << e.what();
    }
  }
  void play(testing::Clip clip) {
    waitFor(controller.platformController(), 10s);
    waitFor(player.open(Media(testing::clipPath(clip))), 10s);
    waitFor(player.play(), 10s);
  }
  QImage frame() { return view.grab().toImage(); }
  // Waits until the grabbed picture satisfies `check`.
  bool shows(const std::function<bool(const QImage &)> &check, std::chrono::milliseconds limit = 15s) {
    return waitUntil([&] { return check(frame()); }, limit);
  }

  Player player;
  VideoController controller;
  Video view;
};

class VideoOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::prepareEngine(); }
};

TEST_F(VideoOutputTest, FramesAreScaledByTheFitOverBlack) {
  Screen screen(VideoFit::Contain);
  waitFor(screen.controller.platformController(), 10s);
  const QImage blank = screen.frame();
  for (const QPoint p : {QPoint(200, 300), QPoint(600, 300), QPoint(400, 20)}) EXPECT_TRUE(isBlack(blank.pixel(p)));

  screen.play(testing::Clip::RedBlue720p);
  // Contain: 800x450 in the middle, bars above and below.
  EXPECT_TRUE(screen.shows([](const QImage &f) {
    return isRed(f.pixel(200, 300)) && isBlue(f.pixel(600, 300)) && isBlack(f.pixel(400, 20)) &&
           isBlack(f.pixel(400, 580));
  }));
  EXPECT_EQ(screen.view.textureRect(), QRect(0, 75, 800, 450));
  EXPECT_EQ(screen.controller.rect(), QRectF(0, 0, 1280, 720));

  // Cover and fill: no bars.
  for (VideoFit fit : {VideoFit::Cover, VideoFit::Fill}) {
    screen.view.setFit(fit);
    EXPECT_TRUE(screen.shows([](const QImage &f) {
      return isRed(f.pixel(200, 20)) && isBlue(f.pixel(600, 580)) && isRed(f.pixel(100, 580)) &&
             isBlue(f.pixel(700, 20));
    })) << static_cast<int>(fit);
  }
  waitFor(screen.controller.windows()->firstFrameRendered(), 5s);
}

TEST_F(VideoOutputTest, RotationTurnsTheOutputUpright) {
  {
    Screen screen;
    screen.play(testing::Clip::RedBlueRotated);
    // The output is sized from the file before the engine reports the picture.
    ASSERT_TRUE(waitUntil([&] {
      return screen.controller.rect() == QRectF(0, 0, 720, 1280) && screen.player.state().width.has_value();
    }, 15s)) << screen.player.state().width.value_or(-1) << "x" << screen.player.state().height.value_or(-1)
             << " rotate " << screen.player.state().videoParams.rotate.value_or(-1);
    EXPECT_EQ(screen.player.state().width, 720);
    EXPECT_EQ(screen.controller.rect(), QRectF(0, 0, 720, 1280));
    // Portrait in 800x600: bars at the sides, the two colours above each other.
    EXPECT_TRUE(screen.shows([](const QImage &f) {
      const QRgb top = f.pixel(400, 100);
      const QRgb bottom = f.pixel(400, 500);
      return isBlack(f.pixel(60, 300)) && isBlack(f.pixel(740, 300)) &&
             ((isRed(top) && isBlue(bottom)) || (isBlue(top) && isRed(bottom)));
    }));
  }
  {
    Screen screen;
    screen.play(testing::Clip::RedBlue720p);
    ASSERT_TRUE(waitUntil([&] { return screen.controller.rect().has_value() &&
                                       screen.controller.rect()->width() > 1; }, 15s));
    EXPECT_EQ(screen.controller.rect(), QRectF(0, 0, 1280, 720));
  }
}

// The engine holds its first frame until the output has rendered it (for at
// most 0.2 s) and only then reports the picture's size; an output that waited
// for that report before rendering made every start wait out the limit, and
// the clock running meanwhile dropped the next frame. The engine's own log
// tells whether it had to wait.
TEST_F(VideoOutputTest, TheFirstFrameIsRenderedWithoutTheEngineWaitingForIt) {
  for (const auto &[clip, size] : {std::pair{testing::Clip::RedBlue720p, QRectF(0, 0, 1280, 720)},
                                   std::pair{testing::Clip::RedBlueRotated, QRectF(0, 0, 720, 1280)}}) {
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("engine.log"));
    const QByteArray options = qgetenv("TAVRO_MPV_OPTIONS");
    qputenv("TAVRO_MPV_OPTIONS", options + ";msg-level=all=v;log-file=" + QFile::encodeName(logPath));
    auto screen = std::make_unique<Screen>();
    qputenv("TAVRO_MPV_OPTIONS", options);
    screen->play(clip);
    const QByteArray shown("first video frame after restart shown");
    QByteArray log;
    ASSERT_TRUE(waitUntil([&] {
      QFile file(logPath);
      log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      return log.contains(shown);
    }, 15s)) << size.width();
    EXPECT_FALSE(log.left(log.indexOf(shown)).contains("not being called or stuck")) << size.width();
    EXPECT_TRUE(waitUntil([&] { return screen->controller.rect() == size; }, 15s)) << size.width();
    screen.reset();
  }
}

// Each file is decoded with the threads its picture size needs, whatever the
// previous file was.
TEST_F(VideoOutputTest, DecoderThreadsFollowEachFilesPictureSize) {
  Screen screen;
  const QString few = QString::number(std::min(4, QThread::idealThreadCount() + 1));
  for (const auto &[clip, width, threads] : {std::tuple{testing::Clip::RedBlue720p, 1280, few},
                                             std::tuple{testing::Clip::Grey1440p, 2560, QStringLiteral("0")},
                                             std::tuple{testing::Clip::RedBlue720p, 1280, few}}) {
    screen.play(clip);
    ASSERT_TRUE(waitUntil([&] { return screen.player.state().width == width; }, 15s)) << width;
    EXPECT_EQ(waitFor(screen.player.platform()->getProperty(QStringLiteral("vd-lavc-threads"))), threads) << width;
  }
}

TEST_F(VideoOutputTest, SubtitlesAreDrawnOverThePicture) {
  Screen screen;
  auto errors = std::make_shared<QStringList>();
  screen.player.stream().error.listen([errors](const QString &e) { *errors << e; });
  screen.play(testing::Clip::WithSubtitles);
  // Off and on again: a track the engine picked by itself would not report its
  // text anew after the switch clears it.
  waitFor(screen.player.setSubtitleTrack(SubtitleTrack::noTrack()), 10s);
  waitFor(screen.player.setSubtitleTrack(SubtitleTrack{QStringLiteral("1"), {}, {}, false}), 10s);
  ASSERT_TRUE(waitUntil([&] { return screen.view.subtitleView()->text() == QStringLiteral("Hello subtitles"); }, 30s))
      << "sid " << waitFor(screen.player.platform()->getProperty(QStringLiteral("sid"))).toStdString() << " sub-text '"
      << waitFor(screen.player.platform()->getProperty(QStringLiteral("sub-text"))).toStdString() << "' state '"
      << screen.player.state().subtitle.join(u'|').toStdString() << "' pos "
      << waitFor(screen.player.platform()->getProperty(QStringLiteral("time-pos"))).toStdString() << " path "
      << waitFor(screen.player.platform()->getProperty(QStringLiteral("path"))).toStdString() << " idle "
      << waitFor(screen.player.platform()->getProperty(QStringLiteral("idle-active"))).toStdString() << " errors "
      << errors->join(u'|').toStdString();
  EXPECT_TRUE(screen.shows([](const QImage &f) {
    for (int y = 450; y < 600; ++y) {
      for (int x = 0; x < 800; ++x) {
        if (near(f.pixel(x, y), 255, 255, 255) && qRed(f.pixel(x, y)) > 230) return true;
      }
    }
    return false;
  }));
  EXPECT_NEAR(screen.view.subtitleView()->textScaleFactor(), std::sqrt(800.0 * 600 / (1920.0 * 1080)), 1e-9);
  screen.view.resize(960, 540);
  EXPECT_DOUBLE_EQ(screen.view.subtitleView()->textScaleFactor(), 0.5);
  screen.view.resize(3840, 2160);
  EXPECT_DOUBLE_EQ(screen.view.subtitleView()->textScaleFactor(), 1.0);
}

// A layer over the picture that repaints itself between frames, drawing nothing.
class BusyLayer : public QWidget {
 public:
  explicit BusyLayer(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    timer_.start(7);
  }

 protected:
  void paintEvent(QPaintEvent *) override {}

 private:
  QTimer timer_;
};

// What the window itself shows (its own buffer), not a fresh rendering of it.
QImage windowPixels(QWidget &window) {
  return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
}

// Due frames go straight into the window's buffer when the view owns whole rows
// of it; the view below a strip, a layer repainting between frames, and a
// picture narrower than the window (copied from the texture instead) all show
// the right pixels in the window itself.
TEST_F(VideoOutputTest, TheWindowShowsEachFrameWhetherRenderedInPlaceOrCopied) {
  struct Case {
    testing::Clip clip;
    bool inPlace;
  };
  // The offscreen window's buffer is RGB32, which the engine fills as it is;
  // X11's premultiplied one is always copied into.
  const bool rgb32Window = QGuiApplication::platformName() == QLatin1String("offscreen");
  for (const Case &c : {Case{testing::Clip::RedBlue720p, rgb32Window}, Case{testing::Clip::RedBlueRotated, false}}) {
    SCOPED_TRACE(c.clip == testing::Clip::RedBlue720p ? "full width" : "narrower than the window");
    QWidget window;
    window.resize(800, 640);
    auto *strip = new QWidget(&window);
    strip->setGeometry(0, 0, 800, 40);
    strip->setAutoFillBackground(true);
    QPalette green;
    green.setColor(QPalette::Window, Qt::green);
    strip->setPalette(green);
    Player player;
    VideoController controller(player);
    auto *view = new Video(&controller, VideoFit::Contain, nullptr, true, &window);
    view->setGeometry(0, 40, 800, 600);
    auto *layer = new BusyLayer(&window);
    layer->setGeometry(0, 440, 800, 100);
    window.show();
    waitFor(controller.platformController(), 10s);
    waitFor(player.open(Media(testing::clipPath(c.clip))), 10s);
    waitFor(player.play(), 10s);
    std::shared_ptr<VideoTexture> texture;
    ASSERT_TRUE(waitUntil([&] {
      if (!texture && controller.id()) texture = VideoTextureRegistry::find(*controller.id());
      return texture && texture->counters().painted > 20;
    }, 15s));
    const QImage shown = windowPixels(window);
    ASSERT_EQ(shown.size(), QSize(800, 640));
    EXPECT_TRUE(near(shown.pixel(400, 20), 0, 255, 0)) << "the strip above the view";
    if (c.inPlace) {
      const VideoTexture::Counters counters = texture->counters();
      EXPECT_GT(counters.inPlace, 0u);
      // The layer's repaints between frames copy the parts kept from the last
      // frame; they do not render whole frames again.
      EXPECT_LT(counters.redrawn, counters.inPlace / 2);
      // 800x450 in the middle of the view; the layer's rows too.
      for (const int y : {140, 300, 470, 530}) {
        EXPECT_TRUE(isRed(shown.pixel(200, y))) << y;
        EXPECT_TRUE(isBlue(shown.pixel(600, y))) << y;
      }
      EXPECT_TRUE(isBlack(shown.pixel(400, 80)));
      EXPECT_TRUE(isBlack(shown.pixel(400, 630)));
    } else if (c.clip == testing::Clip::RedBlue720p) {
      for (const int y : {140, 300, 470, 530}) {
        EXPECT_TRUE(isRed(shown.pixel(200, y))) << y;
        EXPECT_TRUE(isBlue(shown.pixel(600, y))) << y;
      }
    } else {
      EXPECT_EQ(texture->counters().inPlace, 0u);
      // Portrait: the colours above each other, bars at the sides.
      const QRgb top = shown.pixel(400, 200);
      const QRgb bottom = shown.pixel(400, 500);
      EXPECT_TRUE((isRed(top) && isBlue(bottom)) || (isBlue(top) && isRed(bottom)));
      EXPECT_TRUE(isBlack(shown.pixel(60, 300)));
      EXPECT_TRUE(isBlack(shown.pixel(740, 500)));
    }
    delete view;
    waitFor(controller.disposeAndDetach(), 15s);
    waitFor(player.dispose(), 15s);
  }
}

// A view that never paints (here: none at all) does not hold the engine back:
// the render thread renders the frames into the texture itself.
TEST_F(VideoOutputTest, FramesNobodyPaintsAreRenderedByTheRenderThread) {
  Player player;
  VideoController controller(player);
  waitFor(controller.platformController(), 10s);
  waitFor(player.open(Media(testing::clipPath(testing::Clip::RedBlue720p))), 10s);
  waitFor(player.play(), 10s);
  std::shared_ptr<VideoTexture> texture;
  EXPECT_TRUE(waitUntil([&] {
    if (!texture && controller.id()) texture = VideoTextureRegistry::find(*controller.id());
    return texture && texture->counters().rendered > 20;
  }, 15s));
  if (texture) {
    EXPECT_EQ(texture->counters().painted, 0u);
    EXPECT_EQ(texture->counters().inPlace, 0u);
  }
  waitFor(controller.disposeAndDetach(), 15s);
  waitFor(player.dispose(), 15s);
}

TEST_F(VideoOutputTest, PlayerWaitsForTheAcknowledgedCloseAndTheRenderThreadEnds) {
  Player player;
  VideoController controller(player);
  auto windows = waitFor(controller.platformController(), 10s);
  const qint64 handle = *windows->handle();
  ASSERT_TRUE(VideoOutputPlugin::instance()->hasOutput(handle));

  auto errors = std::make_shared<QStringList>();
  player.stream().error.listen([errors](const QString &e) { *errors << e; });
  VideoOutputPlugin::instance()->failSurfaceForTesting(handle);
  VideoOutputPlugin::instance()->failSurfaceForTesting(handle);
  ASSERT_TRUE(waitUntil([&] { return !errors->isEmpty(); }));
  testing::detail::spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(*errors, QStringList{"[native-surface-failure] render target lost"});

  try {
    waitFor(player.dispose(), 10s);
    ADD_FAILURE() << "disposed while attached";
  } catch (const UnsupportedError &e) {
    EXPECT_STREQ(e.what(), "Awaited native destruction requires an unattached native embedding");
  }
  waitFor(controller.disposeAndDetach(), 15s);
  EXPECT_FALSE(VideoOutputPlugin::instance()->hasOutput(handle));
  EXPECT_FALSE(controller.id().has_value());
  waitFor(player.dispose(), 15s);
  EXPECT_EQ(player.platform()->nativeHandle(), nullptr);
}

}  // namespace
}  // namespace tavro
