// The hero banner and the small shared elements: glass panels, entrance
// reveals, shimmering placeholders, expandable text and the loading row.
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "async/microtask.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/artwork/artwork_decoder.h"
#include "ui/scroll/scroll_view.h"
#include "ui/widgets/entrance_reveal.h"
#include "ui/widgets/expandable_text.h"
#include "ui/widgets/glass_panel.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"

#include <cmath>

using namespace tavro;
using namespace tavro::ui;
using tavro::testing::HttpFixtureServer;
using tavro::testing::HttpReply;
using tavro::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Checks the hero banner and the small elements by building real widgets, showing them and then
// reading their state or the pixels they paint. Helpers make flat images, checkerboards and a
// library with canned answers, so expected colours and labels can be worked out in the test. The
// fixture supplies a window with a layout and resets the process-wide switches that tests change.
// Work that runs on timers, workers or the network is awaited with waitUntil or given a fixed time
// to pass.
void spin(std::chrono::milliseconds ms) { tavro::testing::detail::spinUntil([] { return false; }, ms); }

// JPEG is lossy, so a decoded pixel may differ slightly from the colour given here. Tests on these
// images compare with wide margins.
std::string jpeg(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes.toStdString();
}

void useTestArtworkFolder() {
  static QTemporaryDir dir;
  // The static initialiser runs once per process, so later calls leave the cache folder as it is.
  // The directory is static too and stays until the process ends.
  static const bool set = [] {
    setArtworkCacheFolder(dir.filePath("artwork"));
    return true;
  }();
  (void)set;
}

// One fixed format lets two grabs be compared with == and read pixel by pixel. The tests use
// widget coordinates as pixel coordinates, which holds at a device pixel ratio of 1.
QImage grab(QWidget *widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Source-over of `top` on an opaque `under`.
QRgb over(QRgb top, QRgb under) {
  // For 0xFA0E1220 on 0xFFC86432 the weight is 250/255, so red becomes 14 * 0.98 + 200 * 0.02,
  // about 18, and the whole colour is (18, 20, 32). The result is opaque.
  const double a = qAlpha(top) / 255.0;
  auto mix = [a](int t, int u) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
}

// Each channel must be within the tolerance by itself, so errors do not cancel out. Alpha is not
// compared.
bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Grey-level variance of the pixels of `image` inside `box`.
double variance(const QImage &image, const QRect &box) {
  // Uses the mean of the squares minus the square of the mean. Half black and half white gives
  // 255² / 2 - 127.5², about 16256; a flat area gives 0. The box must not be empty, as n is the
  // divisor, and must lie inside the image.
  double sum = 0, squares = 0;
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const double g = qGray(image.pixel(x, y));
      sum += g;
      squares += g * g;
      ++n;
    }
  }
  const double mean = sum / n;
  return squares / n - mean * mean;
}

// A widget of one solid colour.
class Solid : public QWidget {
 public:
  explicit Solid(QRgb colour, QWidget *parent = nullptr) : QWidget(parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), argb(colour_)); }

 private:
  QRgb colour_;
};

// Black and white squares of 4 px.
void paintChecker(QPainter &painter, const QRect &box) {
  // Starting at a multiple of 4 ties the pattern to the origin and not to the box: a top of 10
  // starts at 8. A partial repaint therefore continues the squares already on screen.
  for (int y = box.top() - box.top() % 4; y < box.bottom() + 4; y += 4) {
    for (int x = box.left() - box.left() % 4; x < box.right() + 4; x += 4) {
      // The parity of column plus row picks the colour: the square at (0, 0) is black, the one at
      // (4, 0) white.
      painter.fillRect(x, y, 4, 4, ((x / 4 + y / 4) % 2) ? Qt::white : Qt::black);
    }
  }
}

// Q_OBJECT gives the class its own meta-object, so findChild can look it up by type. It is also
// the reason for the moc include at the end.
class Checker : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *event) override {
    QPainter painter(this);
    paintChecker(painter, event->rect());
  }
};

// A backdrop source painting a checkerboard; counts how often it is asked.
class CheckerSource : public QWidget, public BackdropSource {
 public:
  using QWidget::QWidget;
  // Maps `region` of this widget onto `target`. The transforms apply to a point in reverse order:
  // the region's corner moves to the origin, is scaled, and then moves to the target's corner. The
  // region must have a width and a height, as both are divisors. save and restore hand the painter
  // back unchanged.
  bool paintBackdrop(QPainter &painter, const QRectF &target, const QRect &region) override {
    ++asked;
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / region.width(), target.height() / region.height());
    painter.translate(-region.topLeft());
    paintChecker(painter, region);
    painter.restore();
    return true;
  }
  quint64 backdropStamp() const override { return stamp; }
  // A test raises this by hand to say that the pixels are new.
  quint64 stamp = 1;
  int asked = 0;

 protected:
  void paintEvent(QPaintEvent *event) override {
    QPainter painter(this);
    paintChecker(painter, event->rect());
  }
};

// Without a name the field stays empty, which is how the tests reach the case where the id serves
// as the title.
MetaPreview previewOf(QString id, std::optional<QString> name = std::nullopt) {
  MetaPreview preview;
  preview.id = std::move(id);
  preview.name = std::move(name);
  return preview;
}

// A library backend without storage: every call returns a future that is already complete. The
// summaries are captured by value, so the caller's table may go away.
LibraryOps summaryOps(QHash<QString, WatchSummary> summaries) {
  LibraryOps ops;
  ops.continueWatching = [](qint64) { return Future<QList<WatchProgress>>::ready({}); };
  ops.libraryList = [] { return Future<QList<LibraryItem>>::ready({}); };
  ops.libraryCalendar = [] { return Future<LibraryCalendar>::ready({}); };
  ops.watchSummary = [summaries](const QStringList &ids) {
    QList<WatchSummary> out;
    for (const auto &id : ids) {
      // Ids without an entry are left out of the answer instead of getting an empty summary.
      if (summaries.contains(id)) out.append(summaries.value(id));
    }
    return Future<QList<WatchSummary>>::ready(out);
  };
  return ops;
}

// Tests add widgets to `layout`, which makes them children of `window`; they are destroyed with
// it, so tests don't delete them. The raw pointers here own nothing.
class HeroElements : public ::testing::Test {
 protected:
  void SetUp() override {
    SettingsService::reduceEffects = false;
    scope = new LocalizationScope(&window, AppLocale{QStringLiteral("en"), {}, {}});
    layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  // Runs after the test's locals are gone and also after a failed assertion. Clearing the
  // scheduler matters because the one set by a test is such a local, and the pointer would dangle.
  // The other two values are global as well and would leak into the next test.
  void TearDown() override {
    SettingsService::reduceEffects = false;
    EntranceReveal::setScheduler(nullptr);
    setPlatformDisablesAnimationsForTesting(std::nullopt);
  }
  const AppLocalizations &t() { return AppLocalizations::of(&window); }
  // The second pass handles events that the first one caused, such as layout work posted while the
  // window was being shown.
  void show(QSize size) {
    window.resize(size);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
  }

  QWidget window;
  LocalizationScope *scope = nullptr;
  QVBoxLayout *layout = nullptr;
};

// ---------------------------------------------------------------- hero banner

TEST_F(HeroElements, HeroShowsWhatThePreviewHas) {
  // Five genres are more than the banner shows in either width, so the cut to three or two becomes
  // visible.
  const QStringList five{"Drama", "Crime", "Thriller", "Mystery", "History"};
  auto library = std::make_unique<LibraryService>(summaryOps({
      {"tt-watched", WatchSummary{"tt-watched", true, 0.5}},
      {"tt-progress", WatchSummary{"tt-progress", false, 0.3}},
      {"tt-fresh", WatchSummary{"tt-fresh", false, 0}},
  }));
  library->ensureSummaries({"tt-watched", "tt-progress", "tt-fresh"});
  // Summaries are waited for before a banner is built, because the main button's label depends on
  // them.
  waitUntil([&] { return library->summaryOf("tt-fresh").has_value(); });

  enum Label { WatchNow, Resume, WatchAgain };
  struct Case {
    const char *name;
    MetaPreview preview;
    int windowWidth;
    QString title;
    bool logo;
    QStringList meta;
    bool description;
    Label label;
  };
  MetaPreview full = previewOf("tt-fresh", "The Long Night");
  full.poster = "http://127.0.0.1:9/p.jpg";
  full.background = "http://127.0.0.1:9/b.jpg";
  full.description = "A long night.";
  full.releaseInfo = "2021";
  full.imdbRating = "7.8";
  full.genres = five;
  // Has an id and nothing else. The watched and progress previews are copies of it with another
  // id, so their expected titles are those ids.
  MetaPreview bare = previewOf("tt-bare");
  // Copied after `full` has been completed; a field set on `full` below this line would not reach
  // it.
  MetaPreview withLogo = full;
  withLogo.logo = "http://127.0.0.1:9/logo.png";
  MetaPreview watched = bare;
  watched.id = "tt-watched";
  MetaPreview progress = bare;
  progress.id = "tt-progress";
  progress.poster = "http://127.0.0.1:9/only-poster.jpg";
  const std::vector<Case> cases{
      {"full, wide", full, 1400, "The Long Night", false, {"7.8", "2021", "Drama · Crime · Thriller"}, true, WatchNow},
      {"full, compact", full, 600, "The Long Night", false, {"7.8", "2021", "Drama · Crime"}, false, WatchNow},
      {"no name, nothing else", bare, 1400, "tt-bare", false, {}, false, WatchNow},
      {"logo, wide", withLogo, 1400, "The Long Night", true, {"7.8", "2021", "Drama · Crime · Thriller"}, true,
       WatchNow},
      {"logo, compact: the name instead", withLogo, 600, "The Long Night", false, {"7.8", "2021", "Drama · Crime"},
       false, WatchNow},
      {"watched", watched, 1400, "tt-watched", false, {}, false, WatchAgain},
      {"progress, a poster only", progress, 1400, "tt-progress", false, {}, false, Resume},
  };
  // Each case gets its own host window, so width and language scope start fresh and the banner
  // goes away with the host.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QWidget host;
    new LocalizationScope(&host, AppLocale{QStringLiteral("en"), {}, {}});
    auto *hostLayout = new QVBoxLayout(&host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    int opened = 0;
    auto *hero = new HeroBanner(c.preview, [&opened] { ++opened; }, library.get());
    hostLayout->addWidget(hero);
    hostLayout->addStretch();
    host.resize(c.windowWidth, 900);
    host.show();
    QApplication::processEvents();
    // 720 is the boundary: the 600 px cases are compact, those of 1400 px are not.
    EXPECT_EQ(hero->height(), c.windowWidth < 720 ? HeroBanner::kCompactHeight : HeroBanner::kHeight);
    EXPECT_EQ(hero->titleText(), c.title);
    EXPECT_EQ(hero->showsLogo(), c.logo);
    EXPECT_EQ(hero->metaTexts(), c.meta);
    EXPECT_EQ(hero->showsDescription(), c.description);
    // The backdrop: the background, else the poster, else the dark fill alone.
    const auto backdrop = c.preview.background ? c.preview.background : c.preview.poster;
    EXPECT_EQ(hero->backdropUrl(), backdrop);
    EXPECT_EQ(hero->backdrop() != nullptr, backdrop.has_value());
    const AppLocalizations &texts = AppLocalizations::of(&host);
    // Watch again is tested first, then resume; everything else reads watch now. The case with
    // progress 0.5 that is also watched expects watch again, so being watched wins over progress.
    const QString expected = c.label == WatchAgain ? texts.watchAgain() : c.label == Resume ? texts.resume()
                                                                                          : texts.watchNow();
    EXPECT_EQ(hero->mainButton()->text(), expected);
    EXPECT_EQ(hero->detailsButton()->text(), texts.detailsBtn());
    // Both buttons open the title.
    hero->mainButton()->activate();
    hero->detailsButton()->activate();
    EXPECT_EQ(opened, 2);
    // The buttons sit inside the banner, above its bottom inset.
    const int inset = c.windowWidth < 720 ? 26 : 44;
    EXPECT_LE(hero->mainButton()->geometry().bottom(), hero->height() - inset);
  }
}

TEST_F(HeroElements, HeroWithoutArtworkShowsTheDarkFillUnderItsShades) {
  auto library = std::make_unique<LibraryService>(summaryOps({}));
  auto *hero = new HeroBanner(previewOf("tt1", "Quiet"), {}, library.get());
  layout->addWidget(hero);
  layout->addStretch();
  show(QSize(1200, 700));
  EXPECT_FALSE(hero->backdropUrl());
  const QImage shot = grab(hero);
  // An empty image makes composeBackdrop return the fill and shades alone, at the banner's own
  // size. The banner must show exactly the same pixel, with no tolerance.
  const QImage expected = HeroBanner::composeBackdrop({}, hero->size());
  // Top right: no text, only the fill and the shades.
  EXPECT_EQ(shot.pixel(hero->width() - 3, 3), expected.pixel(hero->width() - 3, 3));
  EXPECT_LT(qGray(shot.pixel(hero->width() - 3, 3)), 0x10);
}

TEST_F(HeroElements, HeroFollowsTheWindowWidth) {
  auto library = std::make_unique<LibraryService>(summaryOps({}));
  MetaPreview preview = previewOf("tt2", "Across");
  preview.genres = {"Drama", "Crime", "Thriller", "Mystery", "History"};
  preview.description = "Two rivers meet.";
  auto *hero = new HeroBanner(preview, {}, library.get());
  layout->addWidget(hero);
  layout->addStretch();
  show(QSize(1300, 700));
  EXPECT_EQ(hero->height(), HeroBanner::kHeight);
  EXPECT_EQ(hero->metaTexts(), QStringList{"Drama · Crime · Thriller"});
  EXPECT_TRUE(hero->showsDescription());
  // Crosses the 720 px boundary on a live banner, so height, genres and description must change
  // without building a new one.
  window.resize(700, 700);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(hero->compact());
  EXPECT_EQ(hero->height(), HeroBanner::kCompactHeight);
  EXPECT_EQ(hero->metaTexts(), QStringList{"Drama · Crime"});
  EXPECT_FALSE(hero->showsDescription());
  EXPECT_LE(hero->mainButton()->geometry().bottom(), HeroBanner::kCompactHeight - 26);
}

// The vignette in pixels: centre at (0.4 w, 0.425 h), radius 1.15 of the shorter
// side, clear inside 0.55 of it, black at 0x59 on the rim. Right of 0.8 w and
// above 0.45 h the other two shades are clear, so these points see the
// vignette alone.
TEST_F(HeroElements, HeroVignetteInPixels) {
  // On white, the red channel directly shows how much a shade darkens. The image has the same 5:2
  // shape as the 1000 x 400 target, so scaling cuts nothing off.
  QImage white(100, 40, QImage::Format_RGB32);
  white.fill(Qt::white);
  const QImage out = HeroBanner::composeBackdrop(white, QSize(1000, 400));
  const double radius = 1.15 * 400;
  struct Case {
    QPoint at;
  };
  for (const QPoint at : {QPoint(999, 0), QPoint(801, 170), QPoint(860, 60), QPoint(900, 170)}) {
    SCOPED_TRACE(QString("%1,%2").arg(at.x()).arg(at.y()).toStdString());
    // At (801, 170) the distance is 401 / 460 = 0.872, the ramp 0.715, the alpha 0.25 and the
    // expected red 191. At (999, 0) the distance is above 1, so the clamp holds the alpha at 0x59
    // and red is 166.
    const double d = std::hypot(at.x() - 400.0, at.y() - 170.0) / radius;
    const double alpha = std::clamp((d - 0.55) / 0.45, 0.0, 1.0) * 0x59 / 255.0;
    const int expected = static_cast<int>(std::lround(255 * (1 - alpha)));
    EXPECT_NEAR(qRed(out.pixel(at)), expected, 3);
  }
}

TEST_F(HeroElements, HeroBackdropAndLogoFromTheNetwork) {
  // The cache folder is set before the banner exists, so its downloads land in the temporary
  // directory.
  useTestArtworkFolder();
  HttpFixtureServer server;
  server.route("GET", "/backdrop.jpg", HttpReply::of(200, jpeg(QSize(320, 180), QColor(40, 160, 220))));
  // The logo is made to fail on purpose, to bring the name back.
  server.route("GET", "/logo.png", HttpReply::of(404));
  auto library = std::make_unique<LibraryService>(summaryOps({}));
  MetaPreview preview = previewOf("tt9", "Blue Hour");
  preview.background = QString::fromStdString(server.url("/backdrop.jpg"));
  preview.logo = QString::fromStdString(server.url("/logo.png"));
  auto *hero = new HeroBanner(preview, {}, library.get());
  layout->addWidget(hero);
  layout->addStretch();
  show(QSize(1200, 700));
  EXPECT_TRUE(hero->showsLogo());
  ASSERT_TRUE(waitUntil([&] { return hero->hasImageComposite(); }, 10s));
  // A failed logo gives its place to the name.
  ASSERT_TRUE(waitUntil([&] { return !hero->showsLogo(); }, 10s));
  EXPECT_EQ(hero->titleText(), "Blue Hour");
  // Waits out the fade plus 100 ms, because a half-faded image would still be mixed with the dark
  // fill.
  spin(std::chrono::milliseconds(HeroBanner::kFadeMs + 100));
  // The right side shows the blue image through the light shades.
  const QRgb right = grab(hero).pixel(hero->width() - 40, 40);
  // The source is (40, 160, 220), but shades and JPEG change it, so the check is for clearly blue
  // instead of an exact colour.
  EXPECT_GT(qBlue(right), 120);
  EXPECT_GT(qBlue(right), qRed(right) + 60);
  // Gone while its backdrop is being composed on a worker: the late result
  // finds nobody.
  server.route("GET", "/other.jpg", HttpReply::of(200, jpeg(QSize(320, 180), QColor(200, 40, 40))));
  MetaPreview other = previewOf("tt10", "Red Dawn");
  other.background = QString::fromStdString(server.url("/other.jpg"));
  // QPointer becomes null when the banner is destroyed, which is what the wait below looks for.
  QPointer<HeroBanner> doomed = new HeroBanner(other, {}, library.get());
  layout->addWidget(doomed);
  QApplication::processEvents();
  bool composing = false;
  QObject::connect(doomed->backdrop(), &QueuedArtwork::phaseChanged, [&](QueuedArtwork::Phase phase) {
    if (phase != QueuedArtwork::Phase::Loaded) return;
    composing = true;
    // Deletion is deferred because this runs inside a signal of the banner's own child; deleting
    // here would destroy the sender in the middle of its emission.
    doomed->deleteLater();
  });
  ASSERT_TRUE(waitUntil([&] { return composing && doomed.isNull(); }, 10s));
  spin(200ms);

  // Lets downloads, decoder jobs and their queued results finish in that order, before the local
  // server and library are destroyed.
  waitUntil([] { return artworkCacheManager().downloadsInFlight() == 0; }, 10s);
  ArtworkDecoder::pool()->waitForDone();
  spin(50ms);
  tavro::drainMicrotasks();
}

// ---------------------------------------------------------------- glass

TEST_F(HeroElements, GlassStillFillIsNearlyOpaque) {
  // The RGB part is kept and the alpha rises from 0xB0 to 0xFA.
  EXPECT_EQ(GlassPanel::stillFill(0xB00E1220), 0xFA0E1220u);
  SettingsService::reduceEffects = true;
  auto *ground = new Solid(0xFFC86432);
  layout->addWidget(ground);
  auto *panel = new GlassPanel(nullptr, {.borderRadius = 12}, ground);
  panel->setGeometry(40, 40, 300, 120);
  show(QSize(400, 220));
  EXPECT_TRUE(panel->isStill());
  // (190, 100) is the middle of the panel, away from its border and corners.
  const QRgb pixel = grab(&window).pixel(190, 100);
  EXPECT_TRUE(near(pixel, over(0xFA0E1220, 0xFFC86432), 1))
      << std::hex << pixel << " vs " << over(0xFA0E1220, 0xFFC86432);
}

TEST_F(HeroElements, GlassBlursACheckerboard) {
  struct Case {
    const char *name;
    bool source;
  };
  // The same panel is tested over ordinary widgets, which it has to capture, and over a
  // BackdropSource, which it asks to paint.
  for (const Case c : {Case{"siblings below", false}, Case{"backdrop source", true}}) {
    SCOPED_TRACE(c.name);
    QWidget host;
    host.resize(500, 300);
    QWidget *ground = nullptr;
    CheckerSource *source = nullptr;
    if (c.source) {
      source = new CheckerSource(&host);
      ground = source;
    } else {
      ground = new QWidget(&host);
      new Checker(ground);
      ground->findChild<Checker *>()->setGeometry(0, 0, 500, 300);
    }
    ground->setGeometry(0, 0, 500, 300);
    // With no border and square corners, the measured area holds nothing but blurred backdrop.
    auto *panel = new GlassPanel(nullptr, {.borderRadius = 0, .border = false}, ground);
    panel->setGeometry(100, 90, 300, 120);
    host.show();
    QApplication::processEvents();
    const QImage shot = grab(&host);
    const double checker = variance(shot, QRect(0, 0, 80, 80));
    // Starts 10 px inside the panel, so its edges don't add variance. The reference box above ends
    // before the panel begins.
    const double glass = variance(shot, QRect(110, 100, 280, 100));
    EXPECT_GT(checker, 10000);
    // The checkerboard's variance is near 16256, so the limit is about 813: the squares must have
    // all but vanished.
    EXPECT_LT(glass, 0.05 * checker);
    if (source) {
      // The blur stays until the source reports new pixels.
      const int asked = source->asked;
      // repaint() paints before it returns, so the counter can be read on the next line.
      panel->repaint();
      EXPECT_EQ(source->asked, asked);
      source->stamp++;
      panel->repaint();
      EXPECT_EQ(source->asked, asked + 1);
    }
  }
}

// A child reaching the edges is clipped to the panel's corners.
TEST_F(HeroElements, GlassCornersClipTheChild) {
  auto *ground = new Solid(0xFF000000);
  layout->addWidget(ground);
  auto *panel = new GlassPanel(new Solid(0xFFFFFFFF), {.borderRadius = 20}, ground);
  panel->setGeometry(20, 20, 200, 100);
  show(QSize(260, 160));
  const QImage shot = grab(&window);
  // With a radius of 20 the corner's arc is centred at (40, 40). Pixel (21, 21) lies about 26 px
  // from there, outside the arc, so the black ground must show.
  EXPECT_EQ(qGray(shot.pixel(21, 21)), 0);     // the corner shows what is below
  EXPECT_EQ(qGray(shot.pixel(120, 70)), 255);  // the middle is the child
  EXPECT_EQ(qGray(shot.pixel(120, 21)), 255);  // so is the straight edge
}

// Panels over panels: a capture meets other panels (below it and inside it) and
// must neither recurse nor leave a hole.
TEST_F(HeroElements, GlassOverGlassTerminates) {
  auto *ground = new Solid(0xFF2050A0);
  layout->addWidget(ground);
  auto *lower = new GlassPanel(nullptr, {.borderRadius = 10}, ground);
  lower->setGeometry(20, 20, 200, 120);
  // The upper panel has another panel as its child, so the overlap at (180, 110) has glass below
  // it and inside it.
  auto *upper = new GlassPanel(new GlassPanel(nullptr, {.borderRadius = 6}), {.padding = {10, 10, 10, 10}}, ground);
  upper->setGeometry(120, 60, 200, 120);
  show(QSize(360, 220));
  const QImage shot = grab(&window);
  // Where the panels overlap the glass is dark but tinted by the blue below.
  const QRgb overlap = shot.pixel(180, 110);
  EXPECT_LT(qGray(overlap), qGray(0xFF2050A0));
  EXPECT_GT(qBlue(overlap), qRed(overlap));
}

// ---------------------------------------------------------------- entrance

TEST_F(HeroElements, EntranceRevealDelaysAndOnce) {
  // Time on this scheduler moves only through advance(), so the start delay can be checked to the
  // millisecond.
  ManualScheduler clock;
  EntranceReveal::setScheduler(&clock);
  struct Case {
    const char *name;
    int index;
    bool seen;
    bool reduce;
    int waitMs;  // -1: at its end at once
  };
  // The delay is 85 ms per slot, with the slot limited to 0 to 7: slot 3 waits 3 * 85 = 255, and
  // 12 waits 7 * 85 = 595.
  const std::vector<Case> cases{
      {"first slot", 0, false, false, 0},   {"below zero counts as 0", -4, false, false, 0},
      {"slot 3", 3, false, false, 255},     {"slot 7", 7, false, false, 595},
      {"12 waits as 7", 12, false, false, 595}, {"already revealed", 2, true, false, -1},
      {"reduce effects", 2, false, true, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SettingsService::reduceEffects = c.reduce;
    QSet<QString> revealed;
    if (c.seen) revealed.insert("shelf");
    QWidget host;
    auto *hostLayout = new QVBoxLayout(&host);
    auto *reveal = new EntranceReveal(new Solid(0xFF336699), "shelf", revealed, c.index);
    hostLayout->addWidget(reveal);
    host.resize(300, 200);
    host.show();
    QApplication::processEvents();
    // Reduce effects shows it at once without marking it revealed.
    EXPECT_EQ(revealed.contains("shelf"), !c.reduce);
    if (c.waitMs < 0) {
      EXPECT_EQ(reveal->progress(), 1);
      EXPECT_FALSE(reveal->isAnimating());
      EXPECT_EQ(reveal->child()->y(), 0);
      continue;
    }
    EXPECT_EQ(reveal->progress(), 0);
    // Lowered by 0.14 of its height, under the page background.
    EXPECT_EQ(reveal->child()->y(), qRound(0.14 * reveal->height()));
    // The child is still shifted and hidden, so a pixel near the bottom must be page background
    // and not the child's blue.
    EXPECT_TRUE(near(grab(reveal).pixel(10, reveal->height() - 5), palette::background, 1));
    if (c.waitMs > 0) {
      // Stops 1 ms short to prove that the reveal does not start early; the next advance supplies
      // the missing millisecond.
      clock.advance(std::chrono::milliseconds(c.waitMs - 1));
      EXPECT_FALSE(reveal->isAnimating());
    }
    clock.advance(c.waitMs > 0 ? 1ms : 0ms);
    EXPECT_TRUE(reveal->isAnimating());
    // The animation itself runs in real time, not on the manual clock, so it is awaited here.
    ASSERT_TRUE(waitUntil([&] { return reveal->progress() >= 1; }, 3s));
    EXPECT_EQ(reveal->child()->y(), 0);
    EXPECT_TRUE(near(grab(reveal).pixel(10, reveal->height() / 2), 0xFF336699, 1));
  }
  SettingsService::reduceEffects = false;
  // A second reveal of an id in the same set shows at once.
  QSet<QString> revealed;
  // Building `first` already marks the id in the shared set, before anything is shown. That is why
  // `second` starts at its end while `first` is still at 0.
  EntranceReveal first(new QWidget, "row", revealed, 0);
  EntranceReveal second(new QWidget, "row", revealed, 0);
  EXPECT_EQ(first.progress(), 0);
  EXPECT_EQ(second.progress(), 1);
}

// ---------------------------------------------------------------- expandable text

TEST_F(HeroElements, ExpandableTextOpensAndCloses) {
  const QString longText = QString("A keeper of a lighthouse finds a letter. ").repeated(20);
  auto *text = new ExpandableText(longText);
  layout->addWidget(text);
  layout->addStretch();
  show(QSize(400, 900));
  EXPECT_EQ(text->shownLines(), 3);
  const int collapsed = text->height();
  // A click anywhere toggles it.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), text->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), text->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // Press and release are both needed to make a click. They are sent straight to the widget, so
  // the pointer's real position does not matter.
  QApplication::sendEvent(text, &press);
  QApplication::sendEvent(text, &release);
  // The state flips at once, while the height follows by animation. Line count and height are
  // therefore read after the animation has ended.
  EXPECT_TRUE(text->isExpanded());
  EXPECT_TRUE(text->isAnimating());
  ASSERT_TRUE(waitUntil([&] { return !text->isAnimating(); }, 2s));
  QApplication::processEvents();
  EXPECT_GT(text->shownLines(), 3);
  EXPECT_GT(text->height(), collapsed);
  // A new text closes it.
  text->setText(longText + "The end.");
  EXPECT_FALSE(text->isExpanded());
  ASSERT_TRUE(waitUntil([&] { return !text->isAnimating(); }, 2s));
  QApplication::processEvents();
  EXPECT_EQ(text->shownLines(), 3);
  EXPECT_EQ(text->height(), collapsed);

  // Line limits below 1 are raised to 1, so some text stays visible.
  for (int lines : {0, -3}) {
    ExpandableText one(longText, lines);
    one.resize(400, 100);
    EXPECT_EQ(one.maxLines(), 1);
    EXPECT_EQ(one.shownLines(), 1);
  }
}

// ---------------------------------------------------------------- placeholders

TEST_F(HeroElements, PosterPlaceholderCells) {
  struct Case {
    int width;
    int cells;
  };
  // Covers both ends: a narrow grid still has one cell, and a very wide one stops at 20.
  for (const Case c : {Case{100, 1}, Case{4000, 20}, Case{800, 5}}) {
    SCOPED_TRACE(c.width);
    QWidget host;
    auto *grid = new SliverPosterPlaceholders(&host);
    host.resize(c.width, 600);
    grid->setGeometry(0, 0, c.width, grid->heightForWidth(c.width));
    EXPECT_EQ(grid->cellCount(), c.cells);
    const auto cells = grid->cells();
    ASSERT_EQ(static_cast<int>(cells.size()), c.cells);
    EXPECT_NEAR(cells.front().width() / cells.front().height(), 38.0 / 67.0, 1e-9);
    EXPECT_LE(cells.front().width(), SliverPosterPlaceholders::kMaxCell);
    // The last cell has the lowest bottom edge, and 40 px of space follow it. Rounding up keeps a
    // fractional edge from being cut off.
    EXPECT_EQ(grid->heightForWidth(c.width), qCeil(cells.back().bottom() + 40));
  }
}

// ---------------------------------------------------------------- reduce effects

TEST_F(HeroElements, ReduceEffectsStandsStill) {
  for (bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduce effects" : "effects");
    SettingsService::reduceEffects = reduce;
    QWidget host;
    auto *hostLayout = new QVBoxLayout(&host);
    auto *shelf = new ShelfSkeleton;
    auto *spinner = new BrowseLoadingIndicator(false);
    hostLayout->addWidget(shelf);
    hostLayout->addWidget(spinner);
    new LocalizationScope(&host, AppLocale{QStringLiteral("en"), {}, {}});
    host.resize(900, 400);
    host.show();
    QApplication::processEvents();
    const QImage shelfBefore = grab(shelf);
    const QImage spinnerBefore = grab(spinner);
    spin(300ms);
    // Two grabs 300 ms apart must be equal with reduced effects and must differ without them, so
    // the same line also proves that the animation runs.
    EXPECT_EQ(grab(shelf) == shelfBefore, reduce);
    EXPECT_EQ(grab(spinner) == spinnerBefore, reduce);
    EXPECT_EQ(spinner->isSpinning(), !reduce);
    EXPECT_EQ(ShimmerClock::instance().isRunning(), !reduce);
  }
  SettingsService::reduceEffects = false;
  // The platform asking for no animations stills the spinner as well.
  setPlatformDisablesAnimationsForTesting(true);
  BrowseLoadingIndicator still(true);
  EXPECT_TRUE(still.isStill());
}

TEST_F(HeroElements, OneShimmerClockWhileShown) {
  QWidget host;
  auto *hostLayout = new QVBoxLayout(&host);
  auto *hero = new HeroSkeleton;
  hostLayout->addWidget(hero);
  std::vector<ShelfSkeleton *> shelves;
  for (int i = 0; i < 4; ++i) {
    shelves.push_back(new ShelfSkeleton);
    hostLayout->addWidget(shelves.back());
  }
  auto *box = new SkeletonBox(100, 20, 6);
  hostLayout->addWidget(box);
  EXPECT_FALSE(ShimmerClock::instance().isRunning());
  host.resize(1200, 1800);
  host.show();
  QApplication::processEvents();
  EXPECT_TRUE(ShimmerClock::instance().isRunning());
  // One hero, four shelves and one box make six. Each shelf counts once, however many placeholders
  // it paints.
  EXPECT_EQ(ShimmerClock::instance().shownCount(), 6);
  host.hide();
  // No events are processed after hide(), so the clock has to stop during the hide itself.
  EXPECT_FALSE(ShimmerClock::instance().isRunning());
}

// ---------------------------------------------------------------- loading row

TEST_F(HeroElements, LoadingRowTextsAndAccessibility) {
  for (bool more : {false, true}) {
    SCOPED_TRACE(more);
    auto *row = new BrowseLoadingIndicator(more);
    layout->addWidget(row);
    show(QSize(600, 200));
    EXPECT_EQ(row->text(), more ? t().browseLoadingMore() : t().browseLoading());
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Name), row->text());
    EXPECT_EQ(node->role(), QAccessible::StatusBar);
    // Without children, assistive technology meets the row as a single status node that carries
    // the text.
    EXPECT_EQ(node->childCount(), 0);
    // Removed at the end of each round, so the next row has the layout to itself.
    delete row;
  }
}

TEST_F(HeroElements, SliverSpinnerRunsOnlyInTheViewport) {
  auto *view = new ScrollView(Qt::Vertical);
  layout->addWidget(view);
  auto *content = new QWidget;
  content->setFixedHeight(2000);
  view->setContent(content);
  auto *row = new SliverBrowseLoadingIndicator(true, content);
  // The row covers y 1600 to 1660 and the viewport is 400 high. At offset 0 it is out of view; at
  // 1400 the view spans 1400 to 1800 and contains it.
  row->setGeometry(0, 1600, 600, 60);
  show(QSize(600, 400));
  EXPECT_FALSE(row->isSpinning());
  view->jumpTo(1400);
  QApplication::processEvents();
  EXPECT_TRUE(row->isSpinning());
  // Scrolling back checks that the spinner also stops, not just that it starts on first sight.
  view->jumpTo(0);
  QApplication::processEvents();
  EXPECT_FALSE(row->isSpinning());
}

}  // namespace

#include "hero_elements_test.moc"
