#pragma once
// The page at "/addons/directory": one add-on directory, browsed by catalogue.
// The index loads quietly, the chosen catalogue's entries with an indicator;
// a filter field appears for longer lists; entries install through the add-ons
// service, several at once, and one that needs setup opens its configuration
// page instead. Loads carry a generation, so the last chip pressed decides.
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "ui/router/router.h"
#include "ui/widgets/page_events.h"

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QHBoxLayout;
class QVBoxLayout;

namespace tavro {

class AddonsService;

namespace ui {
class ScrollView;
class StyledLabel;
class TvButton;
class TvChip;
}  // namespace ui

// What the page reaches outside itself; app() binds the running client's.
struct DirectoryScreenOps {
  std::function<Future<DirectoryIndex>(const QString &address)> directoryIndex;
  std::function<Future<QList<DirectoryEntry>>(const QString &address, const QString &mediaType, const QString &id)>
      directoryList;
  AddonsService *addons = nullptr;
  // Hands a web address to the system browser; completes once it was handed over.
  std::function<Future<void>(QWidget *context, const QString &url)> openLink;
  std::function<void(const QString &text)> snack;
  // Pops the page, or goes to the add-ons page when nothing is below it.
  std::function<void()> back;

  static DirectoryScreenOps app();
};

class DirectoryScreen : public QWidget {
  Q_OBJECT
 public:
  // Tiles are made a page at a time.
  static constexpr int kPageOfTiles = 40;

  explicit DirectoryScreen(QString address, DirectoryScreenOps ops = DirectoryScreenOps::app(),
                           QWidget *parent = nullptr);
  ~DirectoryScreen() override;

  // Null when the route carries no address.
  static QWidget *fromRoute(const ui::RouteArgs &args);

  Future<void> load();
  // Loads the entries of the index's catalogue at `catalog`.
  Future<void> loadList(int catalog);
  Future<void> install(DirectoryEntry entry);
  // Called with the field's text on every change.
  void setFilter(const QString &typed);

  const std::optional<DirectoryIndex> &index() const { return index_; }
  int chosenCatalog() const { return chosen_; }
  const QList<DirectoryEntry> &entries() const { return entries_; }
  bool loading() const { return loading_; }
  const QSet<QString> &installing() const { return installing_; }
  const QString &filter() const { return filter_; }

  ui::StyledLabel *titleLabel() const { return title_; }
  ui::StyledLabel *addressLabel() const { return addressLabel_; }
  ui::StyledLabel *errorLabel() const { return error_; }
  ui::TvButton *backButton() const { return back_; }
  QList<ui::TvChip *> chips() const { return chips_; }
  QWidget *chipRow() const { return chipRow_; }
  QLineEdit *filterField() const { return filterField_; }
  QWidget *filterRow() const { return filterRow_; }
  QWidget *spinner() const { return spinner_; }
  // The tiles shown, in order.
  QList<QWidget *> shownTiles() const;
  QWidget *tileFor(const QString &transportUrl) const;

 protected:
  bool event(QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void build();
  void syncHeader();
  void syncChips();
  void syncEntries();
  void applyFilter();
  void clearTiles();
  void showMore();
  void syncTile(QWidget *tile, const DirectoryEntry &entry);
  QWidget *buildTile(const DirectoryEntry &entry);
  void retranslate();
  void applyMargins();
  void takeFocus();

  QString address_;
  DirectoryScreenOps ops_;
  std::optional<DirectoryIndex> index_;
  int chosen_ = -1;
  QList<DirectoryEntry> entries_;
  std::optional<QString> errorText_;
  bool loading_ = false;
  QString filter_;
  QSet<QString> installing_;
  quint64 listGeneration_ = 0;
  bool built_ = false;
  bool focusTaken_ = false;
  ui::PageEvents pageEvents_{this,
                             [this] {
                               if (!built_) retranslate();
                             },
                             [this] { takeFocus(); }, [this] { retranslate(); }};

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *header_ = nullptr;
  ui::TvButton *back_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  ui::StyledLabel *addressLabel_ = nullptr;
  ui::StyledLabel *error_ = nullptr;
  ui::ScrollView *chipScroll_ = nullptr;
  QWidget *chipRow_ = nullptr;
  QHBoxLayout *chipLayout_ = nullptr;
  QList<ui::TvChip *> chips_;
  QWidget *filterRow_ = nullptr;
  QLineEdit *filterField_ = nullptr;
  QWidget *spinner_ = nullptr;
  QWidget *list_ = nullptr;
  QVBoxLayout *listLayout_ = nullptr;
  // One slot per entry; a tile is made when it is first shown.
  std::vector<QWidget *> tiles_;
  QList<DirectoryEntry> shown_;
  int limit_ = kPageOfTiles;
  int matches_ = 0;
};

}  // namespace tavro
