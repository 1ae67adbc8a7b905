#pragma once
// The section page at "/": a rotating hero, the status strip when catalogues
// failed, the guide card and the update strip, continue watching, and one shelf
// per row of the home board. Rows and their state live in the board service,
// continue watching in the library service; the page starts both, refreshes
// both every six hours and follows their notifications.
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "model/models_library.h"
#include "model/models_meta.h"
#include "services/settings_keys.h"
#include "ui/artwork/scheduler.h"
#include "ui/widgets/next_turn.h"

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace tavro {

class AddonsService;
class BoardService;
class LibraryService;
class UpdateService;

namespace ui {
class ScrollView;
class RowShelf;
}  // namespace ui

namespace home {
class HeroSwitcher;
class StatusStrip;
class EmptyBoard;
class PullToRefresh;
class SourcesGuideCard;
class UpdateStrip;
class ShelfSlot;
}  // namespace home

// What the page reaches outside itself; app() binds the running client's.
struct HomeDeps {
  BoardService *board = nullptr;
  LibraryService *library = nullptr;
  AddonsService *addons = nullptr;
  UpdateService *updates = nullptr;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  // Installs an add-on by its manifest address, in the core.
  std::function<Future<AddonView>(const QString &url)> addonInstall;
  // The default add-ons' manifest addresses.
  std::function<QStringList()> defaultAddons;
  // Pushes a location on the shell's stack, with the navigation's argument.
  std::function<void(const QString &location, std::any argument)> push;
  // The platform asks for no animations.
  std::function<bool()> reducedMotion;
  // Loads an image into the artwork cache at a decode width; failures ignored.
  std::function<void(const QString &url, int width)> precache;
  // Opens the add-on guide page.
  QString addonGuideUrl;
  ui::Scheduler *scheduler = nullptr;
  std::chrono::milliseconds heroPeriod{9'000};
  std::chrono::milliseconds refreshPeriod{21'600'000};

  static HomeDeps app();
};

class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Layout { Loading, Empty, Board };
  static constexpr int kItemWidth = 152;
  static constexpr int kShelfHeight = 292;
  static constexpr int kContinueHeight = 268;
  static constexpr int kScrollMs = 220;
  static constexpr QLatin1StringView kPaintKey = keys::perfLastBoardPaintMs;

  explicit HomeScreen(HomeDeps deps = HomeDeps::app(), QWidget *parent = nullptr);
  ~HomeScreen() override;

  Layout pageLayout() const { return layout_; }
  qint64 heroIndex() const { return heroIndex_; }
  // The hero on show, none when no candidate exists.
  std::optional<MetaPreview> shownHero() const;
  // The hero's first button, the page's "hero" focus target.
  QWidget *heroButton() const;
  QWidget *heroArea() const;
  ui::ScrollView *scrollView() const { return view_; }
  // The board rows' keys in order, and how many shelves are built.
  QStringList shelfKeys() const;
  int builtShelves() const;
  ui::RowShelf *shelfFor(const QString &key) const;
  ui::RowShelf *continueShelf() const;
  home::StatusStrip *statusStrip() const { return status_; }
  home::EmptyBoard *emptyBoard() const { return empty_; }
  home::SourcesGuideCard *guideCard() const { return guide_; }
  // The strip of the layout that shows: the board's, or the empty board's.
  home::UpdateStrip *updateStrip() const { return layout_ == Layout::Empty ? emptyUpdate_ : update_; }
  home::PullToRefresh *pullToRefresh() const { return pull_; }
  // The paint time this page measured, once it measured one.
  std::optional<qint64> boardPaintMs() const { return paintMs_; }
  const QSet<QString> &revealed() const { return revealed_; }

  // The shell's focus actions.
  Future<void> focusHeroTop();
  Future<void> toHomeTop();
  // The empty board's restore action; failures reach the caller.
  Future<void> restoreDefaults();
  void hideShelf(const CatalogRow &row);

 signals:
  // Once per page: its first board shelf has painted, or the empty board shows.
  void contentShown();

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void rebuild();
  void showLoading();
  void showEmpty();
  void showBoard(const QList<CatalogRow> &rows);
  void buildBoardPage();
  void dropBoardPage();
  void syncHero(const QList<CatalogRow> &rows, bool fade);
  void syncStatus();
  void syncContinue();
  void syncRows(const QList<CatalogRow> &rows);
  void materialiseVisible();
  QWidget *buildShelf(const std::shared_ptr<CatalogRow> &row, int index);
  void rebuildShelf(home::ShelfSlot *slot, int index);
  void updateShelfHeader(home::ShelfSlot *slot);
  QWidget *buildBoardCard(const std::shared_ptr<CatalogRow> &row, int rowIndex, int itemIndex);
  QWidget *buildContinueCard(int index);
  bool focusInside() const;
  void retranslate();
  void recordBoardPaint(int rowCount);
  void noteContentShown();
  void storePaintTime();
  void heroTick();
  void refreshTick();
  void armHero();
  void armRefresh();
  void precacheNextHero();
  void openDetails(const MetaPreview &item, const QString &fallbackType);
  void onFocusChanged(QWidget *old, QWidget *now);
  QWidget *returnControl() const;
  Future<void> scrollTo(qreal offset);

  HomeDeps deps_;
  Layout layout_ = Layout::Loading;
  qint64 heroIndex_ = 0;
  bool heroHovered_ = false;
  bool paintRecorded_ = false;
  std::optional<qint64> paintMs_;
  bool paintStorePending_ = false;
  // The first board shelf built, until it has painted once (a trace line).
  QPointer<QWidget> firstShelf_;
  bool shelfPaintSeen_ = false;
  bool contentShown_ = false;
  ui::NextTurn retranslateLater_{this, [this] { retranslate(); }};
  bool buildPending_ = false;
  QSet<QString> revealed_;
  QElapsedTimer stopwatch_;
  ui::Scheduler::Token heroTimer_ = 0;
  ui::Scheduler::Token refreshTimer_ = 0;

  QStackedLayout *stack_ = nullptr;
  QList<CatalogRow> rows_;
  QList<WatchProgress> continue_;
  QWidget *loading_ = nullptr;
  // The empty board under its own update strip: an update is offered even when no catalogue answered.
  QWidget *emptyPage_ = nullptr;
  home::EmptyBoard *empty_ = nullptr;
  home::UpdateStrip *emptyUpdate_ = nullptr;
  ui::ScrollView *view_ = nullptr;
  bool boardCompact_ = false;
  QWidget *content_ = nullptr;
  home::HeroSwitcher *hero_ = nullptr;
  std::optional<MetaPreview> heroItem_;
  QPointer<QWidget> heroButton_;
  // The object name of the control that last held the focus on this page.
  QString lastFocusName_;
  home::StatusStrip *status_ = nullptr;
  home::SourcesGuideCard *guide_ = nullptr;
  home::UpdateStrip *update_ = nullptr;
  QWidget *continueHost_ = nullptr;
  QPointer<ui::RowShelf> continueShelf_;
  QWidget *rowsHost_ = nullptr;
  std::vector<home::ShelfSlot *> slots_;
  QWidget *loadingMore_ = nullptr;
  home::PullToRefresh *pull_ = nullptr;
};

}  // namespace tavro
