/*
 * Shows the seasons part of a series page: a rail of season chips, a rail of ranges for long
 * seasons, and the episode tiles below. Data comes in through SeriesSection::apply(), which
 * updates both rails and hands one row per shown episode to the list. The list keeps data for the
 * whole range but builds tiles just near the viewport, with tiles_ running parallel to rows_.
 * Input goes the other way as signals: from a tile through the list to the section, and from a
 * chip straight to it. Nothing here changes the selected season or range; a choice shows after the
 * next apply().
 */
#include "features/details/series_section.h"

#include "app_localizations.h"
#include "bridge/core_lib.h"
#include "features/details/series_logic.h"
#include "l10n/date_labels.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/chip_rail.h"
#include "ui/widgets/queued_artwork.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tavro::details {
namespace {

using ui::argb;
using ui::TavroTheme;
using ui::TextRole;

constexpr QRgb kTileFill = 0xFF10131B;
constexpr QRgb kTileWatchedGreen = 0xFF5BD69A;
constexpr QRgb kComingBlue = 0xFF7FA8FF;
constexpr QRgb kChipFill = 0xFF161A24;
constexpr QRgb kFocusYellow = 0xFFFFD97A;
constexpr int kTilePad = 10;
constexpr int kThumbGap = 16;
constexpr qreal kThumbRadius = 8;

// Both a chip's key and the rail's selected key come from these helpers, so the two match exactly.
QString seasonKey(qint64 season) { return QStringLiteral("season:%1").arg(season); }
QString rangeKey(qint64 start) { return QStringLiteral("range:%1").arg(start); }

// Chips and tile bodies call this when they gain focus, so moving the focus also scrolls its
// target into view with the same animation.
void reveal(QWidget *widget) { ui::scrollIntoView(widget, 0.5, kRevealMs, QEasingCurve(QEasingCurve::OutCubic)); }

// The flat dark fill where a thumbnail is missing or failed.
class TileFill : public QWidget {
 public:
  explicit TileFill(QWidget *parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect(), kThumbRadius, kThumbRadius);
    p.fillPath(path, argb(kTileFill));
  }
};

// Over the thumbnail: the play veil while hovered, and the progress bar.
class ThumbOverlay : public QWidget {
 public:
  explicit ThumbOverlay(EpisodeTile *tile, QWidget *parent) : QWidget(parent), tile_(tile) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), kThumbRadius, kThumbRadius);
    // The clip is set before anything is drawn, so the veil and the square-ended progress bar
    // follow the thumbnail's rounded corners.
    p.setClipPath(clip);
    // Unreleased episodes get no play veil, because activating them opens nothing.
    if (tile_->isHovered() && tile_->data().released) {
      p.fillRect(rect(), QColor(0, 0, 0, 110));
      const QRectF box(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
      ui::paintIcon(p, ui::Icon::PlayArrow, box, 32, Qt::white);
    }
    if (tile_->showsProgress()) {
      // showsProgress() has already checked that progress is present, which makes this dereference
      // valid. A fraction of 0.25 on a thumbnail 160 wide fills 40 pixels of the track.
      const qreal fraction = tile_->data().progress->fraction();
      p.fillRect(QRectF(0, height() - 3, width(), 3), QColor(255, 255, 255, 50));
      p.fillRect(QRectF(0, height() - 3, width() * fraction, 3), argb(ui::palette::accent));
    }
  }

 private:
  EpisodeTile *tile_;
};

}  // namespace

// Binds both lookups to the core library. A tile tests each function before using it, so a caller
// may also leave either one empty.
EpisodeArtworkOps EpisodeArtworkOps::core() {
  EpisodeArtworkOps ops;
  ops.cachedEpisodeArtwork = [](const QString &type, const QString &metaId, const QString &videoId) {
    return bridge::cachedEpisodeArtwork(type, metaId, videoId);
  };
  ops.episodeArtwork = [](const QString &type, const QString &metaId, const QString &videoId) {
    return bridge::episodeArtwork(type, metaId, videoId);
  };
  return ops;
}

// --- season chip ---

SeasonChip::SeasonChip(const QString &label, bool selected, qreal height, QWidget *parent)
    : ui::TvControl(parent), text_(label), selected_(selected), height_(height) {
  // sizeHint() measures the label with this font, so the font has to be set before a layout asks
  // for the size.
  setFont(roleFont(TextRole::LabelLarge));
  setFixedHeight(int(height));
}

void SeasonChip::setText(const QString &text) {
  if (text_ == text) return;
  text_ = text;
  // The width depends on the label, so the layout must ask for sizeHint() again; a repaint alone
  // would keep the old width.
  updateGeometry();
  update();
}

void SeasonChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QSize SeasonChip::sizeHint() const {
  // The text width is rounded up before the side room is added: an advance of 61.2 becomes 62 + 32
  // = 94.
  return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 32, int(height_));
}

void SeasonChip::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 2-pixel border is centred on the path, so insetting the shape by 1 keeps the whole stroke
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = box.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  const bool focused = hasFocus();
  p.fillPath(shape, selected_ ? argb(ui::palette::accent) : argb(kChipFill));
  if (!selected_ && hoverLevel() > 0) {
    // The veil fades with the hover level: at 0.5 its alpha is 9. A selected chip keeps its plain
    // accent fill.
    QColor veil(255, 255, 255, int(18 * hoverLevel()));
    p.fillPath(shape, veil);
  }
  QColor border = selected_ ? argb(ui::palette::accent) : argb(ui::palette::hairline);
  // A selected chip is already filled with the accent colour, where an accent ring would not show,
  // so its focus ring is white.
  if (focused) border = selected_ ? QColor(Qt::white) : argb(ui::palette::accent);
  QPen pen(border, 2);
  p.setPen(pen);
  p.drawPath(shape);
  QColor ink = selected_ ? argb(ui::palette::onAccent) : argb(ui::palette::textSecondary);
  if (!selected_ && focused) ink = argb(kFocusYellow);
  p.setPen(ink);
  p.setFont(font());
  p.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter, text_);
}

void SeasonChip::focusInEvent(QFocusEvent *event) {
  ui::TvControl::focusInEvent(event);
  reveal(this);
}

// --- episode tile ---

namespace {

// The focusable body of a tile; the tile paints the frame around both parts.
class TileBody : public ui::TvControl {
 public:
  explicit TileBody(QWidget *parent) : ui::TvControl(parent) {}

 protected:
  // Left empty so that the base control draws no frame of its own; the content widget is a child
  // and still paints itself.
  void paintEvent(QPaintEvent *) override {}
  void focusInEvent(QFocusEvent *event) override {
    ui::TvControl::focusInEvent(event);
    // The parent is the tile, so the whole tile is scrolled into view and not just the part left
    // of the watched button.
    reveal(parentWidget());
  }
};

}  // namespace

// Builds the child widgets but sets no texts, dates or opacity; the tile stays blank until
// setData() or retranslate() runs. The body covers the tile up to the watched button, which is its
// sibling and so has its own focus and clicks.
EpisodeTile::EpisodeTile(EpisodeTileData data, const EpisodeArtworkOps &ops, QWidget *parent)
    : QWidget(parent), data_(std::move(data)) {
  setFixedHeight(kEpisodeTileHeight);
  setObjectName(QStringLiteral("episode:") + data_.video.id);
  body_ = new TileBody(this);
  body_->setObjectName(QStringLiteral("episode-body"));
  // The filter lets the tile repaint its frame when the body's hover or focus changes.
  body_->installEventFilter(this);
  content_ = new QWidget(body_);
  // The pointer passes through the artwork and texts to the body below, so a click on any of them
  // counts as a click on the body.
  content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  thumbFill_ = new TileFill(content_);
  // Without a thumbnail address no artwork is created and no lookup is set up; the flat fill stays
  // visible in its place.
  if (data_.video.thumbnail && !data_.video.thumbnail->isEmpty()) {
    ui::ArtworkOptions options;
    options.memCacheWidth = kThumbDecodeWidth;
    options.cornerRadius = kThumbRadius;
    options.error = [] { return new TileFill; };
    options.placeholder = [] { return new TileFill; };
    // The lookups below capture copies of these strings and of the function, not the tile, so they
    // stay valid if they run after the tile is gone.
    const QString type = data_.type;
    const QString metaId = data_.metaId;
    const QString videoId = data_.video.id;
    // Calling an empty std::function throws, so the option is set only when there is a function
    // behind it.
    if (ops.cachedEpisodeArtwork) {
      options.cachedFallbackUrl = [lookup = ops.cachedEpisodeArtwork, type, metaId, videoId] {
        return lookup(type, metaId, videoId);
      };
    }
    if (ops.episodeArtwork) {
      options.fallbackUrl = [lookup = ops.episodeArtwork, type, metaId, videoId] {
        return lookup(type, metaId, videoId);
      };
    }
    art_ = ui::appImage(*data_.video.thumbnail, ui::ArtworkFit::Cover, std::move(options));
    art_->setParent(content_);
    art_->setObjectName(QStringLiteral("episode-art:%1:%2").arg(data_.metaId, data_.video.id));
  }
  overlay_ = new ThumbOverlay(this, content_);
  title_ = new ui::StyledLabel(QString(), TextRole::TitleMedium, 1, content_);
  title_->setObjectName(QStringLiteral("title"));
  date_ = new ui::StyledLabel(QString(), TextRole::BodySmall, 1, content_);
  date_->setObjectName(QStringLiteral("date"));
  overview_ = new ui::StyledLabel(QString(), TextRole::BodySmall, 2, content_);
  overview_->setObjectName(QStringLiteral("overview"));
  overview_->setColor(argb(ui::palette::textSecondary));
  // A graphics effect belongs to one widget, so the content and the watched button each get their
  // own. applyTexts() casts and uses both without a null check, so they have to be installed here.
  content_->setGraphicsEffect(new QGraphicsOpacityEffect(content_));
  watched_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::CheckCircleOutline, this);
  watched_->setObjectName(QStringLiteral("watched"));
  watched_->setFixedSize(36, 36);
  watched_->setGraphicsEffect(new QGraphicsOpacityEffect(watched_));
  connect(watched_, &ui::TvControl::activated, this, &EpisodeTile::toggleWatched);
  connect(body_, &ui::TvControl::activated, this, [this] {
    // Unreleased episodes have nothing to open yet.
    if (data_.released) emit openRequested();
  });
}

void EpisodeTile::activate() { body_->activate(); }

bool EpisodeTile::isHovered() const { return body_->isHovered(); }

qreal EpisodeTile::contentOpacity() const {
  // The order matters: an unreleased episode that is marked watched still gets the unreleased
  // opacity.
  if (!data_.released) return kUnreleasedOpacity;
  if (isWatched()) return kWatchedOpacity;
  return 1;
}

bool EpisodeTile::showsProgress() const {
  // A watched episode or a fraction of zero hides the track as well as the bar.
  return data_.progress && !data_.progress->watched && data_.progress->fraction() > 0;
}

QString EpisodeTile::titleText() const { return title_->text(); }
QString EpisodeTile::dateText() const { return date_->text(); }

void EpisodeTile::setData(EpisodeTileData data, const AppLocalizations &t) {
  data_ = std::move(data);
  applyTexts(t);
}

void EpisodeTile::retranslate(const AppLocalizations &t) { applyTexts(t); }

// Brings everything that depends on the data or the language up to date, for setData() and
// retranslate() alike. Visibility is settled before place() runs, because the title's width
// depends on whether the date is shown.
void EpisodeTile::applyTexts(const AppLocalizations &t) {
  const VideoEntry &video = data_.video;
  // Episode 3 named "Pilot" reads "3.  Pilot"; with no number an en dash takes the digit's place.
  title_->setText(episodeNumberText(video) + QStringLiteral(".  ") + displayName(video));
  const std::optional<QDateTime> date = video.releasedDate();
  if (date) {
    const QString text = formatShortDate(this, *date);
    date_->setText(data_.released ? text : t.comingOn(text));
    date_->setColor(data_.released ? argb(ui::palette::textSecondary) : argb(kComingBlue));
  } else {
    date_->setText(QString());
  }
  date_->setVisible(date.has_value());
  const bool watched = isWatched();
  watched_->setToolTip(watched ? t.markUnwatched() : t.markWatched());
  watched_->setIcon(watched ? ui::Icon::CheckCircle : ui::Icon::CheckCircleOutline);
  watched_->setToggled(watched);
  // An unreleased episode cannot be marked as watched.
  watched_->setEnabled(data_.released);
  // The description stands in when the overview is absent or empty; if neither has text the label
  // is hidden.
  const std::optional<QString> &text = video.overview && !video.overview->isEmpty() ? video.overview
                                                                                    : video.description;
  overview_->setText(text.value_or(QString()));
  overview_->setVisible(text && !text->isEmpty());
  const qreal opacity = contentOpacity();
  // The button lies outside the content widget, so fading the content alone would leave it at full
  // strength.
  for (QWidget *faded : {content_, static_cast<QWidget *>(watched_)}) {
    auto *effect = static_cast<QGraphicsOpacityEffect *>(faded->graphicsEffect());
    effect->setOpacity(opacity);
    // A full-opacity effect would only cost an offscreen pass.
    effect->setEnabled(opacity < 1);
  }
  place();
  update();
}

// Positions the children by hand, from the right edge inwards. At a width of 800 the 36-pixel
// button starts at 754, the body ends at 750 and the texts may reach 746. Negative widths on a
// narrow tile are cut to zero.
void EpisodeTile::place() {
  const int toggleLeft = width() - kTilePad - watched_->width();
  const int top = kTilePad + 4;
  watched_->move(toggleLeft, top - 6);
  body_->setGeometry(0, 0, qMax(0, toggleLeft - 4), height());
  content_->setGeometry(body_->rect());
  const QRect thumb(kTilePad, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
  thumbFill_->setGeometry(thumb);
  if (art_) art_->setGeometry(thumb);
  overlay_->setGeometry(thumb);
  overlay_->raise();
  // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach its outer edge
  // before the gap.
  const int left = thumb.right() + 1 + kThumbGap;
  int textRight = toggleLeft - 8;
  // isHidden() reports just the label's own setting; isVisible() would also be false while a
  // parent is hidden, and the title would then run under the date.
  if (!date_->isHidden()) {
    // The date takes at most half the text space, so a long date cannot push the title out.
    const int dateWidth = qMin(date_->sizeHint().width(), qMax(0, (textRight - left) / 2));
    date_->setGeometry(textRight - dateWidth, top + 2, dateWidth, date_->sizeHint().height());
    textRight = date_->x() - 12;
  }
  title_->setGeometry(left, top, qMax(0, textRight - left), title_->sizeHint().height());
  const int overviewTop = top + title_->height() + 8;
  // The overview starts below the title and date row, so it may use the full width up to the
  // button again.
  overview_->setGeometry(left, overviewTop, qMax(0, toggleLeft - 8 - left),
                         qMax(0, height() - overviewTop - kTilePad));
}

void EpisodeTile::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  place();
}

// Watches the body without consuming its events. The filter runs before the body handles an event,
// so the repaint is queued and then sees the new hover state; the queued call is dropped if the
// tile is destroyed first.
bool EpisodeTile::eventFilter(QObject *watched, QEvent *event) {
  if (watched == body_) {
    switch (event->type()) {
      case QEvent::Enter:
      case QEvent::Leave:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        // The frame and the thumbnail's veil follow the body's state.
        QMetaObject::invokeMethod(this, [this] { update(); overlay_->update(); }, Qt::QueuedConnection);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void EpisodeTile::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath shape;
  shape.addRoundedRect(box, 12, 12);
  const bool focused = body_->hasFocus();
  if (focused || body_->isHovered()) p.fillPath(shape, argb(ui::palette::surface));
  if (focused) {
    p.setPen(QPen(argb(ui::palette::accent), 2));
    p.drawPath(shape);
  }
}

// --- episode list ---

EpisodeList::EpisodeList(EpisodeArtworkOps ops, QWidget *parent) : QWidget(parent), ops_(std::move(ops)) {
  setObjectName(QStringLiteral("episodes"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Each row takes 116 pixels including its gap, so 24 episodes ask for 2784 whether or not their
// tiles are built.
QSize EpisodeList::sizeHint() const { return QSize(400, int(rows_.size()) * kEpisodeRowExtent); }

// Takes the rows of the shown range. The same ids in the same order mean an update in place, which
// keeps the tiles and their focus, for example after a watched mark; anything else discards the
// tiles. The texts object is kept by address for tiles built later, so it must outlive its use
// here or be replaced by a later call.
void EpisodeList::setEpisodes(QList<EpisodeTileData> rows, const AppLocalizations &t) {
  texts_ = &t;
  bool same = rows.size() == rows_.size();
  for (qsizetype i = 0; same && i < rows.size(); ++i) same = rows[i].video.id == rows_[i].video.id;
  if (same) {
    rows_ = std::move(rows);
    for (qsizetype i = 0; i < rows_.size(); ++i) {
      // Rows without a tile need nothing here: build() reads rows_ when they come near the
      // viewport.
      if (EpisodeTile *tile = tiles_[std::size_t(i)]) tile->setData(rows_[i], t);
    }
    updateWindow();
    return;
  }
  for (QPointer<EpisodeTile> &tile : tiles_) {
    if (tile) {
      // Deletion waits for the event loop, so the old tile is hidden at once to keep it from
      // showing over the new ones. The delay also lets a tile whose own signal led here return
      // from it.
      tile->hide();
      tile->deleteLater();
    }
  }
  rows_ = std::move(rows);
  // Both containers must have the same length, since they are indexed together throughout the
  // list.
  tiles_.assign(std::size_t(rows_.size()), nullptr);
  // The height has to be set before updateWindow(), which compares the viewport's position with
  // it.
  setFixedHeight(int(rows_.size()) * kEpisodeRowExtent);
  updateGeometry();
  updateWindow();
}

void EpisodeList::retranslate(const AppLocalizations &t) {
  texts_ = &t;
  for (const QPointer<EpisodeTile> &tile : tiles_) {
    if (tile) tile->retranslate(t);
  }
}

QList<EpisodeTile *> EpisodeList::builtTiles() const {
  QList<EpisodeTile *> out;
  for (const QPointer<EpisodeTile> &tile : tiles_) {
    // Tiles that were hidden for removal are left out; the rest come in row order.
    if (tile && !tile->isHidden()) out.append(tile);
  }
  return out;
}

EpisodeTile *EpisodeList::tileFor(const QString &videoId) const {
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    // The result is null for a row whose tile is not built, so finding the id does not mean there
    // is a tile to use.
    if (rows_[i].video.id == videoId) return tiles_[std::size_t(i)];
  }
  return nullptr;
}

EpisodeTile *EpisodeList::build(qsizetype row) {
  auto *tile = new EpisodeTile(rows_[row], ops_, this);
  // A new tile has no texts yet; this fills them and also sets its opacity and button state.
  if (texts_) tile->retranslate(*texts_);
  tile->setGeometry(0, int(row) * kEpisodeRowExtent, width(), kEpisodeTileHeight);
  // The video is read from the tile when the signal fires, so a tile updated by setData() reports
  // its current data.
  connect(tile, &EpisodeTile::openRequested, this, [this, tile] { emit open(tile->data().video); });
  connect(tile, &EpisodeTile::toggleWatched, this, [this, tile] {
    // The signal carries the wanted state, not the present one: a watched tile sends false.
    emit toggleWatched(tile->data().video, !tile->isWatched());
  });
  // A child created after its parent was shown stays hidden until it is shown explicitly.
  tile->show();
  return tile;
}

void EpisodeList::attachScroll() {
  ui::ScrollView *scroll = ui::ScrollView::enclosing(this);
  if (scroll == scroll_) return;
  // Dropping the old connections first keeps a former scroll view from driving this list after it
  // has moved to another.
  if (scroll_) disconnect(scroll_, nullptr, this, nullptr);
  scroll_ = scroll;
  if (scroll_) {
    connect(scroll_, &ui::ScrollView::scrolled, this, &EpisodeList::updateWindow);
    connect(scroll_, &ui::ScrollView::extentsChanged, this, &EpisodeList::updateWindow);
  }
}

// The rows within half a screen above and below the viewport are built; the
// focused tile stays whatever its place.
void EpisodeList::updateWindow() {
  // The enclosing scroll view is looked up again on each pass, because the list may have been
  // reparented since the last one.
  attachScroll();
  if (rows_.isEmpty() || !isVisible()) {
    if (rows_.isEmpty()) return;
  }
  // This pair is an empty window: if nothing below changes it, no row is wanted.
  qsizetype first = 0;
  qsizetype last = -1;
  if (scroll_ && scroll_->viewport()->isAncestorOf(this)) {
    const int viewport = scroll_->viewport()->height();
    // This is the viewport's top edge in the list's coordinates. mapFrom() needs an ancestor,
    // which the check above ensures.
    const int top = mapFrom(scroll_->viewport(), QPoint(0, 0)).y();
    const int from = top - viewport / 2;
    const int to = top + viewport + viewport / 2;
    // Without these bounds a list wholly below the viewport would still build row 0, since a small
    // negative value divided by the row height gives 0.
    if (viewport > 0 && to > 0 && from < height()) {
      // With a viewport 800 high and top at 1000, the span is 600 to 2200, so rows 600 / 116 = 5
      // to 2200 / 116 = 18 are built.
      first = qMax<qsizetype>(0, from / kEpisodeRowExtent);
      last = qMin<qsizetype>(rows_.size() - 1, to / kEpisodeRowExtent);
    }
  } else if (isVisible()) {
    last = rows_.size() - 1;
  }
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    QPointer<EpisodeTile> &tile = tiles_[std::size_t(i)];
    const bool wanted = i >= first && i <= last;
    if (wanted && !tile) {
      tile = build(i);
    } else if (!wanted && tile && !tile->isAncestorOf(QApplication::focusWidget()) &&
               tile != QApplication::focusWidget()) {
      tile->hide();
      tile->deleteLater();
      tile = nullptr;
    }
  }
}

bool EpisodeList::event(QEvent *event) {
  const bool handled = QWidget::event(event);
  // Being shown or given a new parent can change which rows are near the viewport without any
  // scrolling, so the window is worked out again after the base class has handled the event.
  if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) updateWindow();
  return handled;
}

void EpisodeList::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    if (EpisodeTile *tile = tiles_[std::size_t(i)]) {
      // No layout manages the tiles, so a new width has to be passed on here; their row position
      // stays the same.
      tile->setGeometry(0, int(i) * kEpisodeRowExtent, width(), kEpisodeTileHeight);
    }
  }
  updateWindow();
}

void EpisodeList::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  // When the range rail above appears or goes, the list shifts inside the page and other rows come
  // near the viewport.
  updateWindow();
}

// --- section ---

SeriesSection::SeriesSection(EpisodeArtworkOps ops, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("seasons"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 30, 0, 46);
  column->setSpacing(0);
  auto *head = new QHBoxLayout();
  head->setSpacing(4);
  heading_ = new ui::StyledLabel(QString(), TextRole::HeadlineMedium, 1, this);
  heading_->setObjectName(QStringLiteral("episodes-heading"));
  head->addWidget(heading_, 0, Qt::AlignVCenter);
  actions_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::MoreHoriz, this);
  actions_->setObjectName(QStringLiteral("season-actions"));
  connect(actions_, &ui::TvControl::activated, this, &SeriesSection::seasonActions);
  head->addWidget(actions_, 0, Qt::AlignVCenter);
  head->addStretch(1);
  column->addLayout(head);
  column->addSpacing(14);
  ui::ChipRailConfig seasons;
  seasons.height = 40;
  seasons.gap = 8;
  seasons.scrollStep = 360;
  seasonRail_ = new ui::ChipRail(seasons, {}, this);
  seasonRail_->setObjectName(QStringLiteral("season-rail"));
  column->addWidget(seasonRail_);
  seasonRail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  rangeHolder_ = new QWidget(this);
  // Spare height (a shorter list before the page's layout caught up) goes
  // below the list, never between the rails.
  rangeHolder_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto *ranges = new QVBoxLayout(rangeHolder_);
  ranges->setContentsMargins(0, 10, 0, 0);
  column->addWidget(rangeHolder_);
  rangeHolder_->hide();
  column->addSpacing(8 + 10);
  list_ = new EpisodeList(std::move(ops), this);
  column->addWidget(list_);
  column->addStretch(1);
  // The section passes the list's signals on unchanged, so its user needs no access to the list.
  connect(list_, &EpisodeList::open, this, &SeriesSection::open);
  connect(list_, &EpisodeList::toggleWatched, this, &SeriesSection::toggleWatched);
}

void SeriesSection::setMargin(int margin) {
  // The constructor installs a QVBoxLayout, which makes this cast valid. Just the sides change; 30
  // and 46 repeat the vertical margins set there.
  auto *column = static_cast<QVBoxLayout *>(layout());
  column->setContentsMargins(margin, 30, margin, 46);
}

// Null when there is no next episode, when it belongs to another season or range, or when its row
// is too far from the viewport to have a tile; callers need another target for those cases.
EpisodeTile *SeriesSection::nextTile() const { return nextId_.isEmpty() ? nullptr : list_->tileFor(nextId_); }

void SeriesSection::rebuildSeasons(const QList<qint64> &seasons, std::optional<qint64> selected,
                                   const AppLocalizations &t) {
  QStringList labels;
  for (qint64 season : seasons) labels.append(seasonLabel(t, season));
  const QString selectedKey = selected ? seasonKey(*selected) : QString();
  if (seasons == seasons_ && seasonRail_->chipCount() == seasons.size()) {
    // Same seasons: the chips stay (with their focus); a new language only renames them.
    for (qsizetype i = 0; i < seasons.size(); ++i) {
      // The rail receives nothing but SeasonChip objects from this class, so the static cast
      // holds; the same is true of the range rail.
      if (auto *chip = static_cast<SeasonChip *>(seasonRail_->chipAt(int(i)))) {
        chip->setText(labels[i]);
        // An empty selection compares unequal to every season, so no chip is marked then.
        chip->setSelected(selected == seasons[i]);
      }
    }
    seasonLabels_ = labels;
    seasonRail_->setSelectedKey(selectedKey);
    return;
  }
  seasons_ = seasons;
  seasonLabels_ = labels;
  std::vector<ui::ChipRailChip> chips;
  for (qsizetype i = 0; i < seasons.size(); ++i) {
    const qint64 season = seasons[i];
    auto *chip = new SeasonChip(labels[i], selected == season, 40);
    // The season is captured by value, because the loop variable is gone when the chip is
    // activated.
    connect(chip, &ui::TvControl::activated, this, [this, season] { emit selectSeason(season); });
    chips.push_back({seasonKey(season), chip});
  }
  seasonRail_->setChips(std::move(chips), selectedKey);
}

// Shows a rail for seasons longer than one range and removes it for shorter ones. With 250
// episodes numbered from 1 the chips read 1–100, 101–200 and 201–250.
void SeriesSection::rebuildRanges(const QList<VideoEntry> &episodes, qint64 rangeStart) {
  const QList<qint64> starts = rangeStarts(episodes.size());
  if (starts.isEmpty()) {
    rangeLabels_.clear();
    if (rangeRail_) {
      rangeRail_->hide();
      rangeRail_->deleteLater();
      rangeRail_ = nullptr;
    }
    // Hiding the holder also takes its 10-pixel top margin out of the column, so a short season
    // leaves no gap.
    rangeHolder_->hide();
    return;
  }
  QStringList labels;
  for (qint64 start : starts) labels.append(rangeLabel(episodes, start));
  // Equal labels also mean an equal number of ranges and so the same starts; the signals connected
  // to the chips remain right even if the season has changed.
  if (rangeRail_ && labels == rangeLabels_) {
    for (qsizetype i = 0; i < starts.size(); ++i) {
      if (auto *chip = static_cast<SeasonChip *>(rangeRail_->chipAt(int(i)))) chip->setSelected(starts[i] == rangeStart);
    }
    rangeRail_->setSelectedKey(rangeKey(rangeStart));
    return;
  }
  rangeLabels_ = labels;
  std::vector<ui::ChipRailChip> chips;
  for (qsizetype i = 0; i < starts.size(); ++i) {
    const qint64 start = starts[i];
    auto *chip = new SeasonChip(labels[i], start == rangeStart, 36);
    connect(chip, &ui::TvControl::activated, this, [this, start] { emit selectRange(start); });
    chips.push_back({rangeKey(start), chip});
  }
  // The rail is created when the first long season needs it, and reused with new chips when one
  // long season follows another.
  if (!rangeRail_) {
    ui::ChipRailConfig config;
    config.height = 36;
    config.gap = 8;
    config.scrollStep = 360;
    rangeRail_ = new ui::ChipRail(config, {}, rangeHolder_);
    rangeRail_->setObjectName(QStringLiteral("range-rail"));
    rangeRail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rangeHolder_->layout()->addWidget(rangeRail_);
  }
  rangeRail_->setChips(std::move(chips), rangeKey(rangeStart));
  rangeHolder_->show();
}

// The single entry for new data, a new selection or a new language; it may be called repeatedly,
// since unchanged chips and tiles are kept. Without a season the episode list is empty, which also
// removes the range rail.
void SeriesSection::apply(const SeriesSectionState &state, const ProgressMap &progress, const AppLocalizations &t) {
  heading_->setText(t.episodes());
  actions_->setToolTip(t.seasonActions());
  nextId_ = state.nextId;
  rebuildSeasons(state.meta.seasons(), state.season, t);
  const QList<VideoEntry> episodes = state.season ? state.meta.episodesOf(*state.season) : QList<VideoEntry>();
  rebuildRanges(episodes, state.rangeStart);
  // One time is taken for the whole list, so an episode released during the loop cannot make the
  // rows disagree.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QList<EpisodeTileData> rows;
  // The rails were built from the full season, but just the shown range becomes rows.
  for (const VideoEntry &video : visibleEpisodes(episodes, state.rangeStart)) {
    EpisodeTileData row;
    row.type = state.type;
    row.metaId = state.id;
    row.video = video;
    // The progress is copied into the row, so the tiles do not depend on the map after this call.
    if (const WatchProgress *found = progress.find(video.id)) row.progress = *found;
    row.released = video.isReleased(now);
    row.isNext = video.id == state.nextId;
    rows.append(std::move(row));
  }
  list_->setEpisodes(std::move(rows), t);
}

}  // namespace tavro::details
