#pragma once
// A home page built from the toolkit: side rail, window chrome, a hero banner
// and 10 shelves of 40 poster cards whose artwork a loopback server serves from
// ffmpeg-made JPEGs. Shared by the gallery and the home scroll benchmark.
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "fake_fullscreen.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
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
    ui::setArtworkCacheFolder(cache_.filePath(QStringLiteral("artwork")));
    server_.route("GET", "/backdrop.jpg", testing::HttpReply::of(200, read(fixtureDir + "/backdrop.jpg")));
    poster_ = read(fixtureDir + "/poster.jpg");
    server_.route("GET", "/poster", [this](const auto &) { return testing::HttpReply::of(200, poster_); });
  }
  // Distinct addresses: every card loads and decodes its own.
  QString poster(int row, int index) const {
    return QString::fromStdString(server_.url("/poster?r=" + std::to_string(row) + "&i=" + std::to_string(index)));
  }
  QString backdrop() const { return QString::fromStdString(server_.url("/backdrop.jpg")); }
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

// Stands where the hero banner goes: the backdrop under a shade, a title and a
// line of text.
class HeroStandIn : public QWidget {
 public:
  static constexpr int heroHeight = 420;
  explicit HeroStandIn(const QString &backdrop, QWidget *parent = nullptr) : QWidget(parent) {
    setFixedHeight(heroHeight);
    art_ = ui::appImage(backdrop, ui::ArtworkFit::Cover, {.memCacheWidth = 1500});
    art_->setParent(this);
    title_ = new ui::StyledLabel(QStringLiteral("The Long Evening"), ui::TextRole::DisplayLarge, 1, this);
    line_ = new ui::StyledLabel(QStringLiteral("2021 · Drama · 2 h 4 min"), ui::TextRole::BodyLarge, 1, this);
    shade_ = new Shade(this);
  }

 protected:
  void resizeEvent(QResizeEvent *event) override {
    art_->setGeometry(rect());
    shade_->setGeometry(rect());
    title_->setGeometry(32, height() - 150, event->size().width() - 64, 60);
    line_->setGeometry(32, height() - 84, event->size().width() - 64, 30);
    shade_->raise();
    title_->raise();
    line_->raise();
  }

 private:
  class Shade : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent *) override {
      QPainter painter(this);
      QLinearGradient down(0, 0, 0, height());
      down.setColorAt(0.3, QColor::fromRgba(0x0006070B));
      down.setColorAt(1, QColor::fromRgba(0xFF06070B));
      painter.fillRect(rect(), down);
    }
  };
  ui::QueuedArtwork *art_;
  ui::StyledLabel *title_;
  ui::StyledLabel *line_;
  Shade *shade_;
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
    hero = new HeroStandIn(artwork.backdrop());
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
      config.itemBuilder = [&artwork, r](QWidget *, int i) -> QWidget * {
        return new ui::PosterCard(ui::PosterCardConfig{.poster = artwork.poster(r, i),
                                                       .title = QStringLiteral("Film %1.%2").arg(r + 1).arg(i + 1),
                                                       .subtitle = QStringLiteral("%1").arg(1990 + (r * 7 + i) % 35),
                                                       .onTap = [] {}});
      };
      auto *shelf = new ui::RowShelf(std::move(config));
      column->addWidget(shelf);
      shelves.push_back(shelf);
    }
    page->setContent(content);
    wheel = new ui::SmoothWheel(page, true, 8);
    groupLayout->addWidget(page);
    row->addWidget(group, 1);
    ops = std::make_unique<ui::QtWindowOps>(this);
    chrome = new ui::WindowChrome(ops.get(), &fullscreen, this);
  }
  // The chrome listens to the controller below: it goes first.
  ~HomeScene() override { delete chrome; }

  // The height of a poster card's slot with a title and a subtitle line.
  static qreal slotHeight() {
    static const int height = ui::PosterCard(ui::PosterCardConfig{.title = "x", .subtitle = "y"}).slotSize().height();
    return height;
  }

  std::vector<ui::PosterCard *> cards() const {
    std::vector<ui::PosterCard *> all;
    for (ui::RowShelf *shelf : shelves) {
      for (int i = 0; i < shelf->entryCount(); ++i) {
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
  HeroStandIn *hero = nullptr;
  std::vector<ui::RowShelf *> shelves;
  ui::WindowChrome *chrome = nullptr;

 protected:
  void resizeEvent(QResizeEvent *event) override {
    chrome->setGeometry(0, 0, event->size().width(), ui::WindowChrome::barHeight);
    chrome->raise();
    QWidget::resizeEvent(event);
  }
};

}  // namespace tavro::gallery
