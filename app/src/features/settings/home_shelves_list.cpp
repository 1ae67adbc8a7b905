/*
 * Shows the home catalogs of the add-ons as rows that can be switched on or off and dragged into a
 * new order. load() fetches the hidden set and the saved order from the board service, and
 * rebuild() turns these and the current add-ons into rows; it runs again whenever the add-ons
 * change. Until the hidden set has arrived the list shows just an ellipsis. A switch or a drop
 * changes the local state first and then passes it to the service without waiting. Dragging runs
 * through an event filter on the row handles, with a timer that scrolls near the page's edges.
 */
#include "features/settings/home_shelves_list.h"

#include "ui/theme/alpha.h"
#include "async/guard.h"
#include "features/settings/settings_screen.h"
#include "l10n/l10n.h"
#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/services.h"
#include "ui/scroll/pointer_drag.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/palette.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {

namespace {

constexpr int kListPadH = 16;
// Glyphs of the embedded icon font that the toolkit's list does not name.
constexpr ui::Icon kDragIndicator = ui::Icon(0xE945);
constexpr int kHandleWidth = 40;
constexpr int kSwitchWidth = 52;
// Near the page's edges a drag scrolls it, faster the closer the pointer.
constexpr int kEdgeBand = 56;
// The largest step per tick; at one tick every 16 ms that is about 1125 pixels a second.
constexpr qreal kEdgeStep = 18;

using ui::withAlpha;

// The accent line where a dragged row will land.
class DropMark : public QWidget {
 public:
  explicit DropMark(QWidget *parent) : QWidget(parent) {
    // The mark is raised above the rows, so it must let mouse events through to them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::argb(ui::palette::accent));
    painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
  }
};

}  // namespace

QHash<QString, int> shelfRanks(const QStringList &order) {
  QHash<QString, int> ranks;
  ranks.reserve(order.size());
  for (int i = 0; i < order.size(); ++i) {
    // The first place wins for a repeated key: a, b, a gives a rank 0 and b rank 1. Without the
    // check the later insert would move a to 2.
    if (!ranks.contains(order.at(i))) ranks.insert(order.at(i), i);
  }
  return ranks;
}

std::vector<ShelfEntry> orderShelves(const QList<AddonView> &addons, const QHash<QString, int> &ranks) {
  std::vector<std::pair<int, ShelfEntry>> ranked;
  qsizetype total = 0;
  for (const AddonView &addon : addons) total += addon.homeCatalogs.size();
  ranked.reserve(std::size_t(total));
  for (const AddonView &addon : addons) {
    for (const HomeCatalogView &catalog : addon.homeCatalogs) {
      // Catalogs missing from the saved order share the rank kUnordered, so they stay together as
      // a group. Repeated keys are kept here; rebuild() drops them.
      ranked.emplace_back(ranks.value(catalog.key, BoardService::kUnordered), ShelfEntry{addon.name, catalog});
    }
  }
  // Compares ranks alone and must be stable: catalogs of equal rank keep the order in which the
  // add-ons list them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<ShelfEntry> out;
  out.reserve(ranked.size());
  for (auto &entry : ranked) out.push_back(std::move(entry.second));
  return out;
}

// ---- ShelfTile ----

ShelfTile::ShelfTile(const QString &key, QWidget *parent) : ui::TvControl(parent), key_(key) {
  setObjectName(QStringLiteral("shelf:") + key);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(rowHeight);
  // setOn() skips a value equal to on_, so the control's toggled state has to start in step with
  // that field.
  setToggled(true);
  handle_ = new QWidget(this);
  handle_->setObjectName(QStringLiteral("shelfHandle"));
  handle_->setCursor(Qt::OpenHandCursor);
  // Pressed, the handle moves the row, not the page.
  ui::keepPointerDrag(handle_);
  connect(this, &ui::TvControl::activated, this, [this] {
    // The state flips before the signal goes out, so a receiver that asks the tile sees the new
    // value.
    setOn(!on_);
    emit switched(on_);
  });
}

void ShelfTile::setTexts(const QString &title, const QString &subtitle) {
  // rebuild() calls this for every row it shows, so unchanged texts return early and cost no
  // repaint.
  if (title_ == title && subtitle_ == subtitle) return;
  title_ = title;
  subtitle_ = subtitle;
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  update();
}

// Emits nothing: switched comes from activation alone, which lets rebuild() set the state without
// starting another store.
void ShelfTile::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  setToggled(on);
  update();
}

void ShelfTile::setLifted(bool lifted) {
  if (lifted_ == lifted) return;
  lifted_ = lifted;
  handle_->setCursor(lifted ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  update();
}

QSize ShelfTile::sizeHint() const { return QSize(480, rowHeight); }

void ShelfTile::resizeEvent(QResizeEvent *event) {
  ui::TvControl::resizeEvent(event);
  // The handle is a plain child that catches the mouse; the icon over this strip is drawn by the
  // tile. Moving or resizing one means changing the other.
  handle_->setGeometry(4, 0, kHandleWidth, height());
}

void ShelfTile::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
  QPainterPath shape;
  shape.addRoundedRect(box, 10, 10);
  if (lifted_) painter.fillPath(shape, ui::argb(ui::palette::raised));
  // Hover and focus do not add up, the stronger one wins: full hover with focus at 0.5 gives 0.6.
  // Focus counts only while its ring is shown.
  const qreal lit = std::max(hoverLevel() * 0.6, showsFocusRing() ? focusLevel() : 0.0);
  if (lit > 0) painter.fillPath(shape, withAlpha(ui::palette::focusFill, lit));
  paintRipple(painter, shape, QColor::fromRgba(0x22F2C14E));
  if (showsFocusRing()) paintRing(painter, box, 10, 2, withAlpha(ui::palette::accent, focusLevel()));
  if (lifted_) paintRing(painter, box, 10, 1, withAlpha(ui::palette::accent, 0.6));

  ui::paintIcon(painter, kDragIndicator, QRectF(4 + (kHandleWidth - 22) / 2.0, (height() - 22) / 2.0, 22, 22),
                22, ui::argb(ui::palette::textSecondary));

  // The switch.
  const QRectF track(width() - kListPadH - kSwitchWidth, height() / 2.0 - 14, kSwitchWidth, 28);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on_ ? ui::argb(ui::palette::accent) : QColor(255, 255, 255, 50));
  painter.drawRoundedRect(track, 14, 14);
  const qreal r = 10;
  // The knob's centre lies 14 from the track's end, half the track's height, which leaves a gap of
  // 4 around it. Switching moves it by 24.
  const QPointF knob(on_ ? track.right() - r - 4 : track.left() + r + 4, track.center().y());
  painter.setBrush(on_ ? ui::argb(ui::palette::onAccent) : ui::argb(ui::palette::textPrimary));
  painter.drawEllipse(knob, r, r);

  // The name on one line, cut with an ellipsis; the add-on and type under it.
  const qreal left = 4 + kHandleWidth + 8;
  // In a row 480 wide the track starts at 412 and the text at 52, leaving 412 - 16 - 52 = 344. The
  // floor of 0 covers rows too narrow for any text.
  const qreal textWidth = std::max<qreal>(0, track.left() - 16 - left);
  const ui::TextStyle &titleStyle = ui::TavroTheme::current().text(ui::TextRole::TitleMedium);
  const ui::TextStyle &subStyle = ui::TavroTheme::current().text(ui::TextRole::BodyMedium);
  const QFontMetricsF titleMetrics(titleStyle.font);
  const QFontMetricsF subMetrics(subStyle.font);
  // Both lines and the 2 between them are centred as one block.
  const qreal block = titleMetrics.height() + 2 + subMetrics.height();
  const qreal top = (height() - block) / 2;
  painter.setFont(titleStyle.font);
  painter.setPen(ui::argb(ui::palette::textPrimary));
  painter.drawText(QRectF(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   titleMetrics.elidedText(title_, Qt::ElideRight, textWidth));
  painter.setFont(subStyle.font);
  painter.setPen(ui::argb(ui::palette::textSecondary));
  painter.drawText(QRectF(left, top + titleMetrics.height() + 2, textWidth, subMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, subMetrics.elidedText(subtitle_, Qt::ElideRight, textWidth));
}

// ---- HomeShelvesList ----

HomeShelvesList::HomeShelvesList(AddonsService *addons, BoardService *board, QWidget *parent)
    : QWidget(parent), addons_(addons), board_(board) {
  setObjectName(QStringLiteral("homeShelves"));
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  message_ = new ui::StyledLabel(QStringLiteral("\u2026"), ui::TextRole::BodyMedium, 0, this);
  message_->setObjectName(QStringLiteral("shelvesMessage"));
  message_->setColor(ui::argb(ui::palette::textSecondary));
  message_->setContentsMargins(kListPadH, 14, kListPadH, 14);
  rows_->addWidget(message_);
  // Kept out of the layout; showDropMark() places it by hand over the rows.
  dropMark_ = new DropMark(this);
  edgeScroll_ = new QTimer(this);
  edgeScroll_->setInterval(16);
  connect(edgeScroll_, &QTimer::timeout, this, &HomeShelvesList::scrollAtEdge);
  // Connected before load(), so a change during its waits does reach rebuild(), which shows the
  // ellipsis as long as hidden_ is unset.
  if (addons_) connect(addons_, &AddonsService::changed, this, &HomeShelvesList::rebuild);
  (void)load();
}

QWidget *HomeShelvesList::block(SettingsScreen &screen) {
  // The screen's own services come first, and the running ones fill in where it has none.
  AddonsService *addons = screen.ops().addons ? screen.ops().addons : &Services::addons();
  BoardService *board = screen.ops().board ? screen.ops().board : &Services::board();
  return new HomeShelvesList(addons, board);
}

Future<void> HomeShelvesList::load() {
  const Guard alive = guardOf(this);
  // Refreshes only when no add-ons are known yet; otherwise the present list is used as it is.
  if (addons_ && addons_->addons().isEmpty()) {
    try {
      co_await alive(addons_->refresh());
    } catch (...) {
      // Without add-ons the list says so; the refresh's failure is not this page's.
    }
  }
  // Without a board hidden_ stays unset, so the ellipsis remains and switchRow() does nothing.
  if (!board_) co_return;
  QSet<QString> hidden = co_await alive(board_->hiddenCatalogs());
  if (!board_) co_return;
  QStringList order = co_await alive(board_->catalogOrder());
  // Stored only after both answers are in. Were hidden_ set between the two waits, a change of the
  // add-ons could build rows before their saved order is known.
  hidden_ = std::move(hidden);
  setOrder(std::move(order));
  rebuild();
}

void HomeShelvesList::setOrder(QStringList order) {
  order_ = std::move(order);
  // The ranks are derived from the order, so both are replaced together here.
  ranks_ = shelfRanks(order_);
}

QStringList HomeShelvesList::shownKeys() const {
  QStringList keys;
  keys.reserve(qsizetype(tiles_.size()));
  for (const ShelfTile *tile : tiles_) keys.append(tile->key());
  return keys;
}

void HomeShelvesList::rebuild() {
  // An unset hidden_ means still loading, unlike an empty set, which means that no catalog is
  // hidden.
  if (!hidden_) {
    message_->setText(QStringLiteral("\u2026"));
    message_->show();
    return;
  }
  const QList<AddonView> addons = addons_ ? addons_->addons() : QList<AddonView>();
  const std::vector<ShelfEntry> entries = orderShelves(addons, ranks_);
  // Rows are kept by key: a row that stays keeps its widget and its focus.
  QHash<QString, ShelfTile *> old = std::move(byKey_);
  // Cleared explicitly, so the lookups below do not depend on what the move left behind.
  byKey_.clear();
  int focusedAt = -1;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i]->hasFocus()) focusedAt = int(i);
    // Taking a row out of the layout neither hides nor deletes it; it is put back below at its new
    // place.
    rows_->removeWidget(tiles_[i]);
  }
  std::vector<ShelfTile *> tiles;
  tiles.reserve(entries.size());
  for (const ShelfEntry &entry : entries) {
    const QString &key = entry.catalog.key;
    // A key offered twice shows once, at its first place.
    if (byKey_.contains(key)) continue;
    // Taking the tile out of old means that whatever is left there at the end has no catalog any
    // more and is deleted.
    ShelfTile *tile = old.take(key);
    if (!tile) {
      tile = new ShelfTile(key, this);
      tile->handle()->installEventFilter(this);
      // Connected once, at creation; a kept row still has its connection, and a second one would
      // report each switch twice.
      connect(tile, &ShelfTile::switched, this, [this, key](bool on) { switchRow(key, on); });
    }
    // A catalog without a name shows its id instead.
    const QString title = entry.catalog.name.isEmpty() ? entry.catalog.catalogId : entry.catalog.name;
    tile->setTexts(title, entry.addonName + QStringLiteral(" \u00B7 ") + entry.catalog.mediaType);
    tile->setOn(!hidden_->contains(key));
    byKey_.insert(key, tile);
    tiles.push_back(tile);
  }
  tiles_ = std::move(tiles);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    // Index 0 of the layout belongs to the message, so the rows start at 1.
    rows_->insertWidget(int(i) + 1, tiles_[i]);
    tiles_[i]->show();
  }
  // A row that went away with its add-on hands focus to the row now in its place.
  const bool lost = std::any_of(old.cbegin(), old.cend(), [](const ShelfTile *tile) { return tile->hasFocus(); });
  if (lost && focusedAt >= 0 && !tiles_.empty()) {
    // Capped to the last row: if index 4 had focus and three rows remain, min(4, 2) picks index 2.
    // This runs before the deletion, while the old row still holds the focus.
    tiles_[std::size_t(std::min<int>(focusedAt, int(tiles_.size()) - 1))]->setFocus(Qt::OtherFocusReason);
  }
  for (ShelfTile *tile : old) {
    // Ends a drag whose row is gone: later moves and the release are ignored, and the scroll timer
    // stops at its next tick.
    if (tile == dragged_) dragged_ = nullptr;
    delete tile;
  }
  message_->setVisible(tiles_.empty());
  retranslate();
  updateGeometry();
}

void HomeShelvesList::switchRow(const QString &key, bool visible) {
  if (!hidden_) return;
  // hidden_ is updated at once, so a rebuild that happens before the store is done still shows the
  // new state.
  if (visible) {
    hidden_->remove(key);
  } else {
    hidden_->insert(key);
  }
  // Does nothing when the tile itself was activated, since it has already flipped; it matters for
  // a call that did not come from the tile.
  if (ShelfTile *tile = byKey_.value(key)) tile->setOn(visible);
  // Not awaited: the service runs the changes one after another in this order;
  // a refused store is not shown here.
  if (board_) (void)board_->setCatalogHidden(key, !visible);
}

void HomeShelvesList::move(int from, int to) {
  QStringList keys = shownKeys();
  // Also turns away the -1 that dropIndex() returns for an empty list, and a drop on the row's own
  // place, so neither causes a store.
  if (from < 0 || from >= keys.size() || to < 0 || to >= keys.size() || from == to) return;
  // The target is the row's final index: moving 0 to 2 in a, b, c, d gives b, c, a, d.
  keys.move(from, to);
  apply(std::move(keys));
}

void HomeShelvesList::apply(QStringList keys) {
  // Must come before rebuild(), which sorts by the new ranks. The keys are copied here because the
  // service still needs them below.
  setOrder(keys);
  rebuild();
  // Not awaited: the service keeps the order at once and stores it.
  if (board_) (void)board_->setCatalogOrder(std::move(keys));
}

int HomeShelvesList::dropIndex(int y) const {
  // The row under the pointer is the place the dragged row takes; between rows
  // the boundary is the gap's middle. Above the first row: the first place,
  // below the last: the last.
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const QRect g = tiles_[i]->geometry();
    const int next = i + 1 < tiles_.size() ? tiles_[i + 1]->geometry().top() : g.bottom() + 1;
    // QRect's bottom() is the last pixel inside, hence the + 1. With touching rows 60 high, y 59
    // gives row 0 and y 60 gives row 1.
    if (y < (g.bottom() + 1 + next) / 2) return int(i);
  }
  return int(tiles_.size()) - 1;
}

void HomeShelvesList::showDropMark(int index) {
  // Over the row's own place there is no mark, as a drop there changes nothing.
  if (index < 0 || index == dragFrom_ || std::size_t(index) >= tiles_.size()) {
    dropMark_->hide();
    return;
  }
  // Moving down the row lands below the one under the pointer, moving up above it.
  const QRect g = tiles_[std::size_t(index)]->geometry();
  const int y = index > dragFrom_ ? g.bottom() : g.top() - 1;
  // The bar is 3 high and centred on the boundary. Above the first row y is -1, which the maximum
  // brings to 0 so that the bar is not cut off.
  dropMark_->setGeometry(kListPadH, std::max(0, y - 1), width() - 2 * kListPadH, 3);
  dropMark_->show();
  // Rows created after the mark are stacked above it, so it has to be raised.
  dropMark_->raise();
}

bool HomeShelvesList::eventFilter(QObject *watched, QEvent *event) {
  auto *handle = qobject_cast<QWidget *>(watched);
  auto *tile = handle ? qobject_cast<ShelfTile *>(handle->parentWidget()) : nullptr;
  // Anything that is not a tile's own handle gets the default treatment.
  if (!tile || tile->handle() != handle) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *mouse = static_cast<QMouseEvent *>(event);
      // Returning true swallows the press, so the tile under the handle does not take it as an
      // activation.
      if (mouse->button() != Qt::LeftButton) return true;
      const auto at = std::find(tiles_.begin(), tiles_.end(), tile);
      if (at == tiles_.end()) return true;
      dragged_ = tile;
      dragFrom_ = int(at - tiles_.begin());
      pointer_ = mouse->globalPosition().toPoint();
      tile->setLifted(true);
      // Runs for the whole drag, because a pointer held still near an edge sends no move events
      // that could drive the scrolling.
      edgeScroll_->start();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragged_) return true;
      // Kept in global coordinates, so the timer can map it again after the page has scrolled
      // under it.
      pointer_ = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
      showDropMark(dropIndex(mapFromGlobal(pointer_).y()));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!dragged_) return true;
      const QPoint at = mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
      // The drag state is copied and cleared before move(), which rebuilds the rows and should
      // find no drag in progress.
      const int from = dragFrom_;
      const int to = dropIndex(at.y());
      dragged_->setLifted(false);
      dragged_ = nullptr;
      dragFrom_ = -1;
      edgeScroll_->stop();
      dropMark_->hide();
      move(from, to);
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // The handle only drags; it never flips the switch.
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void HomeShelvesList::scrollAtEdge() {
  ui::ScrollView *view = ui::ScrollView::enclosing(this);
  if (!dragged_ || !view) {
    edgeScroll_->stop();
    return;
  }
  const int y = view->mapFromGlobal(pointer_).y();
  qreal step = 0;
  if (y < kEdgeBand) {
    // The step grows with the depth into the band: y 28 is halfway, so -9, and at or beyond the
    // top edge it is the full -18. The lower edge mirrors this.
    step = -kEdgeStep * std::min(1.0, qreal(kEdgeBand - y) / kEdgeBand);
  } else if (y > view->height() - kEdgeBand) {
    step = kEdgeStep * std::min(1.0, qreal(y - (view->height() - kEdgeBand)) / kEdgeBand);
  }
  if (step == 0) return;
  const qreal target = std::clamp(view->offset() + step, view->minExtent(), view->maxExtent());
  // The page is already at its end, so neither the offset nor the mark would change.
  if (target == view->offset()) return;
  view->jumpTo(target);
  // The rows have moved under a resting pointer, so the landing place is worked out again.
  showDropMark(dropIndex(mapFromGlobal(pointer_).y()));
}

void HomeShelvesList::retranslate() {
  // Sets the text just for a loaded, empty list; the ellipsis shown while loading needs no
  // translation.
  if (hidden_ && tiles_.empty()) message_->setText(L10nX::t(this).emptyBoardBody());
}

bool HomeShelvesList::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
      // The text is looked up through this widget, so it is read again on a new parent or first
      // polish as well as on a language change. The event still goes on to QWidget.
      retranslate();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

}  // namespace tavro
