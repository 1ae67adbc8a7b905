/*
 * Scripted core operations answer at once from plain lists, so a test sets the lists, opens the
 * page and, after changing them, calls refresh() to let the services read them again and the page
 * follow. Download actions and library removal edit the same lists and log themselves in one
 * shared call list, which shows both what was asked and in what order. Navigation and folder
 * requests are only recorded. Lists needed at the first showing must be filled before open().
 */
#pragma once
// The library page over real services whose core operations are scripted:
// continue watching, saved titles, the calendar and summaries of the library,
// and the downloads list with its actions. The page sits in a window with a
// localization scope and a page route scope, as in the shell.
#include "features/library/download_tile.h"
#include "features/library/library_screen.h"
#include "l10n/l10n.h"
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "ui/focus/route_scope.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>
#include <memory>

namespace tavro::testing {

// Without a name the page has to fall back on the id as the card's title. The poster address stays
// on the loopback interface, so no outside network is needed.
inline LibraryItem savedItem(const QString &id, const QString &type, std::optional<QString> name) {
  LibraryItem item;
  item.id = id;
  item.mediaType = type;
  item.name = std::move(name);
  item.poster = QStringLiteral("http://127.0.0.1:9/p/%1.jpg").arg(id);
  return item;
}

// Everything but the status and sizes derives from the id: 3 gives "tt3" and "Film 3". A total of
// 0 stands for a size not yet known. No file is created at the path.
inline DownloadItem downloadOf(qint64 id, const QString &status, qint64 done = 0, qint64 total = 0) {
  DownloadItem d;
  d.id = id;
  d.videoId = QStringLiteral("tt%1").arg(id);
  d.metaId = d.videoId;
  d.name = QStringLiteral("Film %1").arg(id);
  d.filePath = QStringLiteral("/tmp/downloads/Film %1.mp4").arg(id);
  d.status = status;
  d.doneBytes = done;
  d.totalBytes = total;
  return d;
}

// The scripted operations capture this, so a rig has to stay where it was made; its destructor and
// owning pointers rule out copies and moves.
struct LibraryRig {
  QList<WatchProgress> continueList;
  QList<LibraryItem> items;
  LibraryCalendar calendar;
  QList<DownloadItem> downloads;
  QStringList calls;
  QStringList pushes;
  std::vector<std::any> pushArguments;
  QStringList revealed;
  int downloadsReads = 0;

  std::unique_ptr<LibraryService> library;
  std::unique_ptr<DownloadsService> downloadsService;
  std::unique_ptr<QWidget> window;
  QPointer<LibraryScreen> screen;
  QPushButton *rail = nullptr;

  explicit LibraryRig(const char *language = "en") {
    LibraryOps libraryOps;
    // The argument is ignored, so the full list comes back whatever amount is asked for.
    libraryOps.continueWatching = [this](qint64) { return Future<QList<WatchProgress>>::ready(continueList); };
    libraryOps.libraryList = [this] { return Future<QList<LibraryItem>>::ready(items); };
    libraryOps.libraryCalendar = [this] { return Future<LibraryCalendar>::ready(calendar); };
    libraryOps.watchSummary = [](const QStringList &) { return Future<QList<WatchSummary>>::ready({}); };
    library = std::make_unique<LibraryService>(libraryOps);

    DownloadsOps downloadsOps;
    downloadsOps.downloadsList = [this] {
      ++downloadsReads;
      return Future<QList<DownloadItem>>::ready(downloads);
    };
    // Builds one action per name. The call is logged as "pause 2" even if no download has that id,
    // in which case the list stays as it is.
    const auto act = [this](const char *name) {
      return [this, name](qint64 id) {
        calls.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(id));
        for (DownloadItem &d : downloads) {
          if (d.id != id) continue;
          if (qstrcmp(name, "pause") == 0) d.status = QStringLiteral("paused");
          // A resumed download waits its turn again, so it becomes queued and not active.
          if (qstrcmp(name, "resume") == 0) d.status = QStringLiteral("queued");
        }
        // Done after the loop, since removing an element while iterating would invalidate the
        // iteration.
        if (qstrcmp(name, "remove") == 0) downloads.removeIf([id](const DownloadItem &d) { return d.id == id; });
        return Future<void>::ready();
      };
    };
    downloadsOps.downloadsPause = act("pause");
    downloadsOps.downloadsResume = act("resume");
    downloadsOps.downloadsRemove = act("remove");
    downloadsService = std::make_unique<DownloadsService>(downloadsOps);

    window = std::make_unique<QWidget>();
    new LocalizationScope(window.get(), AppLocale::parse(QString::fromLatin1(language)));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The shell's rail holds the focus when a section opens.
    rail = new QPushButton(QStringLiteral("rail"), window.get());
    layout->addWidget(rail);
    window->resize(1400, 900);
  }

  ~LibraryRig() {
    // The screen holds plain pointers to the services, so it and the window go before the members
    // are destroyed.
    delete screen;
    window.reset();
  }

  LibraryDeps deps() {
    LibraryDeps d;
    d.library = library.get();
    d.downloads = downloadsService.get();
    d.push = [this](const QString &location, std::any argument) {
      pushes.append(location);
      pushArguments.push_back(std::move(argument));
    };
    d.libraryRemove = [this](const QString &id, const QString &type) {
      calls.append(QStringLiteral("libraryRemove %1 %2").arg(id, type));
      // Only the id is compared, so ids must differ across media types within one test.
      items.removeIf([&](const LibraryItem &item) { return item.id == id; });
      return Future<void>::ready();
    };
    d.showInFolder = [this](const QString &path) { revealed.append(path); };
    return d;
  }

  LibraryScreen *open() {
    screen = new LibraryScreen(deps());
    window->layout()->addWidget(screen);
    QCursor::setPos(window->geometry().bottomRight() + QPoint(400, 400));
    // Focus starts outside the page, so a test can tell that the page took it over.
    rail->setFocus();
    window->show();
    QApplication::setActiveWindow(window.get());
    settle();
    return screen;
  }

  // The services read their lists again and the page follows.
  void refresh() {
    (void)library->refresh();
    (void)downloadsService->refresh();
    settle();
  }

  // Several passes let work queued by one pass run in a later one. There is no waiting for time to
  // go by, so what depends on timers or late building needs waitUntil.
  static void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

}  // namespace tavro::testing
