#pragma once
// The section page at "/library": continue watching, the downloads with their
// actions, the new and coming episodes of saved series, and the saved titles as
// a filterable, sortable grid. Everything shown lives in the library and
// downloads services; the page keeps only its filter and sort, asks both to
// refresh when it starts and follows their notices, updating what it shows in
// place (a download's poll every second must not rebuild shelves or artwork).
#include <QList>
#include <QPointer>
#include <QWidget>

#include "async/future.h"
#include "features/library/library_logic.h"
#include "model/models_library.h"
#include "ui/widgets/page_events.h"

#include <any>
#include <functional>
#include <map>

class QVBoxLayout;

namespace tavro {

class BrowseGrid;
class DownloadsService;
class LibraryService;

namespace ui {
class RowShelf;
class ScrollView;
class StyledLabel;
class TvButton;
class TvChip;
}  // namespace ui

namespace library {
class DownloadTile;
}

// What the page reaches outside itself; app() binds the running client's.
struct LibraryDeps {
  LibraryService *library = nullptr;
  DownloadsService *downloads = nullptr;
  // Pushes a location on the shell's stack, with the navigation's argument.
  std::function<void(const QString &location, std::any argument)> push;
  // The core's removal of a saved title.
  std::function<Future<void>(const QString &id, const QString &mediaType)> libraryRemove;
  // Reveals a finished download's file.
  std::function<void(const QString &filePath)> showInFolder;

  static LibraryDeps app();
};

class LibraryScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kContinueWidth = 152;
  static constexpr int kContinueHeight = 268;
  static constexpr int kCalendarWidth = 236;
  static constexpr int kCalendarHeight = 200;
  static constexpr int kSectionGap = 34;

  explicit LibraryScreen(LibraryDeps deps = LibraryDeps::app(), QWidget *parent = nullptr);
  ~LibraryScreen() override;

  const QString &filter() const { return filter_; }
  bool sortByName() const { return sortByName_; }
  void setFilter(const QString &filter);
  void toggleSort();

  ui::ScrollView *scrollView() const { return scroll_; }
  ui::StyledLabel *titleLabel() const { return title_; }
  QWidget *emptyState() const { return empty_; }
  ui::RowShelf *continueShelf() const;
  QWidget *downloadsSection() const { return downloadsHost_; }
  // The rows in the service's order.
  QList<library::DownloadTile *> downloadTiles() const;
  library::DownloadTile *tileFor(qint64 id) const;
  ui::RowShelf *recentShelf() const { return recentShelf_; }
  ui::RowShelf *upcomingShelf() const { return upcomingShelf_; }
  QWidget *savedSection() const { return savedHost_; }
  BrowseGrid *savedGrid() const { return grid_; }
  ui::TvChip *filterChip(const QString &filter) const;
  ui::TvButton *sortButton() const { return sort_; }
  // The titles the grid holds, in order.
  const QList<LibraryItem> &shownTitles() const { return shown_; }

  // The options sheet of a saved title.
  Future<void> savedMenu(LibraryItem item);

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void build();
  void syncAll();
  void syncLibrary();
  void syncDownloads();
  void syncEmpty();
  void syncContinue();
  void syncCalendar(ui::RowShelf *&shelf, QWidget *host, QList<CalendarEntry> &shown,
                    const QList<CalendarEntry> &entries, bool recent);
  void syncSaved();
  void retranslate();
  void applyMargins();
  void takeFocus();
  QWidget *firstFocusable() const;
  QWidget *buildSavedCell(const LibraryItem &item, qreal width);
  QWidget *buildCalendarCard(const QList<CalendarEntry> &entries, int index);
  void play(const DownloadItem &item);

  LibraryDeps deps_;
  QString filter_ = library::kFilterAll;
  bool sortByName_ = false;
  bool built_ = false;
  ui::PageEvents pageEvents_{this,
                             [this] {
                               if (!built_) syncAll();
                             },
                             [this] { takeFocus(); }, [this] { retranslate(); }};
  bool focusTaken_ = false;

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *titleRow_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  QWidget *empty_ = nullptr;
  ui::StyledLabel *emptyTitle_ = nullptr;
  ui::StyledLabel *emptyBody_ = nullptr;
  QWidget *continueHost_ = nullptr;
  QPointer<ui::RowShelf> continueShelf_;
  QList<WatchProgress> continue_;
  QWidget *downloadsHost_ = nullptr;
  ui::StyledLabel *downloadsHeading_ = nullptr;
  QVBoxLayout *tileColumn_ = nullptr;
  std::map<qint64, library::DownloadTile *> tiles_;
  QList<qint64> tileOrder_;
  QWidget *recentHost_ = nullptr;
  ui::RowShelf *recentShelf_ = nullptr;
  QList<CalendarEntry> recent_;
  QWidget *upcomingHost_ = nullptr;
  ui::RowShelf *upcomingShelf_ = nullptr;
  QList<CalendarEntry> upcoming_;
  QWidget *savedHost_ = nullptr;
  QWidget *savedHeader_ = nullptr;
  ui::StyledLabel *savedHeading_ = nullptr;
  std::map<QString, ui::TvChip *> chips_;
  ui::TvButton *sort_ = nullptr;
  BrowseGrid *grid_ = nullptr;
  QList<LibraryItem> shown_;
};

}  // namespace tavro
