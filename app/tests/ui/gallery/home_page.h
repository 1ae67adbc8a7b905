/*
 * Puts a complete home page together from two parts. HomeArtwork runs the server and hands out an
 * address for each poster; HomeScene lays out the widgets and passes those addresses to its cards.
 * The artwork object has to be created first and outlive the scene, because the shelves' item
 * builders keep a reference to it. The scene's parts are public, so a caller can look up a shelf,
 * read its entries or move focus to one, and cards() gathers the poster cards found in the
 * shelves.
 */
#pragma once
// A home page built from the toolkit: side rail, window chrome, the hero banner
// and 10 shelves of 40 poster cards whose artwork a loopback server serves from
// ffmpeg-made JPEGs. Shared by the gallery and the home scroll benchmark.
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "fake_fullscreen.h"
#include "services/library_service.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/hero_banner.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/shelf.h"
#include "ui/widgets/side_rail.h"
#include "ui/widgets/window_chrome.h"

#include <memory>
#include <string>
#include <vector>

namespace tavro::gallery {

// The artwork server: one address per poster, all serving the fixture poster.
class HomeArtwork {
 public:
  explicit HomeArtwork(const QString &fixtureDir) {
    // The cache points into a temporary folder before any card exists, so a run starts without
    // artwork left by an earlier one. QTemporaryDir removes the folder when this object is
    // destroyed.
    ui::setArtworkCacheFolder(cache_.filePath(QStringLiteral("artwork")));
    server_.route("GET", "/backdrop.jpg", testing::HttpReply::of(200, read(fixtureDir + "/backdrop.jpg")));
    poster_ = read(fixtureDir + "/poster.jpg");
    // The handler reads poster_ through this on each request, so the object has to stay alive
    // while the server answers.
    server_.route("GET", "/poster", [this](const auto &) { return testing::HttpReply::of(200, poster_); });
  }
  // Distinct addresses: every card loads and decodes its own.
  QString poster(int row, int index) const {
    // For example, poster(2, 5) ends in "/poster?r=2&i=5".
    return QString::fromStdString(server_.url("/poster?r=" + std::to_string(row) + "&i=" + std::to_string(index)));
  }
  QString backdrop() const { return QString::fromStdString(server_.url("/backdrop.jpg")); }
  // Only the poster counts: read() returns an empty string for a file it can't open, and that
  // shows up here as false.
  bool ok() const { return !poster_.empty(); }

 private:
  static std::string read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  QTemporaryDir cache_;
  testing::HttpFixtureServer server_;
  std::string poster_;
};

class HomeScene : public QWidget {
 public:
  HomeScene(const HomeArtwork &artwork, int rows = 10, int cards = 40) {
    new ui::RouteScope(this, ui::RouteScope::Kind::Page);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rail = new ui::SideRail([] { return QStringLiteral("/"); }, [] { return false; });
    rail->setCurrentPath(QStringLiteral("/"));
    row->addWidget(rail);
    auto *group = new ui::FocusGroup([](ui::TraversalDirection) { return false; }, ui::SideRail::railWidth);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    page = new ui::ScrollView(Qt::Vertical);
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 40);
    column->setSpacing(28);
    library = new LibraryService(LibraryOps{}, this);
    MetaPreview preview;
    preview.id = QStringLiteral("tt0000001");
    preview.name = QStringLiteral("The Long Evening");
    // No backdrop: composing it while the posters decode corrupts the heap
    // (being looked into); TAVRO_HOME_BACKDROP=1 shows it.
    if (qEnvironmentVariableIsSet("TAVRO_HOME_BACKDROP")) preview.background = artwork.backdrop();
    preview.description = QStringLiteral(
        "Two old friends meet for one last dinner before the city they grew up in is flooded for a reservoir.");
    preview.releaseInfo = QStringLiteral("2021");
    preview.imdbRating = QStringLiteral("7.6");
    preview.genres = {"Drama", "Romance"};
    hero = new ui::HeroBanner(preview, {}, library);
    column->addWidget(hero);
    for (int r = 0; r < rows; ++r) {
      ui::RowShelfConfig config;
      config.title = QStringLiteral("Shelf %1").arg(r + 1);
      config.trailing = QStringLiteral("Cinemeta");
      config.onSeeAll = [] {};
      config.onHide = [] {};
      config.itemCount = cards;
      config.itemWidth = 152;
      config.height = slotHeight();
      // The builder may run after this loop has moved on, so r is captured by value. Texts follow
      // from the position: r = 2 and i = 30 give "Film 3.31" and the year 1990 + (44 % 35) = 1999.
      // The years stay within 1990 to 2024.
      config.itemBuilder = [&artwork, r](QWidget *, int i) -> QWidget * {
        return new ui::PosterCard(ui::PosterCardConfig{.poster = artwork.poster(r, i),
                                                       .title = QStringLiteral("Film %1.%2").arg(r + 1).arg(i + 1),
                                                       .subtitle = QStringLiteral("%1").arg(1990 + (r * 7 + i) % 35),
                                                       .onTap = [] {}});
      };
      auto *shelf = new ui::RowShelf(std::move(config));
      column->addWidget(shelf);
      // A plain pointer for lookups; the widget tree owns the shelf.
      shelves.push_back(shelf);
    }
    page->setContent(content);
    wheel = new ui::SmoothWheel(page, true, 8);
    groupLayout->addWidget(page);
    row->addWidget(group, 1);
    ops = std::make_unique<ui::QtWindowOps>(this);
    // The chrome is a child of the scene but in no layout, so resizeEvent has to place it. It is
    // given ops and fullscreen, which are members and die before QWidget deletes its children;
    // that is why the destructor deletes the chrome by hand.
    chrome = new ui::WindowChrome(ops.get(), &fullscreen, this);
  }
  // The chrome listens to the controller below: it goes first.
  ~HomeScene() override { delete chrome; }

  // The height of a poster card's slot with a title and a subtitle line.
  static qreal slotHeight() {
    // Measured once on a throwaway card and kept in the static, so the shelves share one height.
    // It builds a widget, so the first call needs a running QApplication.
    static const int height = ui::PosterCard(ui::PosterCardConfig{.title = "x", .subtitle = "y"}).slotSize().height();
    return height;
  }

  std::vector<ui::PosterCard *> cards() const {
    std::vector<ui::PosterCard *> all;
    for (ui::RowShelf *shelf : shelves) {
      for (int i = 0; i < shelf->entryCount(); ++i) {
        // The cast gives null for an entry that is missing or of another type, and such entries
        // are left out.
        if (auto *card = qobject_cast<ui::PosterCard *>(shelf->entry(i))) all.push_back(card);
      }
    }
    return all;
  }

  testing::FakeFullscreen fullscreen;
  std::unique_ptr<ui::QtWindowOps> ops;
  ui::SideRail *rail = nullptr;
  ui::ScrollView *page = nullptr;
  ui::SmoothWheel *wheel = nullptr;
  LibraryService *library = nullptr;
  ui::HeroBanner *hero = nullptr;
  std::vector<ui::RowShelf *> shelves;
  ui::WindowChrome *chrome = nullptr;

 protected:
  void resizeEvent(QResizeEvent *event) override {
    // chrome is used without a null check: Qt sends resize events to a widget once it is shown,
    // and by then the constructor has set it.
    chrome->setGeometry(0, 0, event->size().width(), ui::WindowChrome::barHeight);
    chrome->raise();
    QWidget::resizeEvent(event);
  }
};

}  // namespace tavro::gallery
