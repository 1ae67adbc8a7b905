// The add-ons page offscreen over a scripted add-ons service: what a tile shows
// for each add-on, where the links switch appears, the clipboard offer and the
// install-link confirmation, keyboard reordering and the back action, and texts
// in the window's language.
#include "features/addons/addon_tile.h"
#include "features/addons/addons_screen.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "service_fakes.h"
#include "spine/distribution.h"
#include "testing/wait.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::AddonTile;
using testing::FakeSettings;
using testing::waitFor;
using testing::waitUntil;

AddonView addon(const QString &name) {
  AddonView a;
  a.transportUrl = "https://" + name + ".test";
  a.name = name;
  return a;
}

// The target is taken before the press, so the release goes to the same widget even if the press
// moved the focus. Without a focused widget the ASSERT fails and no key is sent.
void key(int code) {
  QWidget *target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
  QApplication::processEvents();
}

// Stands in for the core with the list `installed`: the scripted operations read and change it and
// answer with futures that are already finished. A test fills the list, calls refresh() on the
// service and then open().
class AddonsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::TvAnchors::resetForTesting();
    ui::TvBackModes::resetForTesting();
    AddonsOps ops;
    // Reads the member at each call, so a change to `installed` shows up in the service after its
    // next refresh.
    ops.addonsList = [this] { return Future<QList<AddonView>>::ready(installed); };
    ops.addonInstall = [this](const QString &url) {
      installs.append(url);
      // The add-on is called "new" whatever the address, which is why the snack reads "Installed
      // new". The address is kept exactly as it came, so tests can see what the page passed on.
      AddonView view = addon("new");
      view.transportUrl = url;
      installed.append(view);
      return Future<AddonView>::ready(view);
    };
    ops.addonsReorder = [this](const QStringList &urls) {
      reorders.append(urls);
      QList<AddonView> next;
      // Rebuilds the list in the order of the addresses: a, b, c with the request b, a, c becomes
      // b, a, c. An address that is not installed adds nothing, and an add-on missing from the
      // request drops out.
      for (const QString &url : urls) {
        for (const AddonView &a : std::as_const(installed)) {
          if (a.transportUrl == url) next.append(a);
        }
      }
      installed = next;
      return Future<void>::ready();
    };
    ops.settingsGet = [this](const QString &k) { return settings.get(k); };
    ops.settingsSet = [this](const QString &k, const QString &v) { return settings.set(k, v); };
    ops.refreshBoard = [] {};
    service = std::make_unique<AddonsService>(ops);
    // The board gets just the two settings functions, and they share one fake store with the
    // add-ons service, so both see the same values.
    BoardOps boardOps;
    boardOps.settingsGet = ops.settingsGet;
    boardOps.settingsSet = ops.settingsSet;
    board = std::make_unique<BoardService>(boardOps);
    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1300, 900);
  }
  // The page goes before the window that contains it and before the services it points to. A page
  // the test has already deleted leaves a null QPointer, and deleting that does nothing.
  void TearDown() override {
    delete screen;
    window.reset();
  }

  // `tweak` runs after the defaults are set and before the page is built, so it can replace any of
  // them for a single test.
  AddonsScreen *open(std::optional<QString> install = std::nullopt,
                     const std::function<void(AddonsScreenOps &)> &tweak = {}) {
    AddonsScreenOps ops;
    ops.addons = service.get();
    ops.board = board.get();
    // This page runs without a library service, so the tests here also cover a null pointer in
    // that field.
    ops.library = nullptr;
    ops.readClipboard = [this] {
      ++clipboardReads;
      return clipboard;
    };
    ops.push = [this](const QString &location, std::any) { pushes.append(location); };
    ops.openLink = [this](QWidget *, const QString &url) { opened.append(url); };
    ops.snack = [this](const QString &text) { snacks.append(text); };
    if (tweak) tweak(ops);
    screen = new AddonsScreen(std::move(install), ops);
    window->layout()->addWidget(screen);
    window->show();
    QApplication::setActiveWindow(window.get());
    // Compares with `installed`, so a test that fills that list must have refreshed the service
    // first. With nothing installed the wait ends at once.
    waitUntil([this] { return screen->tiles().size() == installed.size(); });
    return screen;
  }

  ui::ModalEntry *topDialog() const {
    ui::ModalLayer *layer = ui::ModalLayer::find(window.get());
    return layer ? layer->top() : nullptr;
  }

  QList<AddonView> installed;
  QStringList installs;
  QList<QStringList> reorders;
  FakeSettings settings;
  std::unique_ptr<AddonsService> service;
  std::unique_ptr<BoardService> board;
  std::unique_ptr<QWidget> window;
  // Becomes null when a test deletes the page, which allows several pages one after the other in
  // the same window.
  QPointer<AddonsScreen> screen;
  std::optional<QString> clipboard;
  int clipboardReads = 0;
  QStringList pushes;
  QStringList opened;
  QStringList snacks;
};

TEST_F(AddonsPage, TileShowsBadgesChipsAndOnlyWebConfigurePages) {
  AddonView plain = addon("plain");
  AddonView healthy = addon("healthy");
  // A measured time makes the health badge appear, here as "85 ms". The plain add-on has none, and
  // its badge stays hidden.
  healthy.lastMs = 85;
  healthy.version = QStringLiteral("1.2.0");
  // A line break and 50,000 more characters: the tile has to show this as text without the break
  // and at most 40 pixels high, as checked below.
  healthy.description = QStringLiteral("Line one\nline two ") + QString(50000, QLatin1Char('x'));
  healthy.resources = {"catalog", "meta", "stream"};
  healthy.catalogCount = 2;
  HomeCatalogView home;
  home.key = QStringLiteral("k1");
  home.name = QStringLiteral("Top");
  healthy.homeCatalogs = {home};
  healthy.configurable = true;
  healthy.logo = QStringLiteral("file:///etc/hostname");
  AddonView failing = addon("failing");
  failing.lastMs = 900;
  // The failure outranks the time: with 900 ms measured as well, the badge reads "failing" and not
  // a number.
  failing.lastOk = false;
  // Four catalogues but no home catalogue: the chip is shown with the count, yet it cannot be
  // pressed and has no tooltip, as there are no shelves to choose from.
  failing.catalogCount = 4;
  failing.configurationRequired = true;
  failing.configurable = true;
  // The configure address is built from the transport URL, so this scheme leads to no web page and
  // the button stays hidden although the add-on calls itself configurable.
  failing.transportUrl = QStringLiteral("stremio://failing.test");
  installed = {plain, healthy, failing};
  waitFor(service->refresh());
  open();

  AddonTile *p = screen->tileFor(plain.transportUrl);
  AddonTile *h = screen->tileFor(healthy.transportUrl);
  AddonTile *f = screen->tileFor(failing.transportUrl);
  ASSERT_TRUE(p && h && f);
  EXPECT_FALSE(p->healthBadge()->isVisibleTo(p));
  // Without a description the tile shows the add-on's address in its place.
  EXPECT_EQ(p->descriptionLabel()->text(), plain.transportUrl);
  EXPECT_FALSE(p->catalogChip()->isVisibleTo(p));
  EXPECT_FALSE(p->configureButton()->isVisibleTo(p));
  EXPECT_FALSE(p->versionLabel()->isVisibleTo(p));

  EXPECT_EQ(h->healthBadge()->text(), QStringLiteral("85 ms"));
  EXPECT_EQ(h->versionLabel()->text(), QStringLiteral("v1.2.0"));
  EXPECT_FALSE(h->setupBadge()->isVisibleTo(h));
  EXPECT_FALSE(h->descriptionLabel()->text().contains(QLatin1Char('\n')));
  EXPECT_LE(h->descriptionLabel()->height(), 40);
  ASSERT_EQ(h->resourceChips().size(), 3);
  EXPECT_EQ(h->resourceChips()[2]->text(), QStringLiteral("stream"));
  EXPECT_TRUE(h->catalogChip()->isVisibleTo(h));
  EXPECT_TRUE(h->catalogChip()->isActivatable());
  EXPECT_EQ(h->catalogChip()->toolTip(), QStringLiteral("Home shelves"));
  EXPECT_TRUE(h->configureButton()->isVisibleTo(h));
  // A logo outside the web is never requested.
  EXPECT_EQ(h->logo()->objectName(), QStringLiteral("logoFallback"));

  EXPECT_EQ(f->healthBadge()->text(), QStringLiteral("failing"));
  EXPECT_TRUE(f->setupBadge()->isVisibleTo(f));
  EXPECT_EQ(f->setupBadge()->text(), QStringLiteral("needs setup"));
  EXPECT_TRUE(f->catalogChip()->isVisibleTo(f));
  EXPECT_FALSE(f->catalogChip()->isActivatable());
  EXPECT_TRUE(f->catalogChip()->toolTip().isEmpty());
  // Its configure page is no web address: no button, and nothing opens.
  EXPECT_FALSE(f->configureButton()->isVisibleTo(f));
  // activate() is called on the hidden button too, since hiding alone would not prove that it
  // opens nothing. The list below must then hold the healthy add-on's address alone: its transport
  // URL with "/configure" added.
  f->configureButton()->activate();
  h->configureButton()->activate();
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://healthy.test/configure")});
  EXPECT_EQ(screen->installedCount()->text(), QStringLiteral("3 INSTALLED · DRAG TO PRIORITIZE"));
}

TEST_F(AddonsPage, LinksSwitchOnlyForTheDefaultProfileOfAnUnpackagedClient) {
  // Returns a function for open()'s `tweak`. The two flags are captured by value because that
  // function runs after this call has returned.
  const auto withSwitch = [](bool isolated, bool packaged) {
    return [isolated, packaged](AddonsScreenOps &ops) {
      ops.isolatedProfile = isolated;
      ops.storePackage = packaged;
      ops.linksSwitch = [] {
        auto *w = new QWidget();
        // The name lets the last check search the whole window for the widget, besides asking the
        // page's own accessor.
        w->setObjectName(QStringLiteral("linksSwitch"));
        return w;
      };
    };
  };
  open(std::nullopt, withSwitch(false, false));
  EXPECT_NE(screen->linksSwitch(), nullptr);
  delete screen;
  open(std::nullopt, withSwitch(true, false));
  EXPECT_EQ(screen->linksSwitch(), nullptr);
  delete screen;
  // Set just long enough for the detection below to read it, then removed, so the pages opened
  // afterwards and other tests do not run as a Flatpak.
  qputenv("FLATPAK_ID", "org.example.Tavro");
  const bool packaged = detectStorePackage([](const char *name) { return std::getenv(name); }, false);
  qunsetenv("FLATPAK_ID");
  EXPECT_TRUE(packaged);
  open(std::nullopt, withSwitch(false, packaged));
  EXPECT_EQ(screen->linksSwitch(), nullptr);
  EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("linksSwitch")), nullptr);
}

TEST_F(AddonsPage, ClipboardIsReadOnlyWithoutAnInstallLinkAndOfferedWhenUnrelated) {
  installed = {addon("have")};
  waitFor(service->refresh());
  // The blanks around the link must not prevent the offer; the label then shows the host alone,
  // "other.test".
  clipboard = QStringLiteral("  https://other.test/manifest.json ");
  open();
  EXPECT_EQ(clipboardReads, 1);
  ASSERT_TRUE(screen->clipboardOffer()->isVisibleTo(screen));
  EXPECT_EQ(screen->clipboardText()->text(), QStringLiteral("Addon link on your clipboard: other.test"));
  screen->clipboardClose()->activate();
  EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen));
  delete screen;

  // Related to an installed add-on, or not a link at all: no offer.
  for (const QString &text : {QStringLiteral("https://have.test/manifest.json?x=1"), QStringLiteral("hello"),
                              QStringLiteral("https://a.test/my addon/manifest.json")}) {
    // The first text differs from the installed add-on's address by the manifest path and a query,
    // yet counts as the same add-on. The third looks like a link but has a space in its path.
    clipboard = text;
    open();
    EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen)) << text.toStdString();
    delete screen;
  }

  clipboard = QStringLiteral("https://other.test/manifest.json");
  // The earlier pages have each read the clipboard, so the count starts again before the page with
  // an install link is opened.
  clipboardReads = 0;
  open(QStringLiteral("stremio://linked.test/manifest.json"));
  EXPECT_EQ(clipboardReads, 0);
  EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen));
  // The confirmation comes up after open() returns, so it is awaited and closed before the test
  // ends.
  waitUntil([this] { return topDialog() != nullptr; });
  topDialog()->close();
}

TEST_F(AddonsPage, InstallLinkIsConfirmedOnceCancelKeepsItEmptyInstallsNothing) {
  const QString link = QStringLiteral("stremio://linked.test/manifest.json");
  open(link);
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  auto *body = topDialog()->findChild<ui::StyledLabel *>(QStringLiteral("confirmBody"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->text(), link);
  auto *cancel = topDialog()->findChild<ui::TvControl *>(QStringLiteral("confirmCancel"));
  cancel->activate();
  ASSERT_TRUE(waitUntil([this] { return topDialog() == nullptr; }));
  // Cancelling puts the link into the field, so the user can still install it by hand, while
  // `installs` shows that nothing was sent.
  EXPECT_EQ(screen->urlField()->text(), link);
  EXPECT_TRUE(installs.isEmpty());
  // Shown again, the page does not ask a second time.
  screen->hide();
  screen->show();
  QApplication::processEvents();
  EXPECT_EQ(topDialog(), nullptr);
  delete screen;

  open(link);
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  topDialog()->findChild<ui::TvControl *>(QStringLiteral("confirmAccept"))->activate();
  ASSERT_TRUE(waitUntil([this] { return installs.size() == 1; }));
  // The link reaches the service with its "stremio" scheme unchanged; the page does not rewrite
  // it.
  EXPECT_EQ(installs.front(), link);
  ASSERT_TRUE(waitUntil([this] { return screen->urlField()->text().isEmpty() && !snacks.isEmpty(); }));
  EXPECT_EQ(snacks.back(), QStringLiteral("Installed new"));
  delete screen;

  // The key without a value still asks; confirming installs nothing.
  open(QString());
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  // QString() makes an optional that holds an empty text, which is not the same as std::nullopt:
  // the page has a link to ask about, and the body of the question is empty.
  EXPECT_EQ(topDialog()->findChild<ui::StyledLabel *>(QStringLiteral("confirmBody"))->text(), QString());
  topDialog()->findChild<ui::TvControl *>(QStringLiteral("confirmAccept"))->activate();
  QApplication::processEvents();
  // Still the one install from the page before; accepting the empty link added none.
  EXPECT_EQ(installs.size(), 1);
}

TEST_F(AddonsPage, KeyboardReorderMovesByStepsAndBackLeavesTheMode) {
  installed = {addon("a"), addon("b"), addon("c")};
  waitFor(service->refresh());
  open();
  AddonTile *a = screen->tileFor(installed[0].transportUrl);
  a->handle()->setFocus();
  key(Qt::Key_Return);
  ASSERT_TRUE(a->isMoving());
  key(Qt::Key_Down);
  ASSERT_TRUE(waitUntil([this] { return reorders.size() == 1; }));
  EXPECT_EQ(reorders[0], (QStringList{addon("b").transportUrl, addon("a").transportUrl, addon("c").transportUrl}));
  // The focus is awaited as well as the position, because key() sends to the focused widget: the
  // next Down must find the handle after its tile has moved.
  ASSERT_TRUE(waitUntil([&] { return screen->tiles().indexOf(a) == 1 && a->handle()->hasFocus(); }));
  key(Qt::Key_Down);
  ASSERT_TRUE(waitUntil([this] { return reorders.size() == 2 && screen->tiles().indexOf(screen->tileFor(addon("a").transportUrl)) == 2; }));
  // At the end: nothing more to save.
  key(Qt::Key_Down);
  QApplication::processEvents();
  // The order is now b, c, a, so a further Down has nowhere to go. It neither saves again nor ends
  // the move mode.
  EXPECT_EQ(reorders.size(), 2);
  EXPECT_TRUE(a->isMoving());
  key(Qt::Key_Escape);
  EXPECT_FALSE(a->isMoving());
  // Out of the mode, the arrows move focus again and save nothing.
  a->handle()->setFocus();
  key(Qt::Key_Up);
  EXPECT_EQ(reorders.size(), 2);
  // The back action leaves the mode first.
  a->handle()->setFocus();
  key(Qt::Key_Return);
  ASSERT_TRUE(a->isMoving());
  // closeActive() tells whether there was a mode to leave: the first call ends the move mode and
  // returns true, the second finds none and returns false.
  EXPECT_TRUE(ui::TvBackModes::closeActive());
  EXPECT_FALSE(a->isMoving());
  EXPECT_FALSE(ui::TvBackModes::closeActive());
}

TEST_F(AddonsPage, TextsFollowTheLanguage) {
  installed = {addon("a")};
  installed[0].catalogCount = 3;
  waitFor(service->refresh());
  open();
  EXPECT_EQ(screen->installButton()->text(), QStringLiteral("Install"));
  LocalizationScope::find(window.get())->setLocale(AppLocale::parse(u"de"));
  QEvent change(QEvent::LanguageChange);
  // The event is sent by hand to each child widget. sendEvent() delivers at once and does not take
  // the event over, so one object on the stack serves them all.
  for (QWidget *w : window->findChildren<QWidget *>()) QCoreApplication::sendEvent(w, &change);
  ASSERT_TRUE(waitUntil([this] { return screen->installButton()->text() != QStringLiteral("Install"); }));
  // The expected texts come from the page's own localisation, so the test holds no German wording
  // and does not break when a translation changes.
  const AppLocalizations &de = L10nX::t(screen);
  EXPECT_EQ(screen->installButton()->text(), de.install());
  EXPECT_EQ(screen->importButton()->text(), de.importFromStremio());
  EXPECT_EQ(screen->installedCount()->text(), de.installedDrag(1));
  EXPECT_EQ(screen->tiles()[0]->catalogChip()->text(), de.catalogsCount(3));
}

TEST_F(AddonsPage, LeftAndRightWalkATilesOwnRow) {
  AddonView full = addon("full");
  full.configurable = true;
  full.catalogCount = 2;
  HomeCatalogView home;
  home.key = QStringLiteral("k");
  full.homeCatalogs = {home};
  installed = {full, addon("plain")};
  waitFor(service->refresh());
  open();
  AddonTile *tile = screen->tiles()[0];
  // Starts at the right end of the row, so that Left has to pass every control the tile shows.
  tile->removeButton()->setFocus();
  QStringList path;
  for (int i = 0; i < 5; ++i) {
    key(Qt::Key_Left);
    QWidget *now = QApplication::focusWidget();
    // A dash marks a step after which no widget had the focus. Five steps are recorded but the
    // first four are compared, because the fifth starts at the handle, where the tile's row ends.
    path << (now ? now->objectName() : QStringLiteral("-"));
  }
  // At the handle, Left is the page's again (the rail's edge).
  EXPECT_EQ(path.mid(0, 4), (QStringList{"enableSwitch", "configure", "catalogChip", "dragHandle"}));
  tile->handle()->setFocus();
  key(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), tile->catalogChip());
  // A tile without a chip or a configure page skips them.
  AddonTile *plain = screen->tiles()[1];
  // The plain tile hides its chip and its configure button, so Right from the handle must land
  // directly on the switch instead of stopping at a hidden control.
  plain->handle()->setFocus();
  key(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), plain->enableSwitch());
}

}  // namespace
}  // namespace tavro
