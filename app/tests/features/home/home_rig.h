/*
 * Plays both ends of the home page for a test: it supplies what the services read and records what
 * the page asks for. The constructor ties each service operation to a member of HomeRig, so a test
 * first fills lists such as cached or continueList and then calls open(), which builds the page
 * from deps(). Answers travel through futures and streams into the services and on to the page,
 * and settle() runs the event loop so that they arrive before a check. Holding the cached read and
 * sending the refresh by hand let a test stop between loading, cached and refreshed states.
 */
#pragma once
// The home page over real services whose core operations are scripted: a
// settings store, the board's cached rows and streamed refreshes, the library,
// the add-on list and the update check. The page sits in a window with a
// localization scope, a page route scope and a messenger, as in the shell.
#include "features/home/home_screen.h"
#include "l10n/l10n.h"
#include "qt_printers.h"
#include "service_fakes.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/update_service.h"
#include "testing/wait.h"
#include "ui/artwork/scheduler.h"
#include "ui/focus/route_scope.h"
#include "ui/overlay/messenger.h"

#include <QApplication>
#include <QCursor>
#include <QVBoxLayout>

#include <memory>

namespace tavro::testing {

// Leaving out the background gives a title with no wide picture, which is how a test gets a board
// whose hero has nothing to rotate to. The id shows up in the name, so "r0-2" is found as "Title
// r0-2".
inline MetaPreview previewOf(const QString &id, bool background = true) {
  MetaPreview m;
  m.id = id;
  m.type = QStringLiteral("movie");
  m.name = QStringLiteral("Title ") + id;
  m.poster = QStringLiteral("http://127.0.0.1:9/p/%1.jpg").arg(id);
  if (background) m.background = QStringLiteral("http://127.0.0.1:9/b/%1.jpg").arg(id);
  m.releaseInfo = QStringLiteral("2020");
  m.imdbRating = QStringLiteral("7.1");
  return m;
}

// Row `key` at `position` with `count` items ("<key>-0", …).
inline CatalogRow rowOf(const QString &key, qint64 position, int count, bool backgrounds = true) {
  CatalogRow r;
  r.key = key;
  r.position = position;
  r.addonName = QStringLiteral("Add-on");
  r.transportUrl = QStringLiteral("http://127.0.0.1:9/manifest.json");
  r.catalogId = key;
  r.title = QStringLiteral("Shelf ") + key;
  for (int i = 0; i < count; ++i) r.items.append(previewOf(key + QStringLiteral("-%1").arg(i), backgrounds));
  return r;
}

// Keys follow positions: rowsOf(2, 5) gives "r0" at 0 and "r1" at 1, with items "r0-0" to "r0-4"
// and "r1-0" to "r1-4".
inline QList<CatalogRow> rowsOf(int rows, int items, bool backgrounds = true) {
  QList<CatalogRow> out;
  for (int i = 0; i < rows; ++i) out.append(rowOf(QStringLiteral("r%1").arg(i), i, items, backgrounds));
  return out;
}

// The operations below capture this object, so it has to stay where it was created. They read the
// members at the time of the call, so a test may change a list midway and have the next refresh
// pick it up.
struct HomeRig {
  FakeSettings settings;
  // Each board refresh opens another stream here, so the number opened tells how many refreshes
  // were started.
  ScriptedStreams<BoardEvent> boardStreams;
  // Answers the board's cached read; while `holdCached` is set it waits for answerCached().
  QList<CatalogRow> cached;
  bool holdCached = false;
  std::vector<Completer<QList<CatalogRow>>> heldCached;
  int cachedReads = 0;
  QList<WatchProgress> continueList;
  int continueReads = 0;
  // One per library refresh (continue watching is read twice by a refresh).
  int calendarReads = 0;
  QList<AddonView> addonList;
  std::optional<UpdateInfo> offered;
  QStringList pushes;
  // Filled together with pushes by the operation in deps(), so equal indexes belong to the same
  // navigation.
  std::vector<std::any> pushArguments;
  QStringList precached;
  QStringList installs;
  QStringList watchedCalls;
  bool reduced = false;
  ui::ManualScheduler scheduler;

  // Declared after the scripted state and therefore destroyed before it, because the services'
  // operations point into that state.
  std::unique_ptr<BoardService> board;
  std::unique_ptr<LibraryService> library;
  std::unique_ptr<AddonsService> addons;
  std::unique_ptr<UpdateService> updates;
  std::unique_ptr<QWidget> window;
  ui::Messenger *messenger = nullptr;
  QPointer<HomeScreen> screen;

  explicit HomeRig(bool startServices = true) {
    BoardOps boardOps;
    boardOps.homeBoardCached = [this] {
      // Counted before the hold is looked at, so a read that is still waiting counts too.
      ++cachedReads;
      if (!holdCached) return Future<QList<CatalogRow>>::ready(cached);
      // The completer stays in the list and its future goes to the service, which keeps waiting
      // until answerCached() completes it.
      heldCached.emplace_back();
      return heldCached.back().future();
    };
    boardOps.homeBoardRefresh = [this] { return boardStreams.open(); };
    boardOps.settingsGet = [this](const QString &key) { return settings.get(key); };
    boardOps.settingsSet = [this](const QString &key, const QString &value) { return settings.set(key, value); };
    board = std::make_unique<BoardService>(boardOps);

    LibraryOps libraryOps;
    libraryOps.continueWatching = [this](qint64) {
      ++continueReads;
      return Future<QList<WatchProgress>>::ready(continueList);
    };
    libraryOps.libraryList = [] { return Future<QList<LibraryItem>>::ready({}); };
    libraryOps.libraryCalendar = [this] {
      ++calendarReads;
      return Future<LibraryCalendar>::ready({});
    };
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    // Takes the entry out of the scripted list, whatever the flag says, so the library's next read
    // no longer returns it.
    libraryOps.setDismissed = [this](const QString &videoId, bool) {
      continueList.removeIf([&](const WatchProgress &p) { return p.videoId == videoId; });
      return Future<void>::ready();
    };
    // Records the call and leaves continueList alone, so a card that was marked watched is still
    // there for the next step of a test.
    libraryOps.setWatched = [this](const QString &videoId, bool watched) {
      watchedCalls.append(videoId + (watched ? " watched" : " unwatched"));
      return Future<void>::ready();
    };
    library = std::make_unique<LibraryService>(libraryOps);

    AddonsOps addonsOps;
    addonsOps.addonsList = [this] { return Future<QList<AddonView>>::ready(addonList); };
    addonsOps.settingsGet = [this](const QString &key) { return settings.get(key); };
    addonsOps.settingsSet = [this](const QString &key, const QString &value) { return settings.set(key, value); };
    // Does nothing, so a stream that appears in boardStreams was not opened on behalf of the
    // add-ons service.
    addonsOps.refreshBoard = [] {};
    addons = std::make_unique<AddonsService>(addonsOps);

    UpdateOps updateOps;
    updateOps.updateCheck = [this](qint64) { return Future<std::optional<UpdateInfo>>::ready(offered); };
    updateOps.settingsGet = [this](const QString &key) { return settings.get(key); };
    updateOps.settingsSet = [this](const QString &key, const QString &value) { return settings.set(key, value); };
    // Offers in the tests use higher builds, such as 101, to count as newer than this one.
    updateOps.buildNumber = [] { return qint64(100); };
    updates = std::make_unique<UpdateService>(updateOps, std::chrono::hours(1), std::chrono::hours(24));
    if (startServices) waitFor(updates->start());

    window = std::make_unique<QWidget>();
    // The scopes are children of the window and are deleted with it. They are in place before a
    // page is added, because the page looks up its texts and its focus through the window.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    messenger = new ui::Messenger(window.get());
    // Wide enough for the full layout. A test that wants the compact one resizes the window before
    // open().
    window->resize(1500, 920);
  }

  // The page holds plain pointers to the services, so it and the window must go here, before the
  // members are destroyed.
  ~HomeRig() {
    delete screen;
    window.reset();
  }

  // Makes a new set at each call, all tied to the same services, so a second page in one test
  // finds the state the first one left behind.
  HomeDeps deps() {
    HomeDeps d;
    d.board = board.get();
    d.library = library.get();
    d.addons = addons.get();
    d.updates = updates.get();
    d.settingsGet = [this](const QString &key) { return settings.get(key); };
    d.settingsSet = [this](const QString &key, const QString &value) { return settings.set(key, value); };
    // Records the address and reports success, but does not add anything to addonList. A test that
    // needs the add-on listed has to put it there.
    d.addonInstall = [this](const QString &url) {
      installs.append(url);
      AddonView view;
      view.transportUrl = url;
      return Future<AddonView>::ready(view);
    };
    d.defaultAddons = [] { return QStringList{"http://127.0.0.1:9/a/manifest.json"}; };
    d.push = [this](const QString &location, std::any argument) {
      pushes.append(location);
      pushArguments.push_back(std::move(argument));
    };
    // Read at each call, so a test can switch reduced motion on while the page is open.
    d.reducedMotion = [this] { return reduced; };
    d.precache = [this](const QString &url, int width) { precached.append(url + QStringLiteral(" @%1").arg(width)); };
    d.addonGuideUrl = QStringLiteral("http://127.0.0.1:9/guide");
    d.scheduler = &scheduler;
    return d;
  }

  // Builds the page in the window and shows it.
  HomeScreen *open() {
    // May be called again once the earlier page has been deleted. The services are not restarted,
    // which is what a later visit looks like.
    screen = new HomeScreen(deps());
    window->layout()->addWidget(screen);
    // The pointer stays off the page: hovering the hero would hold its rotation.
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    window->show();
    // Qt reports a focus widget only while a window of the application is active, so the focus
    // checks depend on this.
    QApplication::setActiveWindow(window.get());
    settle();
    return screen;
  }

  // Answers the waiting reads with what cached holds now, not with what it held when they were
  // made.
  void answerCached() {
    for (auto &c : heldCached) c.complete(cached);
    heldCached.clear();
    settle();
  }

  // The current refresh delivers `rows` and `errors` failures, then ends
  // reporting `total` rows (rows at later positions go).
  void deliver(const QList<CatalogRow> &rows, int errors = 0, bool end = true, qint64 total = 1000) {
    // Goes to the newest refresh, so one must have been started. With end set to false the stream
    // stays open and another call adds to the same refresh.
    auto &stream = boardStreams.last();
    for (const CatalogRow &row : rows) stream.send(BoardRowEvent{row});
    for (int i = 0; i < errors; ++i) stream.send(BoardRowErrorEvent{});
    if (end) stream.send(BoardDoneEvent{total});
    settle();
  }

  // Handling one event may queue another, for instance a finished future that leads to a rebuild
  // and then to a layout, hence several passes. It needs no rig, so it is static.
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

}  // namespace tavro::testing
