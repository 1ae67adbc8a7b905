// Scene "shelves": a hovered shelf scrolled a little (both chevrons, the "more"
// button), a short shelf whose see-all card has keyboard focus, a genre rail and
// a season rail with their selected chips centred, and the sort chips.
#include <QApplication>
#include <QEnterEvent>
#include <QTimer>

#include "gallery.h"
#include "home_page.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/widgets/chip_rail.h"
#include "ui/widgets/sort_chips.h"

using namespace tavro::ui;

namespace {

// Builds a column of two shelves, two chip rails and a row of sort chips, then puts them into
// their hovered, scrolled and focused states from one timer. The states come last because they act
// on widgets that must already be laid out. Hover is faked by sending enter events straight to the
// widgets, so the real pointer is not needed.
void pretendHover(QWidget *target) {
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), target->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(target, &enter);
}

// Makes one chip per label and uses the label as its key as well. The selected text must therefore
// equal a label exactly, or no chip is marked.
std::vector<ChipRailChip> chips(const QStringList &labels, const QString &selected) {
  std::vector<ChipRailChip> all;
  for (const QString &label : labels) {
    auto *chip = new TvChip(label);
    chip->setSelected(label == selected);
    all.push_back({label, chip});
  }
  return all;
}

QWidget *buildShelves(QWidget *) {
  // Static so that it outlives this function: the item builders use it without capturing it when
  // they make cards later.
  static tavro::gallery::HomeArtwork artwork(QStringLiteral(TAVRO_ARTWORK_FIXTURES));
  auto *root = new FocusGroup;
  new RouteScope(root, RouteScope::Kind::Page);
  auto *column = new QVBoxLayout(root);
  column->setContentsMargins(0, 16, 0, 16);
  column->setSpacing(14);
  auto posters = [](int row, qreal width) {
    // Row and width are captured by value, since the shelf keeps this builder after the outer
    // lambda has returned.
    return [row, width](QWidget *, int i) -> QWidget * {
      return new PosterCard(PosterCardConfig{.poster = artwork.poster(row, i),
                                             .title = QStringLiteral("Film %1").arg(i + 1),
                                             .subtitle = QStringLiteral("%1").arg(2000 + i),
                                             .width = width});
    };
  };
  // Measures a throwaway card with a title and a subtitle, so the shelf height follows the card's
  // own layout instead of a fixed number.
  auto slotHeight = [](qreal width) {
    return PosterCard(PosterCardConfig{.title = "x", .subtitle = "y", .width = width}).slotSize().height();
  };
  auto *wide = new RowShelf(RowShelfConfig{.title = "Popular this week",
                                           .trailing = "Cinemeta",
                                           .onSeeAll = [] {},
                                           .onHide = [] {},
                                           .itemCount = 20,
                                           .itemWidth = 152,
                                           .height = qreal(slotHeight(152)),
                                           .itemBuilder = posters(0, 152)});
  // Three cards of 110 px take about 330 px, which leaves the see-all card in view without
  // scrolling.
  auto *shortShelf = new RowShelf(RowShelfConfig{.title = "Continue watching",
                                                 .onSeeAll = [] {},
                                                 .itemCount = 3,
                                                 .itemWidth = 110,
                                                 .height = qreal(slotHeight(110)),
                                                 .itemBuilder = posters(1, 110)});
  const QStringList genres = {"Action", "Adventure", "Animation", "Biography", "Comedy", "Crime", "Documentary",
                              "Drama", "Family", "Fantasy", "History", "Horror", "Music", "Mystery", "Romance",
                              "Science Fiction", "Sport", "Thriller", "War", "Western"};
  auto *genreRail = new ChipRail(ChipRailConfig{.height = 40, .selectedKey = "Mystery"}, chips(genres, "Mystery"));
  QStringList seasons;
  for (int s = 1; s <= 24; ++s) seasons << QStringLiteral("Season %1").arg(s);
  auto *seasonRail =
      new ChipRail(ChipRailConfig{.height = 36, .selectedKey = "Season 3"}, chips(seasons, "Season 3"));
  auto *sort = new SortChips(DiscoverSort::Rating, [](DiscoverSort) {});
  column->addWidget(wide);
  column->addWidget(shortShelf);
  // The casts give both rails one common type, which the braced list needs.
  for (QWidget *rail : {static_cast<QWidget *>(genreRail), static_cast<QWidget *>(seasonRail)}) {
    auto *inset = new QWidget;
    auto *row = new QHBoxLayout(inset);
    row->setContentsMargins(32, 0, 32, 0);
    row->addWidget(rail);
    column->addWidget(inset);
  }
  auto *sortRow = new QWidget;
  auto *sortLayout = new QHBoxLayout(sortRow);
  sortLayout->setContentsMargins(32, 0, 32, 0);
  sortLayout->addWidget(sort);
  column->addWidget(sortRow);
  column->addStretch(1);

  QTimer::singleShot(300, root, [wide, shortShelf, genreRail] {
    // 260 px is less than two cards of 152 px, so there is content to scroll to on both sides.
    wide->list()->jumpTo(260);
    pretendHover(wide->row());
    pretendHover(wide->header());
    pretendHover(genreRail);
    // Keyboard mode is set after the faked hovers and before the focus, so the focused card is
    // shown in that mode.
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
    shortShelf->seeAllCard()->setFocus(Qt::TabFocusReason);
  });
  return root;
}

const tavro::gallery::SceneRegistration kShelvesScene(QStringLiteral("shelves"), buildShelves);

}  // namespace
