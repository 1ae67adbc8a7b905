/*
 * Builds and runs the add-ons page, where add-ons are installed by address or clipboard link,
 * directories are kept, and installed add-ons stand as tiles that drag or keys can reorder. The
 * add-ons service owns the data: actions call it, and its changed signal runs sync(), which brings
 * the offer row, directory rows and tiles in line with its lists. Nothing is synced until
 * retranslate() has found a localization scope and set built_. Installs, directory additions and
 * dialogs are coroutines that wait through a guard of the page. A drag moves tiles by hand against
 * a snapshot of their places, and a changed order ends it.
 */
#include "features/addons/addons_screen.h"

#include "features/addons/addon_icons.h"
#include "async/guard.h"
#include "features/addons/addon_dialogs.h"
#include "features/addons/addon_tile.h"
#include "features/addons/clipboard_link.h"
#include "features/addons/stremio_import_dialog.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/library_service.h"
#include "services/services.h"
#include "spine/distribution.h"
#include "spine/launch_profile.h"
#include "ui/widgets/busy_ring.h"
#include "ui/scroll/page_column.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/messenger.h"
#include "ui/router/location.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {
namespace {

const QString kRoute = QStringLiteral("/addons");
constexpr int kTopWide = 58;
constexpr int kTopCompact = 18;
// Used both as the list layout's spacing and in placeDrag(), so tiles moved by hand during a drag
// keep the same distances as the laid-out ones.
constexpr int kTileGap = 10;
// Height in pixels of the bands at the top and bottom of the view in which a held drag scrolls the
// page.
constexpr int kEdge = 56;
// How fast a drag near the view's edge scrolls, per tick at the very edge.
constexpr qreal kAutoScrollVelocity = 50;

}  // namespace

// Binds the page's outside calls to the running application. The constructor fills in missing
// services by itself, but the functions have no such default, so their callers test them before
// use.
AddonsScreenOps AddonsScreenOps::app() {
  AddonsScreenOps ops;
  ops.addons = &Services::addons();
  ops.board = &Services::board();
  ops.library = &Services::library();
  ops.readClipboard = []() -> std::optional<QString> {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QString text = clipboard->text();
    // A null string means the clipboard has no text at all, and it is reported as no value rather
    // than as an empty link.
    if (text.isNull()) return std::nullopt;
    return text;
  };
  ops.push = [](const QString &location, std::any argument) {
    // Without a router the navigation is silently dropped.
    if (ui::Router *router = ui::Router::instance()) router->push(location, std::move(argument));
  };
  ops.openLink = [](QWidget *context, const QString &url) {
    // A page that cannot be opened shows as a QR code; its failure stays there.
    ui::openExternalLink(context, url).then([] {}, [](std::exception_ptr) {});
  };
  ops.snack = [](const QString &text) { ui::showSnack(text); };
  ops.importDialog = openStremioImport;
  // Together with storePackage this decides in build() whether the switch for the desktop's link
  // handlers may appear.
  ops.isolatedProfile = LaunchProfile::current().isIsolated();
  ops.storePackage = isStorePackage();
  return ops;
}

AddonsScreen::AddonsScreen(std::optional<QString> install, AddonsScreenOps ops, QWidget *parent)
    : QWidget(parent), ops_(std::move(ops)), installLink_(std::move(install)) {
  setObjectName(QStringLiteral("addonsScreen"));
  // Services left null by the caller are filled in before build() and the connection below, which
  // use these pointers without a check.
  if (!ops_.addons) ops_.addons = &Services::addons();
  if (!ops_.board) ops_.board = &Services::board();
  if (!ops_.library) ops_.library = &Services::library();
  build();

  // The callbacks below are stored outside the page's own members, so they hold a guarded pointer
  // and do nothing, or return null, once the page is gone.
  const QPointer<AddonsScreen> self(this);
  ui::TvAnchors::setPageEntry(this, kRoute, [self] {
    if (self && ui::TvAnchors::isCurrentPage(self)) self->urlField_->setFocus(Qt::OtherFocusReason);
  });
  ui::setFocusEntry(this, [self]() -> QWidget * { return self ? self->urlField_ : nullptr; });
  // Connected before refresh() is called, so that a change reported by that very call is not
  // missed.
  connect(ops_.addons, &AddonsService::changed, this, &AddonsScreen::sync);
  // Left and Right walk a tile's own row, ahead of the geometric search, which
  // can prefer a wide field far above to the handle in line.
  qApp->installEventFilter(this);
  // The service's own: a failure reaches the handler of uncaught errors.
  (void)ops_.addons->refresh();
  // The install link is looked at only now: it is offered once per page.
  if (!installLink_) offerClipboardLink();
}

// The application object outlives the page, so the filter and the page entry are withdrawn while
// the page is still whole.
AddonsScreen::~AddonsScreen() {
  qApp->removeEventFilter(this);
  ui::TvAnchors::clearPageEntry(this);
  if (dragTile_) dragTile_->releaseMouse();
}

QWidget *AddonsScreen::fromRoute(const ui::RouteArgs &args) {
  return new AddonsScreen(ui::installValue(args.location));
}

// ---- building ----

void AddonsScreen::build() {
  // The side margins are zero here because applyMargins() gives them to each section separately.
  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("addons"), QMargins(0, kTopWide, 0, 48), 0);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  // 1 Header
  header_ = new QWidget(content_);
  auto *head = new QVBoxLayout(header_);
  head->setSpacing(10);
  title_ =
      ui::styledLabel(header_, QStringLiteral("addonsTitle"), ui::TextRole::DisplayMedium, 1, ui::palette::textPrimary);
  head->addWidget(title_);
  intro_ =
      ui::styledLabel(header_, QStringLiteral("addonsIntro"), ui::TextRole::BodyMedium, 4, ui::palette::textSecondary);
  intro_->setMaximumWidth(720);
  head->addWidget(intro_);
  head->addSpacing(8);

  offer_ = new QWidget(header_);
  offer_->setObjectName(QStringLiteral("clipboardOffer"));
  auto *offerRow = new QHBoxLayout(offer_);
  offerRow->setContentsMargins(0, 0, 0, 0);
  offerRow->setSpacing(10);
  {
    // A plain widget with no drawing of its own: eventFilter() paints it and finds it by the
    // object name, so the name and the filter must both stay.
    auto *icon = new QWidget(offer_);
    icon->setFixedSize(24, 24);
    icon->installEventFilter(this);
    icon->setObjectName(QStringLiteral("pasteIcon"));
    offerRow->addWidget(icon, 0, Qt::AlignVCenter);
  }
  offerText_ =
      ui::styledLabel(offer_, QStringLiteral("clipboardText"), ui::TextRole::BodyMedium, 1, ui::palette::textPrimary);
  offerRow->addWidget(offerText_, 1, Qt::AlignVCenter);
  offerInstall_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), std::nullopt, offer_);
  offerInstall_->setObjectName(QStringLiteral("clipboardInstall"));
  // sync() disables this button while the service installs; the check keeps an activation that
  // arrives in that state from starting a second install.
  connect(offerInstall_, &ui::TvControl::activated, this, [this] {
    if (offerInstall_->isEnabled()) (void)installClipboardLink();
  });
  offerRow->addWidget(offerInstall_, 0, Qt::AlignVCenter);
  offerClose_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, offer_);
  offerClose_->setObjectName(QStringLiteral("clipboardClose"));
  connect(offerClose_, &ui::TvControl::activated, this, [this] {
    // The close button goes with the row: focus stays on the page.
    if (offerClose_->hasFocus()) urlField_->setFocus(Qt::OtherFocusReason);
    clipboardLink_.reset();
    syncOffer();
  });
  offerRow->addWidget(offerClose_, 0, Qt::AlignVCenter);
  offer_->hide();
  head->addWidget(offer_);

  auto *urlRow = new QHBoxLayout();
  urlRow->setSpacing(12);
  urlField_ = new QLineEdit();
  urlField_->setObjectName(QStringLiteral("addonUrl"));
  // A link from the route is put in the field at once. confirmLinkInstall() relies on this,
  // because install() takes its address from the field.
  urlField_->setText(installLink_.value_or(QString()));
  settings::decorateField(urlField_, addons::kLinkIcon);
  urlField_->setObjectName(QStringLiteral("addonUrl"));
  urlField_->installEventFilter(this);
  connect(urlField_, &QLineEdit::returnPressed, this, [this] { (void)install(); });
  urlRow->addWidget(new ui::TvKeyboardHost(urlField_, urlField_, header_), 1);
  spinner_ = new ui::BusyRing(20, ui::palette::accent, header_);
  spinner_->setObjectName(QStringLiteral("installSpinner"));
  spinner_->hide();
  urlRow->addWidget(spinner_, 0, Qt::AlignVCenter);
  installButton_ = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), ui::Icon::Add, header_);
  installButton_->setObjectName(QStringLiteral("installButton"));
  connect(installButton_, &ui::TvControl::activated, this, [this] {
    if (installButton_->isEnabled()) (void)install();
  });
  urlRow->addWidget(installButton_, 0, Qt::AlignVCenter);
  head->addLayout(urlRow);
  installError_ =
      ui::styledLabel(header_, QStringLiteral("installError"), ui::TextRole::BodySmall, 3, ui::palette::error);
  installError_->hide();
  head->addWidget(installError_);
  importButton_ = new ui::TvButton(ui::TvButton::Kind::Text, QString(), ui::Icon::Download, header_);
  importButton_->setObjectName(QStringLiteral("importFromStremio"));
  connect(importButton_, &ui::TvControl::activated, this, [this] { (void)importFromStremio(); });
  head->addWidget(importButton_, 0, Qt::AlignLeft);
  // The desktop's link handlers belong to the default profile of an unpackaged client.
  if (ops_.linksSwitch && !ops_.isolatedProfile && !ops_.storePackage) {
    linksSwitch_ = ops_.linksSwitch();
    // The factory may return null, in which case the page simply has no switch. Otherwise the
    // header becomes its parent and so its owner.
    if (linksSwitch_) {
      linksSwitch_->setParent(header_);
      head->addWidget(linksSwitch_);
    }
  }
  column->addWidget(header_);
  column->addSpacing(32);

  // 2 Directories
  directories_ = new QWidget(content_);
  directories_->setObjectName(QStringLiteral("directories"));
  auto *dirs = new QVBoxLayout(directories_);
  dirs->setSpacing(10);
  dirCaps_ = ui::styledLabel(directories_, QStringLiteral("directoriesCaps"), ui::TextRole::TitleSmall, 1,
                             ui::palette::accent);
  dirs->addWidget(dirCaps_);
  dirIntro_ = ui::styledLabel(directories_, QStringLiteral("directoriesIntro"), ui::TextRole::BodySmall, 3,
                              ui::palette::textSecondary);
  dirs->addWidget(dirIntro_);
  auto *dirRow = new QHBoxLayout();
  dirRow->setSpacing(12);
  dirField_ = new QLineEdit();
  settings::decorateField(dirField_, ui::Icon::Explore);
  dirField_->setObjectName(QStringLiteral("directoryUrl"));
  dirField_->installEventFilter(this);
  connect(dirField_, &QLineEdit::returnPressed, this, [this] { (void)addDirectory(); });
  dirRow->addWidget(new ui::TvKeyboardHost(dirField_, dirField_, directories_), 1);
  dirAdd_ = new ui::TvButton(ui::TvButton::Kind::Outlined, QString(), ui::Icon::Add, directories_);
  dirAdd_->setObjectName(QStringLiteral("directoryAdd"));
  connect(dirAdd_, &ui::TvControl::activated, this, [this] { (void)addDirectory(); });
  dirRow->addWidget(dirAdd_, 0, Qt::AlignVCenter);
  dirs->addLayout(dirRow);
  dirError_ =
      ui::styledLabel(directories_, QStringLiteral("directoryError"), ui::TextRole::BodySmall, 3, ui::palette::error);
  dirError_->hide();
  dirs->addWidget(dirError_);
  dirRows_ = new QVBoxLayout();
  dirRows_->setSpacing(4);
  dirs->addLayout(dirRows_);
  column->addWidget(directories_);
  column->addSpacing(28);

  // 3 The installed count
  count_ =
      ui::styledLabel(content_, QStringLiteral("installedCount"), ui::TextRole::TitleSmall, 1, ui::palette::accent);
  column->addWidget(count_);
  column->addSpacing(12);

  // 4 The installed add-ons
  list_ = new QWidget(content_);
  list_->setObjectName(QStringLiteral("addonList"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(kTileGap);
  column->addWidget(list_);
  // Takes up the spare height, so that a short list stays at the top instead of being stretched.
  column->addStretch(1);
  scroll_->setContent(content_);

  autoScroll_ = new QTimer(this);
  // About sixty ticks a second. The timer runs only during a drag, started by dragStarted().
  autoScroll_->setInterval(16);
  connect(autoScroll_, &QTimer::timeout, this, &AddonsScreen::autoScroll);
  applyMargins();
}

// ---- following the service ----

void AddonsScreen::sync() {
  // The changed signal can come before the page has its texts. Such a call is dropped without
  // loss, since retranslate() runs sync() itself once built_ is set.
  if (!built_) return;
  const bool installing = ops_.addons->installing();
  installButton_->setEnabled(!installing);
  // While an install runs the button loses its icon and the ring beside it turns instead.
  installButton_->setIcon(installing ? std::nullopt : std::optional<ui::Icon>(ui::Icon::Add));
  spinner_->setVisible(installing);
  offerInstall_->setEnabled(!installing);
  count_->setText(L10nX::t(this).installedDrag(ops_.addons->addons().size()));
  syncOffer();
  syncDirectories();
  syncTiles();
  takeFocus();
}

void AddonsScreen::syncOffer() {
  // Hidden again when the service's list shows the link's add-on installed.
  const bool shows = clipboardLink_ && offersClipboardLinkNow();
  if (shows) offerText_->setText(L10nX::t(this).addonFromClipboard(addons::linkHost(*clipboardLink_)));
  // Focus has to leave the row before it is hidden; otherwise Qt picks the next widget by itself,
  // which need not be the address field.
  if (!shows && offer_->isAncestorOf(QApplication::focusWidget())) urlField_->setFocus(Qt::OtherFocusReason);
  offer_->setVisible(shows);
}

// Directory rows are rebuilt as a whole, and only when the list differs from the one last shown.
// Each button captures its address by value, so it doesn't depend on the row's place in the list.
void AddonsScreen::syncDirectories() {
  const QStringList &dirs = ops_.addons->directories();
  // The size test matters after retranslate() has cleared shownDirectories_: if the service's list
  // is empty by then, both lists are equal, yet the old rows still have to go.
  if (dirs == shownDirectories_ && dirRowWidgets_.size() == dirs.size()) return;
  bool hadFocus = false;
  for (QWidget *row : std::as_const(dirRowWidgets_)) hadFocus = hadFocus || row->isAncestorOf(QApplication::focusWidget());
  // Moved before the rows are deleted, since deleting the focused button would leave the choice of
  // the next focus to Qt.
  if (hadFocus) dirField_->setFocus(Qt::OtherFocusReason);
  qDeleteAll(dirRowWidgets_);
  dirRowWidgets_.clear();
  shownDirectories_ = dirs;
  const AppLocalizations &t = L10nX::t(this);
  for (const QString &address : dirs) {
    auto *row = new QWidget(directories_);
    row->setObjectName(QStringLiteral("directory:") + address);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 0, 0, 0);
    line->setSpacing(10);
    auto *icon = new QWidget(row);
    icon->setObjectName(QStringLiteral("folderIcon"));
    icon->setFixedSize(24, 24);
    icon->installEventFilter(this);
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto *text =
        ui::styledLabel(row, QStringLiteral("directoryAddress"), ui::TextRole::BodyMedium, 1, ui::palette::textPrimary);
    text->setText(address);
    line->addWidget(text, 1, Qt::AlignVCenter);
    auto *browse = new ui::TvButton(ui::TvButton::Kind::Text, t.browse(), std::nullopt, row);
    browse->setObjectName(QStringLiteral("browse"));
    connect(browse, &ui::TvControl::activated, this, [this, address] {
      if (ops_.push) ops_.push(QStringLiteral("/addons/directory"), std::any(address));
    });
    line->addWidget(browse, 0, Qt::AlignVCenter);
    auto *remove = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::Close, row);
    remove->setObjectName(QStringLiteral("removeDirectory"));
    remove->setToolTip(t.removeDirectory());
    remove->setAccessibleName(t.removeDirectory());
    connect(remove, &ui::TvControl::activated, this, [this, address] {
      // No confirmation; a failure reaches the handler of uncaught errors.
      (void)ops_.addons->removeDirectory(address);
    });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    dirRows_->addWidget(row);
    dirRowWidgets_.append(row);
  }
}

// Matches tiles to the service's list by address. Tiles still listed are reused and moved from
// tiles_ to next, new ones are created, and whatever remains in tiles_ afterwards has been
// removed. Reuse keeps a tile's focus, move mode and running drag through a reload.
void AddonsScreen::syncTiles() {
  const QList<AddonView> &list = ops_.addons->addons();
  // The row is taken from the old order, before any tile leaves tiles_, because the loop below
  // empties that map.
  int focusedRow = -1;
  for (qsizetype i = 0; i < tileOrder_.size(); ++i) {
    if (tiles_.at(tileOrder_[i])->isAncestorOf(QApplication::focusWidget())) focusedRow = int(i);
  }
  std::map<QString, addons::AddonTile *> next;
  QStringList order;
  order.reserve(list.size());
  for (int i = 0; i < list.size(); ++i) {
    const AddonView &addon = list[i];
    if (next.count(addon.transportUrl)) continue;  // the core keys add-ons by address
    addons::AddonTile *tile = nullptr;
    if (const auto it = tiles_.find(addon.transportUrl); it != tiles_.end()) {
      tile = it->second;
      tiles_.erase(it);
      tile->setAddon(addon, i);
    } else {
      addons::AddonTileOps ops;
      // The tile's functions capture the services and not the page, so they need only the services
      // to be alive. Their results are discarded; a change shows when the service reports it and
      // setAddon() runs.
      AddonsService *service = ops_.addons;
      BoardService *board = ops_.board;
      ops.setEnabled = [service](const QString &url, bool enabled) { (void)service->setEnabled(url, enabled); };
      ops.remove = [service](const QString &url) { (void)service->remove(url); };
      ops.hiddenCatalogs = [board] { return board->hiddenCatalogs(); };
      ops.setCatalogHidden = [board](const QString &key, bool hidden) { (void)board->setCatalogHidden(key, hidden); };
      ops.openLink = ops_.openLink;
      tile = new addons::AddonTile(addon, i, std::move(ops), list_);
      connect(tile, &addons::AddonTile::dragStarted, this, &AddonsScreen::dragStarted);
      connect(tile, &addons::AddonTile::dragMoved, this, &AddonsScreen::dragMoved);
      connect(tile, &addons::AddonTile::dragEnded, this, &AddonsScreen::dragEnded);
    }
    // The step function is set for reused tiles too. It reads position() when called, so a step
    // made after a reload starts from the tile's new place. stepTarget() may yield no target, and
    // then nothing moves.
    const QPointer<addons::AddonTile> guard(tile);
    tile->setMove([this, guard](int step) {
      if (!guard) return;
      if (const auto target = addons::stepTarget(guard->position(), step, int(tiles_.size()))) {
        moveAddon(guard->position(), *target);
      }
    });
    next[addon.transportUrl] = tile;
    order.append(addon.transportUrl);
  }
  // At this point tiles_ holds just the tiles that are no longer listed, so this asks whether the
  // focus sits in one about to be deleted.
  const bool lostFocus = std::any_of(tiles_.begin(), tiles_.end(), [](const auto &gone) {
    return gone.second->isAncestorOf(QApplication::focusWidget());
  });
  // With the order unchanged the layout is left alone and a running drag goes on. With a new order
  // the drag is dropped, because dragFrom_ and dragPlaces_ are indexes into the old one.
  if (order != tileOrder_) {
    if (dragTile_) {
      dragTile_->handle()->releaseMouse();
      dragTile_ = nullptr;
      autoScroll_->stop();
    }
    while (listLayout_->count() > 0) delete listLayout_->takeAt(0);
    // Emptying the layout deleted only its items, not the widgets, so reused tiles can be added
    // again in the new order.
    for (const QString &url : order) listLayout_->addWidget(next[url]);
  }
  if (lostFocus) {
    QWidget *target = urlField_;
    // Focus goes to the handle of the tile now in the same row, or of the last one. Removing
    // focused row 2 of three tiles leaves two, and the clamp gives row 1. With no tiles left it
    // goes to the address field.
    if (!order.isEmpty()) target = next[order[std::clamp<int>(focusedRow, 0, int(order.size()) - 1)]]->handle();
    target->setFocus(Qt::OtherFocusReason);
  }
  // Deleted last, after the layout, the drag and the focus have let go of these tiles.
  for (auto &[url, gone] : tiles_) delete gone;
  tiles_ = std::move(next);
  tileOrder_ = std::move(order);
}

// ---- actions ----

void AddonsScreen::offerClipboardLink() {
  // Runs from the constructor, when the refresh may still be under way and the list incomplete.
  // syncOffer() therefore tests the link again at each sync and hides the row if the add-on turns
  // out to be installed.
  if (!ops_.readClipboard) return;
  const auto link = addons::addonLinkFrom(ops_.readClipboard());
  if (!link || !addons::offersClipboardLink(*link, ops_.addons->addons())) return;
  clipboardLink_ = link;
  syncOffer();
}

bool AddonsScreen::offersClipboardLinkNow() const {
  return clipboardLink_ && addons::offersClipboardLink(*clipboardLink_, ops_.addons->addons());
}

// Asks before installing the link the page was opened with. A dialog closed without an answer
// gives an empty optional, which does not compare equal to true, so only an explicit yes goes on
// to install().
Future<void> AddonsScreen::confirmLinkInstall() {
  const QString link = installLink_.value_or(QString());
  const Guard alive = guardOf(this);
  addons::ConfirmTexts texts;
  texts.name = QStringLiteral("installLinkDialog");
  texts.title = [](const AppLocalizations &t) { return t.installFromLinkTitle(); };
  texts.body = [link](const AppLocalizations &) { return link; };
  texts.confirm = [](const AppLocalizations &t) { return t.install(); };
  const std::optional<bool> answer = co_await alive(addons::showConfirm(this, std::move(texts)));
  // Any other answer leaves the link in the field.
  if (answer == true) co_await alive(install());
}

// Installs the address in the field, whoever put it there: the user, the route or the clipboard
// offer. An address of nothing but spaces does nothing and leaves an earlier error in view.
Future<void> AddonsScreen::install() {
  const QString address = urlField_->text().trimmed();
  if (address.isEmpty()) co_return;
  installErrorText_.reset();
  installError_->hide();
  // Made before the wait, since the lines after it use the page's members and the page can be
  // closed in the meantime.
  const Guard alive = guardOf(this);
  AddonsService *service = ops_.addons;
  std::exception_ptr failure;
  std::optional<AddonView> view;
  try {
    view = co_await alive(service->install(address));
  } catch (...) {
    failure = std::current_exception();
  }
  // Looked up after the wait, so the message is in the language current when the install ends.
  const AppLocalizations &t = L10nX::t(this);
  if (failure) {
    // The typed address stays for another try.
    installErrorText_ = friendlyErrorL(t, failure);
    installError_->setText(*installErrorText_);
    installError_->show();
    co_return;
  }
  // Reached only without a failure, so view holds a value and needs no test below.
  urlField_->clear();
  if (ops_.snack) ops_.snack(t.installedName(view->name));
}

// Sends the offered link through the normal install by way of the field, so a failure leaves it
// there to be corrected or tried again.
Future<void> AddonsScreen::installClipboardLink() {
  if (!clipboardLink_) co_return;
  // Copied before the reset below, which ends the offer and makes syncOffer() hide its row.
  urlField_->setText(*clipboardLink_);
  if (offer_->isAncestorOf(QApplication::focusWidget())) urlField_->setFocus(Qt::OtherFocusReason);
  clipboardLink_.reset();
  syncOffer();
  const Guard alive = guardOf(this);
  co_await alive(install());
}

// Follows the same course as install(), with its own field and error label. It adds no row itself:
// rows come from the service's list in syncDirectories().
Future<void> AddonsScreen::addDirectory() {
  const QString address = dirField_->text().trimmed();
  if (address.isEmpty()) co_return;
  dirErrorText_.reset();
  dirError_->hide();
  const Guard alive = guardOf(this);
  AddonsService *service = ops_.addons;
  std::exception_ptr failure;
  DirectoryIndex index;
  try {
    index = co_await alive(service->addDirectory(address));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    dirErrorText_ = friendlyErrorL(L10nX::t(this), failure);
    dirError_->setText(*dirErrorText_);
    dirError_->show();
    co_return;
  }
  dirField_->clear();
  // The directory's own address, not what was typed.
  if (ops_.push) ops_.push(QStringLiteral("/addons/directory"), std::any(index.transportUrl));
}

// The function handed to the dialog refreshes all three services. It captures them directly
// instead of the page, so it can run without touching the page.
Future<void> AddonsScreen::importFromStremio() {
  if (!ops_.importDialog) co_return;
  AddonsService *addons = ops_.addons;
  BoardService *board = ops_.board;
  LibraryService *library = ops_.library;
  const Guard alive = guardOf(this);
  co_await alive(ops_.importDialog(this, [addons, board, library] {
    // Not awaited: their failures reach the handler of uncaught errors.
    (void)addons->refresh();
    (void)board->refresh();
    (void)library->refresh();
  }));
}

// Both numbers are indexes in the service's list, and to is the place the add-on ends up in. No
// tile is moved here; the new order reaches the screen through syncTiles().
void AddonsScreen::moveAddon(int from, int to) {
  if (from == to) return;
  const QList<AddonView> &list = ops_.addons->addons();
  // The list may have become shorter since the tile got its position or the drag began, so a stale
  // index is ignored.
  if (from < 0 || to < 0 || from >= list.size() || to >= list.size()) return;
  (void)ops_.addons->reorder(addons::movedOrder(list, from, to));
}

// ---- dragging ----

void AddonsScreen::dragStarted(addons::AddonTile *tile, QPoint globalPos) {
  // From here until the drag ends or is dropped, tile positions are set by placeDrag() and not by
  // the layout.
  dragTile_ = tile;
  dragFrom_ = int(tileOrder_.indexOf(tile->addon().transportUrl));
  // The distance from the tile's top to the pointer. A tile gripped 20 pixels below its top keeps
  // the pointer 20 pixels below it throughout the drag.
  grabOffset_ = tile->mapFromGlobal(globalPos).y();
  dragPointer_ = globalPos;
  // The places are recorded before anything moves. Later steps compute from this snapshot, as the
  // live geometry already includes the shifts made to open a gap.
  dragPlaces_.clear();
  for (const QString &url : std::as_const(tileOrder_)) dragPlaces_.append(tiles_.at(url)->geometry());
  // Puts the tile above its siblings, so that it is drawn over the ones it passes.
  tile->raise();
  autoScroll_->start();
}

void AddonsScreen::dragMoved(addons::AddonTile *tile, QPoint globalPos) {
  if (tile != dragTile_) return;
  dragPointer_ = globalPos;
  placeDrag();
}

// Counts the other tiles whose original middle lies above the dragged tile's middle. Because the
// dragged tile is left out, the count is its final index. Take three tiles 100 high with gaps of
// 10 and middles at 49, 159 and 269: the first, dragged to top 130, has its middle at 179, passes
// only the second and gets index 1.
int AddonsScreen::dropIndex() const {
  if (!dragTile_ || dragFrom_ < 0 || dragFrom_ >= dragPlaces_.size()) return dragFrom_;
  const int centre = dragTile_->geometry().center().y();
  int index = 0;
  for (int i = 0; i < dragPlaces_.size(); ++i) {
    if (i != dragFrom_ && dragPlaces_[i].center().y() < centre) ++index;
  }
  return index;
}

// Puts the dragged tile under the pointer and lays out the rest around its landing place. It works
// from dragPointer_, so both pointer moves and scrolling can call it.
void AddonsScreen::placeDrag() {
  if (!dragTile_ || dragFrom_ < 0 || dragFrom_ >= dragPlaces_.size()) return;
  const QRect start = dragPlaces_[dragFrom_];
  const int lowest = dragPlaces_.front().top();
  // The tile's middle can reach every other tile's middle, whatever their heights.
  const int top = std::clamp(list_->mapFromGlobal(dragPointer_).y() - grabOffset_, lowest - start.height() / 2,
                             dragPlaces_.back().bottom() - start.height() / 2);
  // Only the height follows the pointer; the left edge stays that of the starting place.
  dragTile_->move(start.left(), top);
  // The others make room where the tile would land.
  const int target = dropIndex();
  // Restacks the other tiles from the top of the list. With three tiles 100 high, the first
  // dragged and target 1, the second moves to 0, the gap takes 110 to 210 and the third stays at
  // 220.
  int y = lowest;
  int slot = 0;
  for (int i = 0; i < dragPlaces_.size(); ++i) {
    if (i == dragFrom_) continue;
    // When the target is the last place no slot matches it, and none has to: the room is then
    // below the final tile.
    if (slot == target) y += start.height() + kTileGap;
    tiles_.at(tileOrder_[i])->move(dragPlaces_[i].left(), y);
    y += dragPlaces_[i].height() + kTileGap;
    ++slot;
  }
}

void AddonsScreen::dragEnded(addons::AddonTile *tile, QPoint globalPos) {
  if (tile != dragTile_) return;
  dragPointer_ = globalPos;
  placeDrag();
  // Both indexes are read before the drag state is cleared, because dropIndex() needs dragTile_
  // and dragFrom_.
  const int from = dragFrom_;
  const int to = dropIndex();
  dragTile_ = nullptr;
  dragFrom_ = -1;
  autoScroll_->stop();
  // The tiles go back to their places; the new order shows with the reload.
  listLayout_->invalidate();
  listLayout_->activate();
  // Undoes the shifts made by placeDrag(), so that the old order stands on screen until the
  // service reports the new one.
  for (int i = 0; i < dragPlaces_.size() && i < tileOrder_.size(); ++i) tiles_.at(tileOrder_[i])->setGeometry(dragPlaces_[i]);
  dragPlaces_.clear();
  if (to != from) moveAddon(from, to);
}

// Runs on every tick of a drag, so the page keeps scrolling while the pointer rests near an edge
// and sends no moves.
void AddonsScreen::autoScroll() {
  if (!dragTile_) {
    autoScroll_->stop();
    return;
  }
  const QPoint local = scroll_->mapFromGlobal(dragPointer_);
  const int height = scroll_->height();
  qreal step = 0;
  // The step grows with the depth in the edge band and is capped, even with the pointer outside
  // the view. At 14 pixels from the top it is 50 * 42/56 / 4, about 9.4 pixels up per tick; at the
  // edge and beyond it is 12.5.
  if (local.y() < kEdge) step = -kAutoScrollVelocity * std::min<qreal>(1, (kEdge - local.y()) / qreal(kEdge)) / 4;
  if (local.y() > height - kEdge) {
    step = kAutoScrollVelocity * std::min<qreal>(1, (local.y() - (height - kEdge)) / qreal(kEdge)) / 4;
  }
  if (step == 0) return;
  const qreal before = scroll_->offset();
  scroll_->jumpTo(std::clamp(before + step, 0.0, scroll_->maxExtent()));
  // Scrolling shifts the list under a still pointer, so the tile has to be placed again. At either
  // end of the page the offset no longer changes and nothing is done.
  if (scroll_->offset() != before) placeDrag();
}

// ---- texts, margins, focus ----

void AddonsScreen::retranslate() {
  // Without a scope there is no language to take texts from, so the page stays unbuilt and sync()
  // keeps returning early.
  if (!LocalizationScope::find(this)) return;
  built_ = true;
  const AppLocalizations &t = L10nX::t(this);
  title_->setText(t.addons());
  intro_->setText(t.addonsIntro());
  urlField_->setPlaceholderText(QStringLiteral("https://\u2026/manifest.json  or  stremio://\u2026"));
  installButton_->setText(t.install());
  offerInstall_->setText(t.install());
  offerClose_->setToolTip(t.close());
  offerClose_->setAccessibleName(t.close());
  importButton_->setText(t.importFromStremio());
  dirCaps_->setText(t.directoriesCaps());
  dirIntro_->setText(t.directoriesIntro());
  dirField_->setPlaceholderText(t.dirUrlHint());
  dirAdd_->setText(t.add());
  // Rows with texts of the language are made again.
  shownDirectories_.clear();
  // Has to come after built_ is set. It also makes the texts that depend on the service's state:
  // the count, the offer and the directory rows.
  sync();
}

// Run at the end of build() and on each resize, since the page margin and the compact layout are
// worked out from the widget as it is now. The top is 18 when compact and 58 otherwise.
void AddonsScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  const int top = ui::isCompact(this) ? kTopCompact : kTopWide;
  content_->layout()->setContentsMargins(0, top, 0, 48);
  header_->layout()->setContentsMargins(margin, 0, margin, 0);
  directories_->layout()->setContentsMargins(margin, 0, margin, 0);
  count_->setContentsMargins(margin, 0, margin, 0);
  listLayout_->setContentsMargins(margin, 0, margin, 0);
}

void AddonsScreen::takeFocus() {
  // Once, when the page shows; never away from where the user is.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  const QWidget *focused = QApplication::focusWidget();
  // Set before the checks below, so the single chance is spent even when the focus stays where it
  // is.
  focusTaken_ = true;
  // A focus scope that holds the focus itself doesn't count as a place the user has chosen, so the
  // field may still take over from it.
  if (focused && focused != this && isAncestorOf(focused) && !ui::isFocusScope(focused)) return;
  if (ui::canFocusNow(urlField_)) urlField_->setFocus(Qt::OtherFocusReason);
}

bool AddonsScreen::event(QEvent *event) {
  pageEvents_.handle(event);
  if (event->type() == QEvent::Show && installLink_ && !confirmScheduled_) {
    // After the first frame, once per page.
    confirmScheduled_ = true;
    // The page is the timer's context, so the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { (void)confirmLinkInstall(); });
  }
  return QWidget::event(event);
}

// Installed on the application, this sees the events of all its objects and has to narrow them
// down before acting. The fields and icons also have it installed directly, so a key press in a
// field comes through twice unless the first pass returns true.
bool AddonsScreen::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Paint && watched->isWidgetType() &&
      (watched->objectName() == QLatin1String("pasteIcon") || watched->objectName() == QLatin1String("folderIcon"))) {
    auto *widget = static_cast<QWidget *>(watched);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool paste = watched->objectName() == QLatin1String("pasteIcon");
    ui::paintIcon(painter, paste ? addons::kContentPasteIcon : addons::kFolderIcon, QRectF(widget->rect()), 22,
                  ui::argb(paste ? ui::palette::accent : ui::palette::textSecondary));
    return true;
  }
  // Qt passes a key press to the window and, if it is ignored, on to parent widgets. Comparing
  // with the focus widget picks out the one delivery that counts.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() && watched == QApplication::focusWidget() &&
      isAncestorOf(static_cast<QWidget *>(watched)) && ui::TvAnchors::isCurrentPage(this)) {
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && key->modifiers() == Qt::NoModifier) {
      auto *focus = static_cast<QWidget *>(watched);
      for (const auto &[url, tile] : tiles_) {
        // A tile in keyboard move mode is skipped, so its arrow keys are not turned into steps
        // along the row.
        if (!tile->isAncestorOf(focus) || tile->isMoving()) continue;
        const QList<QWidget *> row = tile->rowControls();
        const qsizetype at = row.indexOf(focus);
        const qsizetype next = at + (key->key() == Qt::Key_Left ? -1 : 1);
        // Leaves the key to the usual handling when the focused widget is not one of the row's
        // controls or the step would leave the row. With four controls, Right on index 3 gives 4
        // and stops here.
        if (at < 0 || next < 0 || next >= row.size()) break;
        row[next]->setFocus(Qt::TabFocusReason);
        return true;
      }
    }
  }
  // Right at the end of a field moves on to its button, so arrows reach it.
  if (event->type() == QEvent::KeyPress && (watched == urlField_ || watched == dirField_)) {
    auto *key = static_cast<QKeyEvent *>(event);
    auto *field = static_cast<QLineEdit *>(watched);
    // An empty field counts as being at its end, since both numbers are 0, so Right leaves it at
    // once.
    if (key->key() == Qt::Key_Right && key->modifiers() == Qt::NoModifier && field->cursorPosition() == field->text().size()) {
      QWidget *next = watched == urlField_ ? static_cast<QWidget *>(installButton_) : dirAdd_;
      // If the button cannot take the focus, the key goes on to the field as usual.
      if (ui::canFocusNow(next)) {
        next->setFocus(Qt::TabFocusReason);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AddonsScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

QList<QWidget *> AddonsScreen::directoryRows() const { return dirRowWidgets_; }

// Goes through tileOrder_ because tiles_ is a map sorted by address, not by place on the page.
// syncTiles() replaces the two together, so each address is found.
QList<addons::AddonTile *> AddonsScreen::tiles() const {
  QList<addons::AddonTile *> out;
  for (const QString &url : tileOrder_) out.append(tiles_.at(url));
  return out;
}

// Returns null for an address that has no tile at the moment.
addons::AddonTile *AddonsScreen::tileFor(const QString &transportUrl) const {
  const auto it = tiles_.find(transportUrl);
  return it == tiles_.end() ? nullptr : it->second;
}

}  // namespace tavro
