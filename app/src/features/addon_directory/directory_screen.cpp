/*
 * Loads the index behind one address, offers its catalogues as chips and lists the chosen
 * catalogue's entries as tiles that can be installed or configured. load() fetches the index and
 * hands over to loadList(), which fetches entries; the sync methods then copy the state into the
 * widgets, and applyFilter() builds tiles only as they are needed. After syncEntries(), entries_,
 * shown_ and tiles_ share one index per entry, with a null tile where none has been built. A
 * generation number lets late list answers be dropped.
 */
#include "features/addon_directory/directory_screen.h"

#include "async/guard.h"
#include "features/addon_directory/directory_filter.h"
#include "features/addons/addon_tile.h"
#include "features/addons/clipboard_link.h"
#include "features/settings/settings_blocks.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/addons_service.h"
#include "services/services.h"
#include "ui/widgets/busy_ring.h"
#include "ui/scroll/page_column.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/messenger.h"
#include "ui/router/router.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tavro {
namespace {

// applyMargins() picks between these two on each resize; build() starts with the wide one.
constexpr int kTopWide = 58;
constexpr int kTopCompact = 18;
constexpr int kLogo = 44;
constexpr QRgb kTileFill = 0xFF0E121A;
constexpr QRgb kGreen = 0xFF4ADE80;

// The rounded box behind an entry. Its height is fixed: a list of hundreds of
// tiles then lays out without measuring every tile's text, so a keystroke in
// the filter stays quick.
class EntryTile : public QWidget {
 public:
  static constexpr int kHeight = 108;
  explicit EntryTile(QWidget *parent = nullptr) : QWidget(parent) {
    setFixedHeight(kHeight);
    // The frame shows whether a child has the focus, so both the tile losing it and the one
    // gaining it must repaint. Either pointer can be null when focus enters or leaves the
    // application.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
      if (isAncestorOf(old) || isAncestorOf(now)) update();
    });
  }
  // A focused child going with the tile reports a focus change: not to a tile half gone.
  ~EntryTile() override { disconnect(focusWatch_); }
  // QWidget would pass on the layout's height-for-width, which wrapped text brings in; answering
  // false keeps the list on the fixed height.
  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override { return {QWidget::sizeHint().width(), kHeight}; }
  // A minimum width of zero lets the tile become narrower than its texts ask for.
  QSize minimumSizeHint() const override { return {0, kHeight}; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = isAncestorOf(QApplication::focusWidget());
    painter.setPen(QPen(ui::argb(focused ? ui::palette::accent : ui::palette::hairline), focused ? 2 : 1));
    painter.setBrush(ui::argb(kTileFill));
    // The pen is centred on the outline, so half of the 2-pixel focus line falls outside it. The
    // inset of 1 keeps that half within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
  }

 private:
  QMetaObject::Connection focusWatch_;
};

// The check mark beside "Installed".
class CheckGlyph : public QWidget {
 public:
  explicit CheckGlyph(QWidget *parent) : QWidget(parent) { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    ui::paintIcon(painter, ui::Icon::CheckCircle, QRectF(rect()), 20, ui::argb(kGreen));
  }
};

}  // namespace

// Binds the screen to the application's services; other operations can be passed in to run it
// without them.
DirectoryScreenOps DirectoryScreenOps::app() {
  DirectoryScreenOps ops;
  ops.directoryIndex = [](const QString &address) { return TavroCore::directoryIndex(address); };
  ops.directoryList = [](const QString &address, const QString &type, const QString &id) {
    return TavroCore::directoryList(address, type, id);
  };
  ops.addons = &Services::addons();
  ops.openLink = [](QWidget *context, const QString &url) { return ui::openExternalLink(context, url); };
  ops.snack = [](const QString &text) { ui::showSnack(text); };
  ops.back = [] {
    ui::Router *router = ui::Router::instance();
    if (!router) return;
    // A page opened with no history has nothing to pop, so back leads to the add-ons page instead.
    if (router->canPop()) {
      router->pop();
    } else {
      router->go(QStringLiteral("/addons"));
    }
  };
  return ops;
}

DirectoryScreen::DirectoryScreen(QString address, DirectoryScreenOps ops, QWidget *parent)
    : QWidget(parent), address_(std::move(address)), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("directoryScreen"));
  if (!ops_.addons) ops_.addons = &Services::addons();
  // The widgets must exist before load(), whose sync calls write into them.
  build();
  const QPointer<DirectoryScreen> self(this);
  // The target is chosen when asked for, since the chips arrive only after the index: the first
  // chip if there is one, else the back button.
  ui::setFocusEntry(this, [self]() -> QWidget * {
    if (!self) return nullptr;
    if (!self->chips_.isEmpty()) return self->chips_.front();
    return self->back_;
  });
  (void)load();
}

DirectoryScreen::~DirectoryScreen() {
  // Answers that arrive later find a newer generation.
  ++listGeneration_;
}

QWidget *DirectoryScreen::fromRoute(const ui::RouteArgs &args) {
  // The pointer form of any_cast gives null for a missing or different type instead of throwing.
  // The type must be exactly QString; a string literal in the argument would not match.
  const auto *address = std::any_cast<QString>(&args.argument);
  if (!address) return nullptr;
  // Made without a parent, so the caller takes ownership.
  return new DirectoryScreen(*address);
}

// ---- building ----

void DirectoryScreen::build() {
  const ui::PageColumn page = ui::pageColumn(this, QStringLiteral("directory"), QMargins(0, kTopWide, 0, 48), 14);
  scroll_ = page.scroll;
  content_ = page.content;
  QVBoxLayout *column = page.column;

  header_ = new QWidget(content_);
  auto *head = new QVBoxLayout(header_);
  head->setSpacing(6);
  auto *titleRow = new QHBoxLayout();
  titleRow->setSpacing(12);
  back_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::ArrowBack, header_);
  back_->setObjectName(QStringLiteral("directoryBack"));
  connect(back_, &ui::TvControl::activated, this, [this] {
    if (ops_.back) ops_.back();
  });
  titleRow->addWidget(back_, 0, Qt::AlignVCenter);
  title_ = ui::styledLabel(header_, QStringLiteral("directoryTitle"), ui::TextRole::DisplayMedium, 1,
                           ui::palette::textPrimary);
  titleRow->addWidget(title_, 1, Qt::AlignVCenter);
  head->addLayout(titleRow);
  addressLabel_ = ui::styledLabel(header_, QStringLiteral("directoryAddress"), ui::TextRole::BodySmall, 1,
                                  ui::palette::textSecondary);
  addressLabel_->setText(address_);
  head->addWidget(addressLabel_);
  error_ = ui::styledLabel(header_, QStringLiteral("directoryError"), ui::TextRole::BodySmall, 3, ui::palette::error);
  error_->hide();
  head->addWidget(error_);
  column->addWidget(header_);

  chipScroll_ = new ui::ScrollView(Qt::Horizontal, content_);
  chipScroll_->setObjectName(QStringLiteral("chipScroll"));
  chipScroll_->setFixedHeight(52);
  chipRow_ = new QWidget();
  chipRow_->setObjectName(QStringLiteral("chipRow"));
  chipLayout_ = new QHBoxLayout(chipRow_);
  chipLayout_->setSpacing(8);
  // syncChips() inserts chips in front of this stretch, which keeps them packed at the leading
  // edge.
  chipLayout_->addStretch(1);
  chipScroll_->setContent(chipRow_);
  chipScroll_->hide();
  column->addWidget(chipScroll_);

  filterRow_ = new QWidget(content_);
  auto *filterLine = new QHBoxLayout(filterRow_);
  filterField_ = new QLineEdit();
  settings::decorateField(filterField_, ui::Icon::Search);
  filterField_->setObjectName(QStringLiteral("directoryFilter"));
  connect(filterField_, &QLineEdit::textChanged, this, &DirectoryScreen::setFilter);
  filterLine->addWidget(new ui::TvKeyboardHost(filterField_, filterField_, filterRow_), 1);
  filterRow_->hide();
  column->addWidget(filterRow_);

  spinner_ = new ui::BusyRing(20, ui::palette::accent, content_);
  spinner_->setObjectName(QStringLiteral("directoryLoading"));
  spinner_->setFixedSize(36, 36);
  spinner_->hide();
  column->addWidget(spinner_, 0, Qt::AlignHCenter);

  list_ = new QWidget(content_);
  list_->setObjectName(QStringLiteral("entryList"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setSpacing(10);
  column->addWidget(list_);
  column->addStretch(1);
  scroll_->setContent(content_);
  connect(scroll_, &ui::ScrollView::scrolled, this, &DirectoryScreen::showMore);
  // The extents can change without any scrolling, for instance when the window grows or a filter
  // shortens the list, and the view may then be near its end already.
  connect(scroll_, &ui::ScrollView::extentsChanged, this, &DirectoryScreen::showMore);
  // Comes last because it dereferences the layouts of all the sections created above.
  applyMargins();
}

// ---- loading ----

Future<void> DirectoryScreen::load() {
  const Guard alive = guardOf(this);
  try {
    DirectoryIndex index = co_await alive(ops_.directoryIndex(address_));
    index_ = std::move(index);
    // -1 stands for no catalogue. Setting chosen_ before syncChips() lets the first chip appear
    // selected from the start.
    chosen_ = index_->catalogs.isEmpty() ? -1 : 0;
    syncHeader();
    syncChips();
    if (chosen_ >= 0) (void)loadList(chosen_);
  } catch (...) {
    // The Part shows the error's own text here.
    errorText_ = errorText(std::current_exception());
    syncHeader();
  }
}

// Shows a catalogue's entries, replacing the current ones at once with the spinner. It is also
// used to reload the same catalogue after an install, in which case the typed filter stays.
Future<void> DirectoryScreen::loadList(int catalog) {
  if (!index_ || catalog < 0 || catalog >= index_->catalogs.size()) co_return;
  // Another catalogue starts without a filter: a hidden field must not filter.
  if (catalog != chosen_) {
    // Clearing the field would otherwise call setFilter() and refilter the outgoing entries;
    // filter_ is therefore reset by hand.
    const QSignalBlocker quiet(filterField_);
    filterField_->clear();
    filter_.clear();
  }
  // If catalogue A is requested as generation 1 and B as 2 before A answers, A's answer finds 1 !=
  // 2 and is dropped. The same test in the catch keeps A's error from appearing over B.
  const quint64 generation = ++listGeneration_;
  chosen_ = catalog;
  loading_ = true;
  entries_.clear();
  // Goes before syncEntries(), which may move the focus to the chosen chip and so needs the chips
  // in place.
  syncChips();
  syncEntries();
  // Copied so the request does not refer into index_ while this coroutine is suspended.
  const DirectoryCatalog chosen = index_->catalogs[catalog];
  const QString address = address_;
  const Guard alive = guardOf(this);
  try {
    QList<DirectoryEntry> entries = co_await alive(ops_.directoryList(address, chosen.mediaType, chosen.id));
    if (generation != listGeneration_) co_return;
    entries_ = std::move(entries);
    loading_ = false;
  } catch (...) {
    if (generation != listGeneration_) co_return;
    loading_ = false;
    errorText_ = errorText(std::current_exception());
  }
  syncHeader();
  syncEntries();
}

// The entry is taken by value because it must survive the awaits: reloading the list deletes the
// tile whose button started this. Entries that need configuration are never installed here; their
// page is opened and a hint shown.
Future<void> DirectoryScreen::install(DirectoryEntry entry) {
  const Guard alive = guardOf(this);
  if (entry.configurationRequired) {
    const std::optional<QString> page = directory::configurePage(entry);
    if (!page) {
      // Only a web page is handed to the browser.
      if (ops_.snack) ops_.snack(L10nX::t(this).installFailed(entry.transportUrl.left(120)));
      co_return;
    }
    try {
      co_await alive(ops_.openLink(this, *page));
    } catch (...) {
      // The opener shows its own fallback; the hint still follows.
    }
    if (ops_.snack) ops_.snack(L10nX::t(this).needsConfigSnack());
    co_return;
  }
  const QString url = entry.transportUrl;
  // Keyed by address and not by tile, so the busy state carries over to a tile that is rebuilt
  // meanwhile.
  installing_.insert(url);
  syncEntries();
  AddonsService *addons = ops_.addons;
  // Keeping the failure lets both outcomes share the message and the clean-up below.
  std::exception_ptr failure;
  try {
    co_await alive(addons->install(url));
    // Reloading brings the new installed state into the entries. chosen_ is read after the
    // install, so a catalogue picked meanwhile is the one reloaded.
    if (chosen_ >= 0) co_await alive(loadList(chosen_));
  } catch (...) {
    failure = std::current_exception();
  }
  // Looked up after the awaits, so the message uses the language in force now.
  const AppLocalizations &t = L10nX::t(this);
  if (ops_.snack) ops_.snack(failure ? t.installFailed(friendlyErrorL(t, failure)) : t.installedName(entry.name));
  // Done on failure too, which makes the button pressable again.
  installing_.remove(url);
  syncEntries();
}

void DirectoryScreen::setFilter(const QString &typed) {
  const QString filter = directory::filterOf(typed);
  // The normalised texts are compared, so adding a space after "foo" or changing it to "FOO"
  // causes no work.
  if (filter == filter_) return;
  filter_ = filter;
  applyFilter();
}

// ---- showing ----

void DirectoryScreen::syncHeader() {
  // built_ is set by retranslate() once a localization scope exists. Calls before that are
  // skipped, and retranslate() makes up for them.
  if (!built_) return;
  // An empty name falls back like a missing index.
  const bool named = index_ && !index_->name.isEmpty();
  title_->setText(named ? index_->name : L10nX::t(this).directoryFallback());
  error_->setVisible(errorText_.has_value());
  if (errorText_) error_->setText(*errorText_);
}

// Brings the chips in line with index_ and chosen_. This also runs from a chip's own activation
// through loadList(); the count is then unchanged, so the chip is not deleted while its signal is
// still being delivered.
void DirectoryScreen::syncChips() {
  if (!index_) return;
  const QList<DirectoryCatalog> &catalogs = index_->catalogs;
  if (chips_.size() != catalogs.size()) {
    qDeleteAll(chips_);
    chips_.clear();
    for (int i = 0; i < catalogs.size(); ++i) {
      auto *chip = new ui::TvChip(directory::catalogLabel(catalogs[i]), chipRow_);
      chip->setObjectName(QStringLiteral("catalog:") + QString::number(i));
      connect(chip, &ui::TvControl::activated, this, [this, i] { (void)loadList(i); });
      chipLayout_->insertWidget(i, chip);
      chips_.append(chip);
    }
  }
  for (int i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(i == chosen_);
  chipScroll_->setVisible(!chips_.isEmpty());
  // Called after the row is made visible, as a chip in a hidden row could not take the focus.
  takeFocus();
}

// Reconciles the page with entries_, loading_ and installing_. Call it after changing any of them;
// when the entries are the same, only the busy states and the filter are applied again.
void DirectoryScreen::syncEntries() {
  spinner_->setVisible(loading_);
  filterRow_->setVisible(directory::showsFilterField(int(entries_.size())));
  // Tiles are made again only when the entries changed; their states follow in place.
  bool same = shown_.size() == entries_.size();
  for (int i = 0; same && i < shown_.size(); ++i) {
    // The installed flag is compared because it decides between a check mark and a button, which
    // are fixed when the tile is built.
    same = shown_[i].transportUrl == entries_[i].transportUrl && shown_[i].installed == entries_[i].installed;
  }
  if (!same) {
    const bool hadFocus = list_->isAncestorOf(QApplication::focusWidget());
    // The focus moves to the chosen chip before the tiles go, since deleting the focused widget
    // would leave its next place to Qt.
    if (hadFocus && !chips_.isEmpty() && chosen_ >= 0) chips_[chosen_]->setFocus(Qt::OtherFocusReason);
    clearTiles();
    shown_ = entries_;
    // One empty slot per entry; applyFilter() fills those that are wanted.
    tiles_.assign(entries_.size(), nullptr);
    limit_ = kPageOfTiles;
  }
  for (int i = 0; i < int(tiles_.size()); ++i) {
    if (tiles_[i]) syncTile(tiles_[i], entries_[i]);
  }
  applyFilter();
}

// Both lists are emptied together, so the next syncEntries() sees a mismatch for any non-empty
// entries_ and starts afresh. Slots without a tile hold null, which delete accepts.
void DirectoryScreen::clearTiles() {
  for (QWidget *tile : tiles_) delete tile;
  tiles_.clear();
  shown_.clear();
}

void DirectoryScreen::applyFilter() {
  // Only the first matches up to the limit have tiles on the page; more come
  // as the view nears its end. A keystroke then touches a page of tiles, not
  // every entry of a long directory.
  std::vector<bool> wanted(tiles_.size(), false);
  int count = 0;
  // With a limit of 2 and matches at entries 0, 3 and 7, this marks 0 and 3 and stops; entry 7
  // waits for showMore().
  for (int i = 0; i < int(tiles_.size()) && i < entries_.size() && count < limit_; ++i) {
    if (directory::entryMatches(entries_[i], filter_)) {
      wanted[i] = true;
      ++count;
    }
  }
  std::vector<std::pair<QWidget *, bool>> changes;
  int built = 0;
  for (int i = 0; i < int(tiles_.size()); ++i) {
    if (wanted[i] && !tiles_[i]) {
      tiles_[i] = buildTile(entries_[i]);
      // Starts hidden, so the comparison below records it as a change and it appears together with
      // the others.
      tiles_[i]->hide();
      syncTile(tiles_[i], entries_[i]);
      // built counts the tiles that already exist before this entry, which keeps the layout in
      // entry order. With tiles for 0 and 5, a new one for 3 goes in at position 1, between them.
      listLayout_->insertWidget(built, tiles_[i]);
    }
    if (!tiles_[i]) continue;
    ++built;
    // isHidden() equal to wanted means the tile is in the opposite state to the one needed.
    if (tiles_[i]->isHidden() == wanted[i]) changes.emplace_back(tiles_[i], wanted[i]);
  }
  // Counts matches past the limit as well, because showMore() compares the two. It must be brought
  // up to date before the early return.
  matches_ = 0;
  for (int i = 0; i < int(entries_.size()); ++i) matches_ += directory::entryMatches(entries_[i], filter_) ? 1 : 0;
  if (changes.empty()) return;
  // Each tile shown or hidden in a visible list lays the whole list out again:
  // the list changes while hidden, then lays out once.
  const bool listShown = !list_->isHidden();
  if (list_->isAncestorOf(QApplication::focusWidget())) filterField_->setFocus(Qt::OtherFocusReason);
  if (listShown) list_->hide();
  for (const auto &[tile, shows] : changes) tile->setVisible(shows);
  if (listShown) list_->show();
}

// With a viewport of 800, 900 left below the view does nothing and 700 adds a page. A page added
// this way changes the extents, so this may run again until enough lies below or the matches run
// out.
void DirectoryScreen::showMore() {
  // Near the end of the view while matches have no tile yet: the next page.
  if (limit_ >= matches_ || scroll_->extentAfter() > scroll_->viewportExtent()) return;
  limit_ += kPageOfTiles;
  applyFilter();
}

// Builds the fixed parts of a tile: logo, texts, and either the installed mark or a button with
// its spinner. What changes afterwards is left to syncTile(), so a different installed state needs
// a new tile.
QWidget *DirectoryScreen::buildTile(const DirectoryEntry &entry) {
  auto *tile = new EntryTile(list_);
  tile->setObjectName(QStringLiteral("entry:") + entry.transportUrl);
  // tileFor() finds the tile by this property.
  tile->setProperty("entryUrl", entry.transportUrl);
  tile->setProperty("entryInstalled", entry.installed);
  auto *row = new QHBoxLayout(tile);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  QWidget *logo = nullptr;
  const QString url = entry.logo.value_or(QString());
  if (!url.isEmpty() && addons::isWebAddress(url)) {
    ui::ArtworkOptions options;
    // Twice the box, so a 44-pixel logo is cached 88 wide.
    options.memCacheWidth = kLogo * 2;
    options.cornerRadius = 10;
    options.error = [] { return new addons::LogoFallback(); };
    options.placeholder = [] { return new addons::LogoFallback(); };
    logo = ui::appImage(url, ui::ArtworkFit::Cover, std::move(options));
    logo->setObjectName(QStringLiteral("entryLogo"));
  } else {
    // No request for a missing logo or one outside the web.
    logo = new addons::LogoFallback();
  }
  logo->setParent(tile);
  logo->setFixedSize(kLogo, kLogo);
  row->addWidget(logo, 0, Qt::AlignTop);

  auto *text = new QWidget(tile);
  auto *column = new QVBoxLayout(text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto *first = new QHBoxLayout();
  first->setSpacing(8);
  auto *name =
      ui::styledLabel(text, QStringLiteral("entryName"), ui::TextRole::TitleMedium, 1, ui::palette::textPrimary);
  name->setText(entry.name);
  first->addWidget(name, 0, Qt::AlignVCenter);
  if (entry.version) {
    auto *version =
        ui::styledLabel(text, QStringLiteral("entryVersion"), ui::TextRole::BodySmall, 1, ui::palette::textTertiary);
    version->setText(QStringLiteral("v") + *entry.version);
    // Fixed holds the label at its hint width, so a tight row does not squeeze the version.
    version->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    first->addWidget(version, 0, Qt::AlignVCenter);
  }
  if (entry.configurationRequired) {
    auto *badge = new addons::MiniChip(QStringLiteral("needs setup"), false, text);
    badge->setObjectName(QStringLiteral("entrySetup"));
    badge->setColours(0x2EFF5C5C, ui::palette::error);
    first->addWidget(badge, 0, Qt::AlignVCenter);
  }
  first->addStretch(1);
  column->addLayout(first);
  if (entry.description) {
    auto *description = ui::styledLabel(text, QStringLiteral("entryDescription"), ui::TextRole::BodySmall, 2,
                                        ui::palette::textSecondary);
    // Two lines are shown, so the cut at 600 UTF-16 units bounds the text to lay out when a
    // description is very long.
    description->setText(entry.description->left(600));
    column->addWidget(description);
  }
  auto *resources =
      ui::styledLabel(text, QStringLiteral("entryResources"), ui::TextRole::LabelSmall, 1, ui::palette::textTertiary);
  resources->setText(directory::resourcesLine(entry));
  column->addWidget(resources);
  row->addWidget(text, 1);

  if (entry.installed) {
    row->addWidget(new CheckGlyph(tile), 0, Qt::AlignVCenter);
    auto *done = ui::styledLabel(tile, QStringLiteral("entryInstalled"), ui::TextRole::LabelLarge, 1, kGreen);
    done->setText(L10nX::t(this).installed());
    done->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(done, 0, Qt::AlignVCenter);
  } else {
    auto *spinner = new ui::BusyRing(20, ui::palette::accent, tile);
    spinner->setObjectName(QStringLiteral("entryBusy"));
    spinner->hide();
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    auto *button = new ui::TvButton(ui::TvButton::Kind::Outlined,
                                    entry.configurationRequired ? QStringLiteral("Configure") : QStringLiteral("Install"),
                                    std::nullopt, tile);
    button->setObjectName(QStringLiteral("entryButton"));
    // The lambda keeps its own copy of the entry, since entries_ may be replaced while the tile
    // exists. The enabled test stops a second activation from starting another install of the same
    // entry.
    connect(button, &ui::TvControl::activated, this, [this, button, entry] {
      if (button->isEnabled()) (void)install(entry);
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  return tile;
}

void DirectoryScreen::syncTile(QWidget *tile, const DirectoryEntry &entry) {
  auto *button = tile->findChild<ui::TvButton *>(QStringLiteral("entryButton"));
  // Installed tiles are built without a button and have no busy state. Otherwise the button and
  // spinner are created together, so the spinner lookup below finds its widget.
  if (!button) return;
  // A needs-setup entry never enters the set and stays pressable.
  const bool busy = installing_.contains(entry.transportUrl);
  button->setEnabled(!busy);
  tile->findChild<QWidget *>(QStringLiteral("entryBusy"))->setVisible(busy);
}

// ---- texts, margins, focus ----

void DirectoryScreen::retranslate() {
  // Without a localization scope there is no language to take texts from yet, so built_ stays
  // false.
  if (!LocalizationScope::find(this)) return;
  // Set before syncHeader(), which does nothing while it is false.
  built_ = true;
  const AppLocalizations &t = L10nX::t(this);
  back_->setToolTip(t.close());
  filterField_->setPlaceholderText(t.filterDirectoryHint());
  syncHeader();
  // "Installed" is a text of the language: the tiles are made again.
  clearTiles();
  syncEntries();
}

// The side margin goes to each section and not to the page. The chip row thus carries it inside
// its scrolling content, and chips can slide to the page's edge.
void DirectoryScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  const int top = ui::isCompact(this) ? kTopCompact : kTopWide;
  content_->layout()->setContentsMargins(0, top, 0, 48);
  header_->layout()->setContentsMargins(margin, 0, margin, 0);
  chipLayout_->setContentsMargins(margin, 4, margin, 4);
  filterRow_->layout()->setContentsMargins(margin, 0, margin, 0);
  listLayout_->setContentsMargins(margin, 0, margin, 0);
}

void DirectoryScreen::takeFocus() {
  // Once, when the chips arrive; never away from where the user is.
  if (focusTaken_ || !isVisible() || !ui::TvAnchors::isCurrentPage(this)) return;
  const QWidget *focused = QApplication::focusWidget();
  // Focus on a control inside the page means the user already has a place, which settles the
  // matter. The page itself or a focus scope does not count as such a place.
  if (focused && focused != this && isAncestorOf(focused) && !ui::isFocusScope(focused)) {
    focusTaken_ = true;
    return;
  }
  QWidget *target = chips_.isEmpty() ? static_cast<QWidget *>(back_) : chips_.front();
  // focusTaken_ stays false when the target cannot take the focus yet, so a later call can try
  // again.
  if (!ui::canFocusNow(target)) return;
  focusTaken_ = !chips_.isEmpty();
  target->setFocus(Qt::OtherFocusReason);
}

bool DirectoryScreen::event(QEvent *event) {
  pageEvents_.handle(event);
  return QWidget::event(event);
}

void DirectoryScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The margins depend on the page's size, so they are worked out again on each resize.
  applyMargins();
}

QList<QWidget *> DirectoryScreen::shownTiles() const {
  QList<QWidget *> out;
  for (QWidget *tile : tiles_) {
    // isHidden() looks at the tile's own state, so the answer is the same while the page itself is
    // not on screen. The tiles come in entry order.
    if (tile && !tile->isHidden()) out.append(tile);
  }
  return out;
}

// Gives null for an entry whose tile has not been built yet, as well as for an unknown address. A
// tile hidden by the filter is still found.
QWidget *DirectoryScreen::tileFor(const QString &transportUrl) const {
  for (QWidget *tile : tiles_) {
    if (tile && tile->property("entryUrl").toString() == transportUrl) return tile;
  }
  return nullptr;
}

}  // namespace tavro
