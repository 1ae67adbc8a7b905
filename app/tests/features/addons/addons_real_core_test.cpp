// The add-ons page over the real core: SDK add-ons on loopback installed by the
// address field and from the clipboard, failed installs from a closed port and
// a fixture answering 500, drag and keyboard reordering saved in the core,
// the enable switch, removal, and the home-shelves dialog's stored set.
#include "real_core_suite.h"
#include "testing/prerequisite.h"
#include "bridge/core_lib.h"
#include "features/addons/addon_tile.h"
#include "features/addons/addons_screen.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "qt_printers.h"
#include "sdk_peer.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "features/addons/stremio_import_dialog.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"
#include "testing/http_fixture.h"
#include "testing/wait.h"
#include "ui/artwork/artwork_cache.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/overlay/modal_layer.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using addons::AddonTile;
using addons::testing::SdkPeer;
using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::waitFor;
using testing::waitUntil;
using namespace std::chrono_literals;

// Blocks on the core's own list for up to 20 seconds and keeps its order, so the tests compare
// what is stored and not what the page shows. With no add-on installed the result is empty.
QStringList coreOrder() {
  QStringList out;
  for (const AddonView &addon : waitFor(TavroCore::addonsList(), 20s)) out.append(addon.transportUrl);
  return out;
}

// Puts the real services and the real page in a bare window; clipboard, navigation, links and
// snacks go to plain members that a test fills or reads. The sequence is: install what the test
// needs, set `clipboard`, call open(), then compare the page with coreOrder().
class AddonsOnRealCore : public testing::RealCoreSuite {
 protected:
  void SetUp() override {
    const std::string why = SdkPeer::prepare();
    // The outcome is only recorded here, and the set-up goes on without a peer. The tests check
    // `peerReady` through TAVRO_REQUIRE before they start one, and report `peerWhy`.
    peerReady = why.empty();
    peerWhy = why;
    ui::TvAnchors::resetForTesting();
    ui::TvBackModes::resetForTesting();
    // Every test starts without add-ons and without hidden shelves.
    for (const QString &url : coreOrder()) waitFor(AddonsOps::core().addonRemove(url), 20s);
    waitFor(TavroCore::settingsSet(QString(keys::boardHiddenCatalogs), QStringLiteral("[]")), 20s);
    AddonsOps ops = AddonsOps::core();
    // The core's function is copied before the field is replaced. The wrapper notes the order and
    // passes it on to that copy, so the save still reaches the core while `reorders` shows how
    // often it was asked.
    const auto reorder = ops.addonsReorder;
    ops.addonsReorder = [this, reorder](const QStringList &urls) {
      reorders.append(urls);
      return reorder(urls);
    };
    // With an empty function here, changes made through the add-ons service do not start the
    // board. The import test relies on this when it looks at the board's status.
    ops.refreshBoard = [] {};
    service = std::make_unique<AddonsService>(ops);
    BoardOps boardOps = BoardOps::core();
    board = std::make_unique<BoardService>(boardOps);
    library = std::make_unique<LibraryService>();
    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    new QVBoxLayout(window.get());
    window->resize(1300, 1000);
  }
  // The page holds raw pointers to the services and sits in the window, so it goes first. If the
  // test has already deleted it, the QPointer is null and this delete does nothing.
  void TearDown() override {
    delete screen;
    window.reset();
    // Nothing of this test may answer after it.
    waitFor(service->refresh(), 20s);
  }

  // Without an argument the page starts with no install link; with one it asks for confirmation.
  // `screen` is simply overwritten, so a test that opens a second page deletes the first one
  // before.
  AddonsScreen *open(std::optional<QString> install = std::nullopt) {
    AddonsScreenOps ops;
    ops.addons = service.get();
    ops.board = board.get();
    ops.library = library.get();
    ops.importDialog = openStremioImport;
    // The lambda reads the member when the page asks, so a test has to set `clipboard` before it
    // calls open().
    ops.readClipboard = [this] { return clipboard; };
    ops.push = [this](const QString &location, std::any) { pushes.append(location); };
    ops.openLink = [this](QWidget *, const QString &url) { opened.append(url); };
    ops.snack = [this](const QString &text) { snacks.append(text); };
    screen = new AddonsScreen(std::move(install), ops);
    window->layout()->addWidget(screen);
    window->show();
    // Qt gives keyboard focus to widgets of the active window, which the handle's key steps and
    // the address field depend on.
    QApplication::setActiveWindow(window.get());
    waitUntil([this] { return service->loaded(); }, 20s);
    return screen;
  }

  // Goes past the page straight to the service, so no snack is recorded. Tests that count snacks
  // after it still start from zero.
  void installDirect(const std::string &url) { waitFor(service->install(QString::fromStdString(url)), 20s); }

  // Null stands both for a window that has no modal layer yet and for a layer with nothing open,
  // so callers can poll it from the start.
  ui::ModalEntry *topDialog() const {
    ui::ModalLayer *layer = ui::ModalLayer::find(window.get());
    return layer ? layer->top() : nullptr;
  }
  // Waits for a dialog, presses the control with this object name and returns once no dialog is
  // left, so the caller can look at the result straight away. A failed ASSERT here leaves only
  // this helper; the calling test runs on.
  void answer(const char *button) {
    ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
    auto *control = topDialog()->findChild<ui::TvControl *>(QString::fromLatin1(button));
    ASSERT_NE(control, nullptr) << button;
    control->activate();
    ASSERT_TRUE(waitUntil([this] { return topDialog() == nullptr; }));
  }

  bool peerReady = false;
  std::string peerWhy;
  HttpFixtureServer fixture;
  std::unique_ptr<AddonsService> service;
  std::unique_ptr<BoardService> board;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<QWidget> window;
  // A QPointer turns null when the page is deleted, which lets tests delete and reopen it midway
  // without leaving TearDown a stale pointer.
  QPointer<AddonsScreen> screen;
  std::optional<QString> clipboard;
  QList<QStringList> reorders;
  QStringList pushes;
  QStringList opened;
  QStringList snacks;
};

TEST_F(AddonsOnRealCore, InstallByFieldAndFailuresKeepTheAddress) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer peer("main");
  fixture.route("GET", "/broken/manifest.json", HttpReply::of(500, "boom"));
  auto *page = open();
  // A blank field does nothing.
  page->urlField()->setText(QStringLiteral("   "));
  page->installButton()->activate();
  // Gives queued work a turn, so that the check below would also notice an install that started a
  // moment late.
  QApplication::processEvents();
  EXPECT_FALSE(service->installing());

  // The manifest address is typed, but the tile is looked up by the peer's base: that is the
  // transport URL under which the core lists the add-on.
  const QString url = QString::fromStdString(peer.base());
  page->urlField()->setText(QString::fromStdString(peer.manifestUrl()));
  page->installButton()->activate();
  // Checked before any event runs: the busy state, the disabled button and the spinner must be
  // there as soon as activate() returns.
  EXPECT_TRUE(service->installing());
  EXPECT_FALSE(page->installButton()->isEnabled());
  EXPECT_TRUE(page->installSpinner()->isVisibleTo(page));
  ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, 20s));
  EXPECT_EQ(snacks.front(), QStringLiteral("Installed Test Main"));
  EXPECT_TRUE(page->urlField()->text().isEmpty());
  EXPECT_TRUE(page->installButton()->isEnabled());
  EXPECT_FALSE(page->installError()->isVisibleTo(page));
  ASSERT_TRUE(waitUntil([&] { return page->tileFor(url) != nullptr; }));
  EXPECT_EQ(page->tileFor(url)->nameLabel()->text(), QStringLiteral("Test Main"));

  // Three ways to fail: nothing listening on the port, a server that answers 500, and an address
  // with a space in its path. None of them may clear the field, since the user would want to
  // correct the text.
  const QString failures[] = {
      QStringLiteral("http://127.0.0.1:1/manifest.json"),
      QString::fromStdString(fixture.url("/broken/manifest.json")),
      QStringLiteral("http://127.0.0.1:1/my addon/manifest.json"),
  };
  for (const QString &bad : failures) {
    page->urlField()->setText(bad);
    // Return in the field has to act like the Install button, which the successful install above
    // used.
    QTest::keyClick(page->urlField(), Qt::Key_Return);
    // Waits for both, because the message from the previous address may still be showing while the
    // next attempt runs.
    ASSERT_TRUE(waitUntil([&] { return page->installError()->isVisibleTo(page) && !service->installing(); }, 30s))
        << bad.toStdString();
    EXPECT_FALSE(page->installError()->text().isEmpty());
    EXPECT_EQ(page->urlField()->text(), bad);
    // The one snack is from the successful install; a failure is reported in the error label and
    // adds none.
    EXPECT_EQ(snacks.size(), 1);
  }
  EXPECT_EQ(page->tiles().size(), 1);
}

TEST_F(AddonsOnRealCore, ClipboardOfferFollowsWhatIsInstalled) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer main("main");
  SdkPeer second("streams2");
  installDirect(main.manifestUrl());
  // The clipboard holds the address of an add-on that is already installed, so the page has
  // nothing to offer.
  clipboard = QString::fromStdString(main.manifestUrl());
  open();
  EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen));
  delete screen;

  // The leading space checks that a link copied with blanks around it is still recognised.
  clipboard = QStringLiteral(" ") + QString::fromStdString(second.manifestUrl());
  open();
  ASSERT_TRUE(screen->clipboardOffer()->isVisibleTo(screen));
  // The offer names the host alone: the scheme, the port and the path of the manifest address are
  // left out.
  EXPECT_EQ(screen->clipboardText()->text(), QStringLiteral("Addon link on your clipboard: 127.0.0.1"));
  screen->clipboardInstall()->activate();
  // The offer goes away on the press itself, before the install has finished; the snack awaited
  // below marks the end.
  EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen));
  ASSERT_TRUE(waitUntil([&] { return snacks.size() == 1; }, 20s));
  EXPECT_EQ(snacks.front(), QStringLiteral("Installed Second Streams"));
  EXPECT_EQ(coreOrder().size(), 2);
}

TEST_F(AddonsOnRealCore, InstallLinkConfirmedFromOutside) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer peer("main");
  const QString url = QString::fromStdString(peer.manifestUrl());
  // A link to an unrelated add-on would normally be offered. It is here to show that the offer
  // stays away when the page was opened with an install link.
  clipboard = QStringLiteral("https://never.test/manifest.json");
  open(url);
  answer("confirmCancel");
  EXPECT_EQ(screen->urlField()->text(), url);
  EXPECT_TRUE(coreOrder().isEmpty());
  EXPECT_FALSE(screen->clipboardOffer()->isVisibleTo(screen));
  delete screen;

  open(url);
  answer("confirmAccept");
  // The core's list and the snack are awaited together, because the page may still be finishing
  // when the core already lists the add-on.
  ASSERT_TRUE(waitUntil([&] { return coreOrder().size() == 1 && !snacks.isEmpty(); }, 20s));
  EXPECT_TRUE(screen->urlField()->text().isEmpty());
}

TEST_F(AddonsOnRealCore, DragWithTheMouseAndStepWithKeysSaveTheOrder) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer main("main");
  SdkPeer second("streams2");
  installDirect(main.manifestUrl());
  installDirect(second.manifestUrl());
  // The starting order is read from the core and not assumed from the order of the installs; the
  // swapped order is built from it.
  const QStringList before = coreOrder();
  ASSERT_EQ(before.size(), 2);
  open();
  ASSERT_TRUE(waitUntil([&] { return screen->tiles().size() == 2; }));
  AddonTile *first = screen->tiles()[0];
  AddonTile *other = screen->tiles()[1];

  // A drag that ends where it started saves nothing.
  QWidget *handle = first->handle();
  // Mouse positions are relative to the handle, so a point on another tile must first be mapped
  // into the handle's coordinates.
  const QPoint grip = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(handle, grip + QPoint(0, 6));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QApplication::processEvents();
  EXPECT_TRUE(reorders.isEmpty());

  // Down past the second tile's middle: the first lands second.
  const QPoint below = handle->mapFromGlobal(other->mapToGlobal(QPoint(0, other->height() * 3 / 4)));
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  // `below` lies at three quarters of the second tile's height, past its middle. The pointer gets
  // there in two moves: from y 10 to y 110, for example, it stops at 60 on the way.
  QTest::mouseMove(handle, QPoint(grip.x(), (grip.y() + below.y()) / 2));
  QTest::mouseMove(handle, QPoint(grip.x(), below.y()));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(grip.x(), below.y()));
  ASSERT_TRUE(waitUntil([&] { return reorders.size() == 1; }));
  const QStringList swapped{before[1], before[0]};
  EXPECT_EQ(reorders.front(), swapped);
  // Besides the stored order, this checks that the tile object itself moved to index 1. Tiles are
  // kept across a reorder, so `first` can be used again below.
  ASSERT_TRUE(waitUntil([&] { return coreOrder() == swapped && screen->tiles()[1] == first; }, 20s));

  // The handle's move mode: Up brings it back to the top.
  first->handle()->setFocus();
  QTest::keyClick(first->handle(), Qt::Key_Return);
  ASSERT_TRUE(first->isMoving());
  QTest::keyClick(first->handle(), Qt::Key_Up);
  // The step is already saved while the move mode is still on; the second Return below only ends
  // the mode.
  ASSERT_TRUE(waitUntil([&] { return coreOrder() == before && screen->tiles()[0] == first; }, 20s));
  QTest::keyClick(first->handle(), Qt::Key_Return);
  EXPECT_FALSE(first->isMoving());
}

TEST_F(AddonsOnRealCore, EnableSwitchAndRemovalFollowTheCore) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer main("main");
  installDirect(main.manifestUrl());
  const QString url = QString::fromStdString(main.base());
  open();
  ASSERT_TRUE(waitUntil([&] { return screen->tileFor(url) != nullptr; }));
  AddonTile *tile = screen->tileFor(url);
  ASSERT_TRUE(tile->enableSwitch()->isOn());
  tile->enableSwitch()->activate();
  // Shown once the service's reload arrives.
  ASSERT_TRUE(waitUntil([&] { return !tile->enableSwitch()->isOn(); }, 20s));
  // Asks the core directly, since the switch alone would not show that the change was stored. With
  // one add-on installed, front() is the right entry.
  EXPECT_FALSE(waitFor(TavroCore::addonsList(), 20s).front().enabled);
  tile->enableSwitch()->activate();
  ASSERT_TRUE(waitUntil([&] { return tile->enableSwitch()->isOn(); }, 20s));

  tile->removeButton()->activate();
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  EXPECT_EQ(topDialog()->findChild<ui::StyledLabel *>(QStringLiteral("confirmTitle"))->text(),
            QStringLiteral("Remove Test Main?"));
  answer("confirmCancel");
  // Gives a removal started by mistake a turn before the core is asked for its list.
  QApplication::processEvents();
  EXPECT_EQ(coreOrder().size(), 1);
  // A tap beside the dialog removes nothing either.
  tile->removeButton()->activate();
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  // close() ends the dialog without pressing either button, and that must count as a refusal.
  topDialog()->close();
  ASSERT_TRUE(waitUntil([this] { return topDialog() == nullptr; }));
  EXPECT_EQ(coreOrder().size(), 1);

  tile->removeButton()->activate();
  answer("confirmAccept");
  ASSERT_TRUE(waitUntil([&] { return screen->tiles().isEmpty(); }, 20s));
  EXPECT_TRUE(coreOrder().isEmpty());
}

TEST_F(AddonsOnRealCore, ShelvesDialogStoresEveryToggle) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer main("main");
  installDirect(main.manifestUrl());
  const QString url = QString::fromStdString(main.base());
  open();
  ASSERT_TRUE(waitUntil([&] { return screen->tileFor(url) != nullptr; }));
  AddonTile *tile = screen->tileFor(url);
  // A copy, so the keys used below stay the same when a reload gives the tile new data.
  const QList<HomeCatalogView> homes = tile->addon().homeCatalogs;
  ASSERT_GE(homes.size(), 2) << "the main peer has a film and a series catalogue";
  ASSERT_TRUE(tile->catalogChip()->isActivatable());
  // Reads the saved setting from the core and decodes it into keys. The list names the hidden
  // shelves, so switching a row off adds its key and switching it on takes the key out.
  const auto stored = [] {
    const auto text = waitFor(TavroCore::settingsGet(QString(keys::boardHiddenCatalogs)), 20s);
    return keys::stringListOf(text);
  };
  const QStringList before = stored();

  tile->catalogChip()->activate();
  ASSERT_TRUE(waitUntil([this] { return topDialog() != nullptr; }));
  // Looks the row up afresh in the open dialog at each call, by the object name "shelf:" plus the
  // catalogue's key. It needs an open dialog, since topDialog() is used without a check.
  const auto row = [this](const QString &key) {
    return topDialog()->findChild<ui::TvControl *>(QStringLiteral("shelf:") + key);
  };
  ASSERT_NE(row(homes[0].key), nullptr);
  // Off, then on again once the first change is stored: the set as before.
  row(homes[0].key)->activate();
  ASSERT_TRUE(waitUntil([&] { return stored().contains(homes[0].key); }, 20s));
  row(homes[0].key)->activate();
  ASSERT_TRUE(waitUntil([&] { return !stored().contains(homes[0].key); }, 20s));
  EXPECT_EQ(stored(), before);
  // Two quick toggles of different catalogues: both stored.
  row(homes[0].key)->activate();
  // No wait between the two presses. If the second change started from the stored list instead of
  // the first change, only homes[1].key would be saved and the first toggle would be lost.
  row(homes[1].key)->activate();
  ASSERT_TRUE(waitUntil([&] {
    const QStringList now = stored();
    return now.contains(homes[0].key) && now.contains(homes[1].key);
  }, 20s));
  answer("shelvesClose");
}

// Stremio's public API as the core's import uses it, on loopback.
struct StremioStandIn {
  // Serves four calls: sign-in, the add-on collection, the library and sign-out. The collection
  // points at the manifest address passed in, so the import installs the add-on from the local
  // peer.
  explicit StremioStandIn(const std::string &addonManifest) {
    using nlohmann::json;
    server.route("POST", "/api/login", [](const testing::RecordedRequest &r) {
      const json body = json::parse(r.body);
      // A missing password counts as an empty one and is refused too. The refusal is an error
      // object in the JSON body, which the dialog has to turn into its own message.
      if (body.value("password", "") != "secret-pass") {
        return HttpReply::json(R"({"error":{"message":"Wrong password","code":3}})");
      }
      return HttpReply::json(R"({"result":{"authKey":"session-1","user":{"_id":"u1"}}})");
    });
    // The inner braces hold key and value pairs, which nlohmann::json turns into an object;
    // json::array keeps the outer level a list even with this single entry.
    const std::string addons = json::array({{{"transportUrl", addonManifest}, {"manifest", {{"id", "sdk"}}},
                                              {"flags", json::object()}}})
                                   .dump();
    server.route("POST", "/api/addonCollectionGet", HttpReply::json(R"({"result":{"addons":)" + addons +
                                                                    R"(,"lastModified":"2024-01-01T00:00:00.000Z"}})"));
    server.route("POST", "/api/datastoreGet",
                 HttpReply::json(R"({"result":[{"_id":"tt1001","name":"Imported Film","type":"movie",)"
                                 R"("poster":"http://127.0.0.1:9/p.jpg","removed":false,"temp":false,)"
                                 R"("_mtime":"2024-01-01","state":{}}]})"));
    server.route("POST", "/api/logout", HttpReply::json(R"({"result":{"success":true}})"));
  }
  HttpFixtureServer server;
};

TEST_F(AddonsOnRealCore, StremioSignInImportLandsAddonsAndLibraryAndRefreshesThePages) {
  TAVRO_REQUIRE(peerReady, "SDK add-on peer unavailable: " << peerWhy);
  SdkPeer peer("main");
  StremioStandIn stremio(peer.manifestUrl());
  // The fixture's address is known once its server exists, so the variable is set here, before the
  // dialog signs in, and removed at the end so that later tests do not see it.
  qputenv("TAVRO_STREMIO_API_URL", QByteArray::fromStdString(stremio.server.url("")));
  // Loads the library first to learn whether the film was there already; `filmBefore` must be
  // false for its later appearance to prove the import.
  waitFor(library->refresh(), 20s);
  const bool filmBefore = std::any_of(library->items().begin(), library->items().end(),
                                      [](const LibraryItem &item) { return item.id == QLatin1String("tt1001"); });
  open();
  screen->importButton()->activate();
  StremioImportDialog *dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = window->findChild<StremioImportDialog *>()) != nullptr; }));
  dialog->emailField()->setText(QStringLiteral("viewer@mail.example"));
  dialog->passwordField()->setText(QStringLiteral("wrong-pass"));
  dialog->importButton()->activate();
  // An error alone is not enough: the dialog must also have left its busy state before the second
  // attempt can be made.
  ASSERT_TRUE(waitUntil([&] { return dialog->errorText().has_value() && !dialog->busy(); }, 20s));
  EXPECT_EQ(*dialog->errorText(), QStringLiteral("Stremio didn't accept that email and password."));
  EXPECT_TRUE(dialog->passwordField()->text().isEmpty());

  dialog->passwordField()->setText(QStringLiteral("secret-pass"));
  dialog->importButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return dialog->reply().has_value(); }, 30s));
  EXPECT_FALSE(dialog->summaryLines().isEmpty());
  // The page, the library and the board follow without a restart.
  const QString url = QString::fromStdString(peer.base());
  ASSERT_TRUE(waitUntil([&] { return screen->tileFor(url) != nullptr; }, 20s));
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(library->items().begin(), library->items().end(),
                       [](const LibraryItem &item) { return item.id == QLatin1String("tt1001"); });
  }, 20s));
  EXPECT_FALSE(filmBefore);
  // The add-ons service was given an empty refreshBoard, so a board that is no longer idle was not
  // started through that function.
  EXPECT_NE(board->status(), BoardStatus::idle);
  dialog->closeButton()->activate();
  // `dialog` must not be used after this point, because closing it deletes the widget it points
  // to.
  ASSERT_TRUE(waitUntil([&] { return window->findChild<StremioImportDialog *>() == nullptr; }));
  qunsetenv("TAVRO_STREMIO_API_URL");
  waitFor(board->refresh(), 20s);
}

}  // namespace
}  // namespace tavro
