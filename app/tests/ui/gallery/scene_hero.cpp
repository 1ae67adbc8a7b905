// Scenes "hero", "skeletons" and "glass". "hero": the home banner over a
// backdrop from a loopback server (focused main button, rating, year, genres,
// description), a shelf skeleton and the loading row. "glass": frosted panels over a busy picture, with the still form of
// reduce effects beside them and a panel that blurs its siblings.
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "gallery.h"
#include "services/library_service.h"
#include "services/settings_service.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/expandable_text.h"
#include "ui/widgets/glass_panel.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"

using namespace tavro;
using namespace tavro::ui;

namespace {

// A landscape: dusk sky, sun, hills and a few bright windows.
QImage landscape(QSize size) {
  // Almost everything is placed in fractions of the size, so the picture keeps its composition at
  // any resolution; only the bright windows have a fixed size of 10 by 14 px.
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(40, 60, 140));
  sky.setColorAt(0.6, QColor(230, 120, 80));
  sky.setColorAt(1, QColor(60, 30, 50));
  p.fillRect(image.rect(), sky);
  // The outer colour is fully transparent and carries on past the radius, so filling the whole
  // image below only changes the disc. At 1600 by 900 the centre is (1120, 405) and the radius
  // 225.
  QRadialGradient sun(QPointF(size.width() * 0.7, size.height() * 0.45), size.height() * 0.25);
  sun.setColorAt(0, QColor(255, 230, 160));
  sun.setColorAt(1, QColor(255, 230, 160, 0));
  p.fillRect(image.rect(), sun);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 4; ++i) {
    // Later hills are lighter, lie further right and reach higher, each painted over the one
    // before: the tops go from 0.70 of the height for i = 0 to 0.58 for i = 3.
    p.setBrush(QColor(30 + 15 * i, 25 + 10 * i, 45 + 12 * i));
    p.drawEllipse(QPointF(size.width() * (0.15 + 0.3 * i), size.height() * (1.05 - 0.04 * i)), size.width() * 0.35,
                  size.height() * 0.35);
  }
  p.setBrush(QColor(255, 210, 120));
  for (int i = 0; i < 30; ++i) {
    // The term (i * 7) % 3 runs 0, 1, 2, 0 and so on, which spreads the windows over three rows at
    // 0.80, 0.85 and 0.90 of the height.
    p.drawRect(QRectF(size.width() * (0.05 + 0.031 * i), size.height() * (0.8 + 0.05 * ((i * 7) % 3)), 10, 14));
  }
  return image;
}

// Encodes in memory at quality 88, so the server can send the picture without a file on disk.
std::string jpegOf(const QImage &image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 88);
  return bytes.toStdString();
}

// The cache folder and the server are static because the banner can ask for its backdrop after
// this builder has returned. The server's port is known only at run time, so the preview takes its
// address from server->url().
tavro::gallery::SceneRegistration hero("hero", [](QWidget *window) -> QWidget * {
  static QTemporaryDir cacheDir;
  // Set before the banner is made, so its artwork goes to the temporary folder.
  setArtworkCacheFolder(cacheDir.filePath("artwork"));
  static auto *server = new tavro::testing::HttpFixtureServer;
  server->route("GET", "/backdrop.jpg", tavro::testing::HttpReply::of(200, jpegOf(landscape(QSize(1600, 900)))));
  // Owned by the window, not by the returned group, while the banner only gets the pointer.
  auto *library = new LibraryService(LibraryOps{}, window);

  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  auto *group = new FocusGroup(window);
  auto *page = new QWidget;
  new RouteScope(page, RouteScope::Kind::Page);
  auto *groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupLayout->addWidget(page);
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  MetaPreview preview;
  preview.id = QStringLiteral("tt0000001");
  preview.name = QStringLiteral("The Lighthouse Keeper's Long Winter");
  preview.background = QString::fromStdString(server->url("/backdrop.jpg"));
  preview.description = QStringLiteral(
      "When the supply boat stops coming, a keeper and her apprentice ration the last of the oil and wait out a "
      "winter that the coast will talk about for a century. A quiet, patient story about light and the people who "
      "keep it burning.");
  preview.releaseInfo = QStringLiteral("2023");
  preview.imdbRating = QStringLiteral("8.1");
  preview.genres = {"Drama", "Mystery", "Period", "Thriller", "Romance"};
  auto *banner = new HeroBanner(preview, {}, library);
  column->addWidget(banner);
  column->addSpacing(24);
  column->addWidget(new ShelfSkeleton);
  column->addWidget(new BrowseLoadingIndicator(true));
  column->addStretch();
  // A zero timer fires once the event loop runs, when main has already added the group and shown
  // the window. With banner as the context, nothing happens if it has been destroyed.
  QTimer::singleShot(0, banner, [banner] { banner->mainButton()->setFocus(Qt::TabFocusReason); });
  return group;
});

// Scene "skeletons": what a loading home and a loading catalogue show.
tavro::gallery::SceneRegistration skeletons("skeletons", [](QWidget *) -> QWidget * {
  // Placeholders alone: no server, artwork or timers, so the scene is complete as soon as it is
  // laid out.
  auto *page = new QWidget;
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new HeroSkeleton);
  column->addWidget(new BrowseLoadingIndicator(false));
  column->addWidget(new SliverPosterPlaceholders);
  column->addStretch();
  return page;
});

// The player-like backdrop of the glass scene: a picture that says what lies
// under panels without rendering them.
class PictureSource : public QWidget, public BackdropSource {
 public:
  explicit PictureSource(QWidget *parent = nullptr) : QWidget(parent) {}
  // The picture is as large as the widget, so region, in widget coordinates, picks the same pixels
  // that paintEvent shows there; they are scaled into target. A panel may ask before the widget
  // itself has painted, hence the call to ensurePicture.
  bool paintBackdrop(QPainter &painter, const QRectF &target, const QRect &region) override {
    ensurePicture();
    painter.drawImage(target, picture_, QRectF(region));
    return true;
  }
  quint64 backdropStamp() const override { return stamp_; }

 protected:
  // Dropping the picture is enough: the next paint or backdrop request builds it at the new size.
  void resizeEvent(QResizeEvent *) override { picture_ = QImage(); }
  void paintEvent(QPaintEvent *) override {
    ensurePicture();
    QPainter(this).drawImage(0, 0, picture_);
  }

 private:
  void ensurePicture() {
    // Both paths share one picture, rebuilt only when the size differs. A null image has size 0 by
    // 0, so an empty widget returns here too.
    if (picture_.size() == size()) return;
    picture_ = landscape(size());
    QPainter p(&picture_);
    p.setPen(QColor(255, 255, 255, 230));
    p.setFont(QFont(QStringLiteral("Sora"), 64, QFont::Bold));
    p.drawText(QRectF(0, 0, width(), height() * 0.6), Qt::AlignCenter, QStringLiteral("FROSTED"));
    // The stamp changes with each rebuilt picture, which lets a reader of backdropStamp tell a new
    // one from one already seen. It is 0 until the first picture exists.
    ++stamp_;
  }
  QImage picture_;
  quint64 stamp_ = 0;
};

// Returns a widget without a parent, handed straight to a GlassPanel. The stretch at the end keeps
// both labels at the top when the panel is taller than its text.
QWidget *panelText(const QString &title, const QString &body) {
  auto *box = new QWidget;
  auto *layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto *head = new StyledLabel(title, TextRole::TitleMedium, 1);
  layout->addWidget(head);
  layout->addWidget(new StyledLabel(body, TextRole::BodyMedium, 3));
  layout->addStretch();
  return box;
}

tavro::gallery::SceneRegistration glass("glass", [](QWidget *) -> QWidget * {
  auto *scene = new QWidget;
  auto *layout = new QHBoxLayout(scene);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(20);
  auto *source = new PictureSource;
  // The source takes the width left over: in the 1500 by 920 window that is 1500 - 40 - 20 - 320 =
  // 1120, by 880 high. The fixed panel positions below assume about that much room; the side panel
  // ends at x = 1080.
  layout->addWidget(source, 1);

  const GlassConfig bar{.blur = 18, .color = 0xB00E1220, .borderRadius = 18, .padding = {20, 14, 20, 14}};
  // The source is passed as the last argument, as plain is further down, and the geometry is set
  // by hand because no layout places the panels.
  auto *osd = new GlassPanel(panelText("Now playing", "Chapter 3 · 42:10 / 1:58:00"), bar, source);
  osd->setGeometry(60, 640, 560, 120);
  auto *side = new GlassPanel(panelText("Subtitles", "English (SDH) · German · Off"), bar, source);
  side->setGeometry(780, 80, 300, 200);

  // The still form sits beside the blurred one.
  SettingsService::reduceEffects = true;
  auto *still = new GlassPanel(panelText("Reduce effects", "No blur, a nearly opaque fill."), bar, source);
  // The flag is static and shared by the whole program, so it is raised around this single
  // construction and lowered at once. The other panels are built while it is false.
  SettingsService::reduceEffects = false;
  still->setGeometry(660, 640, 400, 120);

  // Outside any source a panel blurs the siblings below it.
  auto *plain = new QWidget;
  plain->setFixedWidth(320);
  layout->addWidget(plain);
  auto *card = new QLabel(plain);
  card->setGeometry(0, 200, 320, 260);
  card->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2ec27e, stop:1 #1c71d8);"
                      "color: white; font: bold 40px; qproperty-alignment: AlignCenter;");
  card->setText("Siblings");
  auto *over = new GlassPanel(panelText("Over siblings", "Rendered and blurred."), bar, plain);
  // The panel covers y 380 to 510 and the card y 200 to 460, so they overlap for 80 px and the
  // lower 50 px lie over the bare column. That puts the card's edge behind the glass.
  over->setGeometry(20, 380, 280, 130);
  return scene;
});

}  // namespace
