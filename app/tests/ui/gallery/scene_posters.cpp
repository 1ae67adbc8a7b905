// Scene "posters": a row of poster cards whose artwork comes from a loopback
// server inside the gallery: plain, focused (grown, glowing), watched, in
// progress, with a badge, and one whose poster fails (the film fallback).
#include <QBuffer>
#include <QHBoxLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include "gallery.h"
#include "testing/http_fixture.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/widgets/poster_card.h"

using namespace tavro::ui;

namespace {

// Draws numbered JPEG posters, serves them from an HTTP server in the same process and lays out
// one card per visual state. The scene first redirects the artwork cache and registers the routes,
// then builds the cards, since their URLs come from the running server. Focus is given to one card
// by a timer after the widget tree has been returned.
std::string posterBytes(int index) {
  QImage image(184, 273, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 184, 273);
  // The hue moves 47 degrees per poster, so neighbours differ clearly: index 5 runs from hue 235
  // to 295. The modulo keeps the value inside the range fromHsv accepts.
  g.setColorAt(0, QColor::fromHsv((index * 47) % 360, 150, 210));
  g.setColorAt(1, QColor::fromHsv((index * 47 + 60) % 360, 200, 70));
  p.fillRect(image.rect(), g);
  p.setPen(QColor(255, 255, 255, 200));
  p.setFont(QFont(QStringLiteral("Sora"), 40, QFont::Bold));
  p.drawText(image.rect(), Qt::AlignCenter, QString::number(index + 1));
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 88);
  return bytes.toStdString();
}

tavro::gallery::SceneRegistration posters("posters", [](QWidget *window) -> QWidget * {
  // Static, because the cache goes on using this folder after the builder has returned.
  static QTemporaryDir cacheDir;
  setArtworkCacheFolder(cacheDir.filePath("artwork"));
  // Created once and never deleted, so the posters can still be fetched while the scene is on
  // screen.
  static auto *server = new tavro::testing::HttpFixtureServer;
  for (int i = 0; i < 6; ++i) {
    server->route("GET", "/poster" + std::to_string(i) + ".jpg",
                  tavro::testing::HttpReply::of(200, posterBytes(i)));
  }
  server->route("GET", "/missing.jpg", tavro::testing::HttpReply::of(404));
  auto url = [](const std::string &path) { return std::optional<QString>(QString::fromStdString(server->url(path))); };

  DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  auto *group = new FocusGroup(window);
  auto *page = new QWidget;
  new RouteScope(page, RouteScope::Kind::Page);
  auto *groupLayout = new QHBoxLayout(group);
  groupLayout->addWidget(page);
  auto *row = new QHBoxLayout(page);
  row->setContentsMargins(60, 120, 60, 120);
  row->setSpacing(-40);  // the cards' paint margins overlap
  const std::vector<PosterCardConfig> configs = {
      {.poster = url("/poster0.jpg"), .title = "The Long Evening", .subtitle = "2021"},
      {.poster = url("/poster1.jpg"), .title = "Focused Title", .subtitle = "2019", .onMenu = [](QPoint) {}},
      {.poster = url("/poster2.jpg"), .title = "Seen It", .subtitle = "2015", .watched = true},
      {.poster = url("/poster3.jpg"), .title = "Halfway There", .subtitle = "S2 E4", .progress = 0.45},
      {.poster = url("/poster4.jpg"), .title = "New Arrival", .subtitle = "2024", .badge = "NEW"},
      {.poster = url("/missing.jpg"), .title = "Lost Poster", .subtitle = "1999"},
      {.title = "No Poster At All"},
  };
  // The card is found by its title, so the text here and in the table above must stay the same.
  PosterCard *focused = nullptr;
  for (const auto &config : configs) {
    auto *card = new PosterCard(config);
    row->addWidget(card, 0, Qt::AlignTop);
    if (config.title == "Focused Title") focused = card;
  }
  row->addStretch(1);
  // TabFocusReason makes this count as focus from the keyboard, matching the mode set above.
  QTimer::singleShot(50, focused, [focused] { focused->setFocus(Qt::TabFocusReason); });
  return group;
});

}  // namespace
