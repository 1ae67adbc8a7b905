#pragma once
// The Search section ("/search"): one field that asks every installed add-on at
// once through the search service, and one shelf per result section as the
// sections stream in. The query, the sections and the recent list live in the
// service, so leaving and coming back shows the same search; the page holds
// only its field, its debounce, its type filter and its scroll position.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "model/models_events.h"
#include "ui/artwork/scheduler.h"
#include "ui/widgets/page_events.h"

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace tavro {

class LibraryService;
class SearchService;

namespace ui {
class BrowseLoadingIndicator;
class RowShelf;
class ScrollView;
class TvButton;
class TvChip;
class TvKeyboardHost;
}  // namespace ui

namespace search {
class RecentChip;
class SearchBusyMark;
class SearchEmptyState;
}  // namespace search

// What the page reaches outside itself; core() binds the running client's.
struct SearchScreenOps {
  SearchService *search = nullptr;
  LibraryService *library = nullptr;
  std::function<void(const QString &location)> push;
  ui::Scheduler *scheduler = nullptr;
  // From the last change of the field to the search.
  std::chrono::milliseconds debounce{350};

  static SearchScreenOps core();
};

class SearchScreen : public QWidget {
  Q_OBJECT
 public:
  enum class TypeFilter { All, Movie, Series };
  static constexpr int kItemWidth = 152;
  static constexpr int kShelfHeight = 292;

  explicit SearchScreen(SearchScreenOps ops = SearchScreenOps::core(), QWidget *parent = nullptr);
  ~SearchScreen() override;

  QLineEdit *field() const { return field_; }
  TypeFilter typeFilter() const { return filter_; }
  void setTypeFilter(TypeFilter filter);
  // A debounced search is waiting.
  bool debouncePending() const { return debounce_ != 0; }

  // Shown parts; null (or empty) while hidden.
  search::SearchBusyMark *busyMark() const;
  ui::TvButton *clearButton() const;
  std::vector<search::RecentChip *> recentChips() const;
  // All, Movies, Series while shown, else empty.
  std::vector<ui::TvChip *> typeChips() const;
  // The shown shelves, top to bottom.
  std::vector<ui::RowShelf *> shelves() const;
  // The shelf of a section's position, shown or not.
  ui::RowShelf *shelfAt(qint64 position) const;
  ui::BrowseLoadingIndicator *loadingMore() const;
  search::SearchEmptyState *emptyState() const;
  ui::ScrollView *scrollView() const { return scroll_; }

  // The shell's page-entry action: the field, while this page is current.
  void focusField();

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  struct Slot {
    SearchSectionEvent section;
    QPointer<ui::RowShelf> shelf;
    // The cards are built once the shelf comes near the viewport.
    bool filled = false;
  };
  static constexpr int kBuildAhead = 400;

  void onChanged(const QString &text);
  void onSubmitted(const QString &text);
  void runNow(const QString &text);
  void cancelDebounce();
  void clearField();
  void chooseRecent(const QString &query);
  void forgetRecent(const QString &query);

  void sync();
  void syncTrailing();
  void syncRecent();
  void syncTypes();
  void syncShelves(const QList<SearchSectionEvent> &sections);
  ui::RowShelf *buildShelf(const SearchSectionEvent &section);
  void refill(ui::RowShelf *shelf, const SearchSectionEvent &section);
  void fillNearViewport();
  QWidget *buildCard(const SearchSectionEvent &section, int index);
  void retranslate();
  void applyMargins();
  void takeFocus();
  bool shows(const SearchSectionEvent &section) const;

  SearchScreenOps ops_;
  TypeFilter filter_ = TypeFilter::All;
  ui::Scheduler::Token debounce_ = 0;
  bool focusTaken_ = false;
  ui::PageEvents pageEvents_{this,
                             [this] {
                               retranslate();
                               applyMargins();
                             },
                             [this] {
                               fillNearViewport();
                               takeFocus();
                             },
                             [this] { retranslate(); }};
  QStringList shownRecent_;
  std::map<qint64, Slot> slots_;

  QWidget *header_ = nullptr;
  QLineEdit *field_ = nullptr;
  ui::TvKeyboardHost *host_ = nullptr;
  QWidget *trailing_ = nullptr;
  search::SearchBusyMark *busy_ = nullptr;
  ui::TvButton *clear_ = nullptr;
  QWidget *recentRow_ = nullptr;
  std::vector<search::RecentChip *> recent_;
  QWidget *typeRow_ = nullptr;
  std::vector<ui::TvChip *> typeChips_;
  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QVBoxLayout *shelfColumn_ = nullptr;
  ui::BrowseLoadingIndicator *more_ = nullptr;
  search::SearchEmptyState *empty_ = nullptr;
};

}  // namespace tavro
