#pragma once
// The section page at "/addons": install an add-on by its address, from a link
// on the clipboard or from an install link that arrived from outside; keep a
// list of add-on directories; start a Stremio import; and manage the installed
// add-ons (order by drag or keys, enable, configure, remove, home shelves). It
// holds no add-on data of its own: everything comes from the add-ons service,
// and every notice of that service brings the page up to date in place.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "model/models_addon.h"
#include "ui/router/router.h"
#include "ui/widgets/page_events.h"

#include <any>
#include <functional>
#include <map>
#include <optional>

class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace tavro {

class AddonsService;
class BoardService;
class LibraryService;

namespace ui {
class ScrollView;
class StyledLabel;
class TvButton;
}  // namespace ui

namespace addons {
class AddonTile;
}

// What the page reaches outside itself; app() binds the running client's.
struct AddonsScreenOps {
  AddonsService *addons = nullptr;
  BoardService *board = nullptr;
  LibraryService *library = nullptr;
  // The clipboard's plain text, none when it holds none.
  std::function<std::optional<QString>()> readClipboard;
  std::function<void(const QString &location, std::any argument)> push;
  // Hands a web address to the system browser.
  std::function<void(QWidget *context, const QString &url)> openLink;
  std::function<void(const QString &text)> snack;
  // The switch that makes this client open "stremio" links; built only for the
  // default profile of an unpackaged client. None: no switch.
  std::function<QWidget *()> linksSwitch;
  bool isolatedProfile = false;
  bool storePackage = false;
  // Opens the Stremio import dialog; `afterImport` runs once per successful
  // import. Completes when the dialog closes.
  std::function<Future<void>(QWidget *context, std::function<void()> afterImport)> importDialog;

  static AddonsScreenOps app();
};

class AddonsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit AddonsScreen(std::optional<QString> install = std::nullopt, AddonsScreenOps ops = AddonsScreenOps::app(),
                        QWidget *parent = nullptr);
  ~AddonsScreen() override;

  static QWidget *fromRoute(const ui::RouteArgs &args);

  // The page's actions; their own failures show on the page.
  Future<void> install();
  Future<void> installClipboardLink();
  Future<void> addDirectory();
  Future<void> importFromStremio();
  Future<void> confirmLinkInstall();
  // A finished drag from `from` to `to` (positions in the shown order).
  void moveAddon(int from, int to);

  ui::ScrollView *scrollView() const { return scroll_; }
  QLineEdit *urlField() const { return urlField_; }
  ui::TvButton *installButton() const { return installButton_; }
  QWidget *installSpinner() const { return spinner_; }
  ui::StyledLabel *installError() const { return installError_; }
  QWidget *clipboardOffer() const { return offer_; }
  ui::StyledLabel *clipboardText() const { return offerText_; }
  ui::TvButton *clipboardInstall() const { return offerInstall_; }
  ui::TvButton *clipboardClose() const { return offerClose_; }
  ui::TvButton *importButton() const { return importButton_; }
  QWidget *linksSwitch() const { return linksSwitch_; }
  QLineEdit *directoryField() const { return dirField_; }
  ui::TvButton *directoryAddButton() const { return dirAdd_; }
  ui::StyledLabel *directoryError() const { return dirError_; }
  // One row per saved directory: {row, browse, remove}.
  QList<QWidget *> directoryRows() const;
  ui::StyledLabel *installedCount() const { return count_; }
  QList<addons::AddonTile *> tiles() const;
  addons::AddonTile *tileFor(const QString &transportUrl) const;
  std::optional<QString> offeredLink() const { return clipboardLink_; }

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void build();
  void sync();
  void syncTiles();
  void syncDirectories();
  void syncOffer();
  void retranslate();
  void applyMargins();
  void takeFocus();
  void offerClipboardLink();
  bool offersClipboardLinkNow() const;

  void dragStarted(addons::AddonTile *tile, QPoint globalPos);
  void dragMoved(addons::AddonTile *tile, QPoint globalPos);
  void dragEnded(addons::AddonTile *tile, QPoint globalPos);
  void placeDrag();
  int dropIndex() const;
  void autoScroll();

  AddonsScreenOps ops_;
  std::optional<QString> installLink_;
  std::optional<QString> clipboardLink_;
  std::optional<QString> installErrorText_;
  std::optional<QString> dirErrorText_;
  bool built_ = false;
  bool focusTaken_ = false;
  bool confirmScheduled_ = false;
  ui::PageEvents pageEvents_{this,
                             [this] {
                               if (!built_) retranslate();
                             },
                             [this] { takeFocus(); }, [this] { retranslate(); }};

  ui::ScrollView *scroll_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *header_ = nullptr;
  ui::StyledLabel *title_ = nullptr;
  ui::StyledLabel *intro_ = nullptr;
  QWidget *offer_ = nullptr;
  ui::StyledLabel *offerText_ = nullptr;
  ui::TvButton *offerInstall_ = nullptr;
  ui::TvButton *offerClose_ = nullptr;
  QLineEdit *urlField_ = nullptr;
  ui::TvButton *installButton_ = nullptr;
  QWidget *spinner_ = nullptr;
  ui::StyledLabel *installError_ = nullptr;
  ui::TvButton *importButton_ = nullptr;
  QWidget *linksSwitch_ = nullptr;
  QWidget *directories_ = nullptr;
  ui::StyledLabel *dirCaps_ = nullptr;
  ui::StyledLabel *dirIntro_ = nullptr;
  QLineEdit *dirField_ = nullptr;
  ui::TvButton *dirAdd_ = nullptr;
  ui::StyledLabel *dirError_ = nullptr;
  QVBoxLayout *dirRows_ = nullptr;
  QStringList shownDirectories_;
  QList<QWidget *> dirRowWidgets_;
  ui::StyledLabel *count_ = nullptr;
  QWidget *list_ = nullptr;
  QVBoxLayout *listLayout_ = nullptr;
  std::map<QString, addons::AddonTile *> tiles_;
  QStringList tileOrder_;

  // The drag under way: the tile, where it started, the pointer's offset in it,
  // the tiles' places when it began, and the last pointer position.
  QPointer<addons::AddonTile> dragTile_;
  int dragFrom_ = -1;
  int grabOffset_ = 0;
  QList<QRect> dragPlaces_;
  QPoint dragPointer_;
  QTimer *autoScroll_ = nullptr;
};

}  // namespace tavro
