// The discover page offscreen, in a window with a localization scope and a page
// route scope, over scripted catalogues and an add-on service with a scripted list.
#include "discover_rig.h"
#include "features/catalog/browse_grid.h"
#include "features/catalog/genre_chip.h"
#include "features/discover/discover_screen.h"
#include "features/discover/discover_select.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/library_service.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/skeleton.h"
#include "ui/widgets/skeleton_loading.h"
#include "ui/widgets/sort_chips.h"

#include <QApplication>
#include <QCursor>
#include <QSlider>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <map>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::addonOf;
using testing::catalogOf;
using testing::pageOfTitles;
using testing::ScriptedCatalogues;
using testing::titleOf;
using testing::waitFor;

const QString kAddonA = QStringLiteral("http://127.0.0.1:9/a/manifest.json");
const QString kAddonB = QStringLiteral("http://127.0.0.1:9/b/manifest.json");

template <class List>
QStringList screenIds(const List &items) {
  QStringList out;
  for (const MetaPreview &item : items) out.append(item.id);
  return out;
}

struct DiscoverRig {
  ScriptedCatalogues pages;
  QList<AddonView> addonList = {
      addonOf("Alpha", kAddonA,
              {catalogOf(kAddonA, "top", {"Action", "drama"}), catalogOf(kAddonA, "shows", {}, "series")}),
      addonOf("Beta", kAddonB, {catalogOf(kAddonB, "best", {"ACTION", "Comedy"})}),
  };
  std::map<QString, QString> settings;
  QStringList stored;
  QStringList pushes;
  QSet<QString> hidden;
  ui::ManualScheduler scheduler;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<AddonsService> addons;
  std::unique_ptr<QWidget> window;
  ui::RouteScope *route = nullptr;
  LocalizationScope *l10n = nullptr;
  QPointer<DiscoverScreen> screen;

  DiscoverRig() {
    LibraryOps libraryOps;
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);
    AddonsOps addonOps;
    addonOps.addonsList = [this] { return Future<QList<AddonView>>::ready(addonList); };
    addonOps.settingsGet = [](const QString &) { return Future<std::optional<QString>>::ready(std::nullopt); };
    addonOps.addonSetEnabled = [this](const QString &url, bool enabled) {
      for (AddonView &addon : addonList) {
        if (addon.transportUrl == url) addon.enabled = enabled;
      }
      return Future<void>::ready();
    };
    addonOps.refreshBoard = [] {};
    addons = std::make_unique<AddonsService>(addonOps);
    window = std::make_unique<QWidget>();
    l10n = new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    route = new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(1400, 900);
  }
  ~DiscoverRig() {
    delete screen;
    window.reset();
  }

  DiscoverOps ops() {
    DiscoverOps o;
    o.page = pages.source();
    o.settingsGet = [this](const QString &key) {
      const auto it = settings.find(key);
      return Future<std::optional<QString>>::ready(it == settings.end() ? std::nullopt
                                                                         : std::optional<QString>(it->second));
    };
    o.settingsSet = [this](const QString &key, const QString &value) {
      stored.append(key + "=" + value);
      settings[key] = value;
      return Future<void>::ready();
    };
    o.hiddenCatalogs = [this] { return Future<QSet<QString>>::ready(hidden); };
    o.push = [this](const QString &location) { pushes.append(location); };
    o.addons = addons.get();
    o.library = library.get();
    o.scheduler = &scheduler;
    return o;
  }

  DiscoverScreen *open() {
    screen = new DiscoverScreen(ops());
    window->layout()->addWidget(screen);
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    QApplication::setActiveWindow(window.get());
    window->setFocus(Qt::OtherFocusReason);
    settle();
    return screen;
  }
  static void settle() { ScriptedCatalogues::settle(); }
  void stepGate() {
    for (int i = 0; i < 8; ++i) {
      scheduler.advance(200ms);
      settle();
    }
  }
  // Picks the entry labelled `label` in the sheet that `select` opens.
  void choose(discover::DiscoverSelect *select, const QString &label) {
    select->activate();
    settle();
    ui::ModalLayer *layer = ui::ModalLayer::find(window.get());
    ASSERT_TRUE(layer && layer->top());
    auto *sheet = layer->top()->findChild<ui::OptionsSheet *>();
    ASSERT_NE(sheet, nullptr);
    for (ui::OptionRow *row : sheet->rows()) {
      if (row->spec().label == label) {
        row->activate();
        settle();
        return;
      }
    }
    FAIL() << "no entry " << label.toStdString();
  }
};

QStringList chipTexts(const std::vector<ui::TvChip *> &chips) {
  QStringList out;
  for (const ui::TvChip *chip : chips) out.append(chip->text() + (chip->isSelected() ? "*" : ""));
  return out;
}

QStringList genreTexts(const DiscoverScreen *screen) {
  QStringList out;
  for (const catalog::GenreChip *chip : screen->genreChips()) out.append(chip->text() + (chip->isSelected() ? "*" : ""));
  return out;
}

QStringList entryLabels(const discover::DiscoverSelect *select) {
  QStringList out;
  for (const discover::SelectEntry &entry : select->entries()) out.append(entry.label);
  return out;
}

TEST(DiscoverScreen, FirstLoadMergesEveryCatalogueOfTheTypeIntoOneGrid) {
  DiscoverRig rig;
  DiscoverScreen *screen = rig.open();
  // The add-on list was empty: the page asked for it, and its arrival starts the first load.
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  EXPECT_EQ(rig.pages.open(), (QStringList{"top", "best"}));
  EXPECT_EQ(chipTexts(screen->typeChips()), (QStringList{"Movies*", "Series"}));
  ASSERT_TRUE(screen->catalogSelect()->isVisible());
  EXPECT_EQ(entryLabels(screen->catalogSelect()),
            (QStringList{"All catalogs", QString::fromUtf8("TOP · Alpha"), QString::fromUtf8("BEST · Beta")}));
  EXPECT_EQ(screen->catalogSelect()->currentLabel(), "All catalogs");
  EXPECT_EQ(genreTexts(screen), (QStringList{"Action", "Comedy", "drama"}));
  EXPECT_EQ(screen->yearFromSelect()->currentLabel(), "Any");
  EXPECT_EQ(screen->yearFromSelect()->entries().size(), 1u + 77u);
  EXPECT_EQ(screen->yearFromSelect()->entries()[1].label, "2026");
  EXPECT_EQ(screen->yearFromSelect()->entries().back().label, "1950");
  EXPECT_EQ(screen->ratingLabel()->text(), "Any rating");
  EXPECT_EQ(screen->loadingRow()->objectName(), "loadingTitles");
  EXPECT_TRUE(screen->placeholders()->isVisible());
  EXPECT_EQ(screen->intro()->text().left(20), "Filter across all yo");

  rig.pages.answer("best", pageOfTitles("b", 0, 2));
  rig.pages.answer("top", pageOfTitles("t", 0, 3));
  EXPECT_EQ(screenIds(screen->grid()->items()), (QStringList{"t0", "b0", "t1", "b1", "t2"}));
  EXPECT_EQ(screen->loadingRow()->objectName(), "loadingMore");
  EXPECT_FALSE(screen->placeholders()->isVisible());
  EXPECT_EQ(screen->noMatches(), nullptr);

  // A card opens the title's details; a title without a type takes the selected one.
  auto *cell = qobject_cast<ui::WatchStatePoster *>(screen->grid()->cell(0));
  ASSERT_TRUE(cell && cell->current());
  qobject_cast<ui::PosterCard *>(cell->current())->activate();
  EXPECT_EQ(rig.pushes, QStringList{"/details/movie/t0"});
}

TEST(DiscoverScreen, ChipsSelectsAndTheRatingSliderRestart) {
  DiscoverRig rig;
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  const int start = screen->pager()->restarts();

  // A genre chip: one genre is sent as each catalogue writes it.
  screen->genreChips()[0]->activate();
  EXPECT_EQ(genreTexts(screen), (QStringList{"Action*", "Comedy", "drama"}));
  EXPECT_EQ(rig.pages.request("best").genre, QStringLiteral("ACTION"));

  // The lower year, from its sheet in the modal layer; focus comes back to the box.
  rig.choose(screen->yearFromSelect(), "1999");
  EXPECT_EQ(screen->pager()->yearFrom(), 1999);
  EXPECT_EQ(screen->yearFromSelect()->currentLabel(), "1999");
  EXPECT_TRUE(testing::waitUntil([&] { return screen->yearFromSelect()->hasFocus(); }));
  EXPECT_EQ(screen->pager()->restarts(), start + 2);

  // A drag shows each value at once and restarts only at its release.
  QSlider *slider = screen->ratingSlider();
  slider->setSliderDown(true);
  slider->setValue(14);
  slider->setValue(15);
  EXPECT_EQ(screen->ratingLabel()->text(), QString::fromUtf8("★ 7.5+"));
  EXPECT_EQ(screen->pager()->restarts(), start + 2);
  slider->setSliderDown(false);
  EXPECT_EQ(screen->pager()->restarts(), start + 3);
  EXPECT_EQ(screen->pager()->minRating(), 7.5);
  // A key step is a whole change; a step back to 0 reads "Any rating".
  slider->setFocus();
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QCoreApplication::sendEvent(slider, &right);
  EXPECT_EQ(screen->pager()->minRating(), 8.0);
  EXPECT_EQ(screen->pager()->restarts(), start + 4);
  slider->setValue(0);
  EXPECT_EQ(screen->ratingLabel()->text(), "Any rating");
  EXPECT_EQ(screen->pager()->restarts(), start + 5);

  // The selected type chip again: restarts and clears catalogue and genres.
  rig.choose(screen->catalogSelect(), QString::fromUtf8("BEST · Beta"));
  EXPECT_EQ(genreTexts(screen), (QStringList{"ACTION", "Comedy"}));
  EXPECT_EQ(rig.pages.open().last(), "best");
  screen->typeChips()[0]->activate();
  EXPECT_EQ(screen->pager()->catalogKey(), std::nullopt);
  EXPECT_EQ(screen->catalogSelect()->currentLabel(), "All catalogs");
  EXPECT_TRUE(screen->pager()->genres().isEmpty());
}

TEST(DiscoverScreen, ATypeWithoutCataloguesShowsNeitherLoadingNorNoMatches) {
  DiscoverRig rig;
  rig.settings["discover.sort"] = "rating";
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  // The series type has one catalogue: no selector. The channel of nobody: nothing at all.
  screen->typeChips()[1]->activate();
  EXPECT_FALSE(screen->catalogSelect()->isVisible());
  EXPECT_EQ(rig.pages.open().last(), "shows");
  rig.addonList[0].homeCatalogs.removeLast();
  (void)rig.addons->refresh();
  rig.settle();
  screen->typeChips()[1]->activate();
  EXPECT_TRUE(screen->pager()->cursors().empty());
  EXPECT_EQ(screen->loadingRow(), nullptr);
  EXPECT_EQ(screen->noMatches(), nullptr);
  EXPECT_FALSE(screen->placeholders()->isVisible());
  EXPECT_EQ(screen->grid()->itemCount(), 0);
  // A type that an add-on brings later gets its chip, labelled in the page's language.
  const QString gamma = QStringLiteral("http://127.0.0.1:9/g/manifest.json");
  rig.addonList.append(addonOf("Gamma", gamma, {catalogOf(gamma, "an", {}, "anime")}));
  (void)rig.addons->refresh();
  rig.settle();
  EXPECT_EQ(chipTexts(screen->typeChips()), (QStringList{"Movies", "Series*", "Anime"}));
}

TEST(DiscoverScreen, NothingPassingEndsWithTheNoMatchText) {
  DiscoverRig rig;
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  rig.choose(screen->yearFromSelect(), "2010");
  rig.choose(screen->yearToSelect(), "2000");
  for (int i = 0; i < 40 && !screen->pager()->exhausted(); ++i) {
    rig.pages.answerAll([](const CatalogPageRequest &r) { return pageOfTitles(r.catalogId, int(r.skip), 10); });
    (void)screen->pager()->fetchMore();
    rig.settle();
  }
  ASSERT_NE(screen->noMatches(), nullptr);
  EXPECT_EQ(screen->noMatches()->text().left(28), "Nothing matches these filter");
  EXPECT_EQ(screen->loadingRow(), nullptr);
  EXPECT_FALSE(screen->placeholders()->isVisible());
}

TEST(DiscoverScreen, AStoredSortWaitsWithPlaceholdersAndCuratedShowsTheCollected) {
  DiscoverRig rig;
  rig.settings["discover.sort"] = "rating";
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  EXPECT_EQ(screen->pager()->sort(), DiscoverSort::Rating);
  EXPECT_TRUE(screen->sortChips()->chip(DiscoverSort::Rating)->isSelected());
  rig.pages.answerOpen([](const CatalogPageRequest &r) { return pageOfTitles(r.catalogId, int(r.skip), 10); });
  // Still collecting: the next batch is on its way without scrolling, the grid stays empty.
  EXPECT_EQ(rig.pages.waiting(), 2u);
  EXPECT_EQ(screen->grid()->itemCount(), 0);
  EXPECT_TRUE(screen->placeholders()->isVisible());
  EXPECT_EQ(screen->loadingRow()->objectName(), "loadingTitles");
  screen->sortChips()->chip(DiscoverSort::Curated)->activate();
  EXPECT_EQ(rig.stored, QStringList{"discover.sort=curated"});
  EXPECT_EQ(screenIds(screen->grid()->items()), screenIds(screen->pager()->collected()));
  EXPECT_EQ(screen->grid()->itemCount(), 20);
  // Three seconds after the restart with titles in hand, a sorted view shows.
  screen->sortChips()->chip(DiscoverSort::Az)->activate();
  EXPECT_EQ(screen->grid()->itemCount(), 0);
  rig.scheduler.advance(3s);
  rig.settle();
  EXPECT_EQ(screenIds(screen->grid()->items()),
            screenIds(sortPreviews(screen->pager()->collected(), DiscoverSort::Az)));
}

TEST(DiscoverScreen, DisablingTheSelectedCataloguesAddOnFallsBackToAllOnce) {
  DiscoverRig rig;
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  rig.choose(screen->catalogSelect(), QString::fromUtf8("BEST · Beta"));
  ASSERT_EQ(screen->pager()->catalogKey(), kAddonB + "|movie|best");
  rig.pages.answerAll([](const CatalogPageRequest &r) { return pageOfTitles(r.catalogId, int(r.skip), 5, false); });
  const int restarts = screen->pager()->restarts();

  waitFor(rig.addons->setEnabled(kAddonB, false));
  rig.settle();
  EXPECT_EQ(screen->pager()->restarts(), restarts + 1);
  EXPECT_EQ(screen->pager()->catalogKey(), std::nullopt);
  // One catalogue is left: no selector; when it comes back the selector reads "All catalogs".
  EXPECT_FALSE(screen->catalogSelect()->isVisible());
  EXPECT_EQ(rig.pages.open(), QStringList{"top"});
  // Frames go by, answered and not: no restart more.
  rig.pages.answerAll([](const CatalogPageRequest &r) { return pageOfTitles(r.catalogId, int(r.skip), 5, false); });
  for (int frame = 0; frame < 120; ++frame) {
    screen->update();
    rig.settle();
  }
  EXPECT_EQ(screen->pager()->restarts(), restarts + 1);
  waitFor(rig.addons->setEnabled(kAddonB, true));
  rig.settle();
  EXPECT_EQ(screen->pager()->restarts(), restarts + 1);
  EXPECT_TRUE(screen->catalogSelect()->isVisible());
  EXPECT_EQ(screen->catalogSelect()->currentLabel(), "All catalogs");
}

TEST(DiscoverScreen, TextsFollowTheLanguageAndTheIntroWrapsInANarrowWindow) {
  DiscoverRig rig;
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  rig.l10n->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(screen, &change);
  rig.settle();
  EXPECT_EQ(chipTexts(screen->typeChips()).first(), "Filme*");
  EXPECT_EQ(screen->yearFromSelect()->hint(), "Ab Jahr");
  EXPECT_EQ(screen->catalogSelect()->currentLabel(), "Alle Kataloge");
  EXPECT_EQ(screen->ratingLabel()->text(), "Jede Bewertung");

  for (const char *locale : {"ja", "de"}) {
    SCOPED_TRACE(locale);
    rig.l10n->setLocale(AppLocale::parse(QString::fromLatin1(locale)));
    QCoreApplication::sendEvent(screen, &change);
    rig.window->resize(700, 700);
    rig.settle();
    // The intro takes every line its width needs.
    ui::StyledLabel *intro = screen->intro();
    EXPECT_GE(intro->height(), intro->heightForWidth(intro->width()));
    EXPECT_GT(intro->heightForWidth(intro->width()), QFontMetrics(intro->font()).height() * 3 / 2);
    EXPECT_LE(intro->geometry().right(), screen->scrollView()->viewport()->width());
  }
}

TEST(DiscoverScreen, TheFirstTypeChipTakesTheFocusAndHiddenCataloguesLeaveTheUnion) {
  DiscoverRig rig;
  rig.hidden = {kAddonB + "|movie|best"};
  DiscoverScreen *screen = rig.open();
  ASSERT_TRUE(testing::waitUntil([&] { return rig.pages.waiting() == 2u; }));
  EXPECT_TRUE(testing::waitUntil([&] { return screen->typeChips()[0]->hasFocus(); }));
  // Hidden from Home: still paged, but its genres are not offered.
  EXPECT_EQ(genreTexts(screen), (QStringList{"Action", "drama"}));
  // A type chip of another type: its genres, and the grid's first cell still opens.
  rig.pages.answerAll([](const CatalogPageRequest &r) {
    CatalogPageResult page;
    MetaPreview item = titleOf(r.catalogId + "-untyped");
    item.type.reset();
    page.items = {item};
    return page;
  });
  screen->typeChips()[1]->activate();
  rig.pages.answerAll([](const CatalogPageRequest &r) {
    CatalogPageResult page;
    MetaPreview item = titleOf(r.catalogId + "-untyped");
    item.type.reset();
    page.items = {item};
    return page;
  });
  auto *cell = qobject_cast<ui::WatchStatePoster *>(screen->grid()->cell(0));
  ASSERT_TRUE(cell && cell->current());
  qobject_cast<ui::PosterCard *>(cell->current())->activate();
  EXPECT_EQ(rig.pushes, QStringList{"/details/series/shows-untyped"});
}

}  // namespace
}  // namespace tavro
