/*
 * Builds the top of an episode page: a shaded backdrop with a thumbnail card, series link, title,
 * facts, action buttons and overview over it. apply() takes in a new state: it refreshes the
 * artwork through setArtwork(), fills the texts and buttons, then asks for a new height and places
 * the children. The hero's direct children are in no layout, so placeChildren() also runs on
 * resize, on show and when the content's layout changes. compact_ drives the heights and whether
 * the card shows. User actions leave through the callbacks in actions_, which may be empty.
 */
#include "features/episode/episode_hero.h"

#include "app_localizations.h"
#include "features/details/details_header.h"
#include "features/details/wrap_layout.h"
#include "features/episode/episode_logic.h"
#include "l10n/date_labels.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/expandable_text.h"
#include "ui/widgets/queued_artwork.h"
#include "ui/widgets/side_rail.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <QtMath>

#include <cmath>

namespace tavro::episode {
namespace {

using ui::argb;
using ui::TavroTheme;
using ui::TextRole;

constexpr QRgb kFlatFill = 0xFF10131B;
constexpr QRgb kWatchedGreen = 0xFF5BD69A;
constexpr int kBackX = 20;
constexpr int kBackY = 50;
constexpr int kCardGap = 30;
constexpr int kOverviewMaxWidth = 720;

// Serves both as the card's frame and as the artwork's placeholder and error widget. Like the
// other decorations here it ignores the mouse, so it does not take clicks meant for what lies
// beneath.
class FlatFill : public QWidget {
 public:
  explicit FlatFill(QWidget *parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), argb(kFlatFill)); }
};

// Darkest at the bottom, where the content sits over it.
class Shade : public QWidget {
 public:
  explicit Shade(QWidget *parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QLinearGradient gradient(0, 0, 0, height());
    QColor page = argb(ui::palette::background);
    QColor clear = page;
    clear.setAlphaF(0.15);
    QColor middle = page;
    middle.setAlphaF(0.55);
    // The last stop is the opaque page colour, so the backdrop's lower edge melts into the page.
    // At a height of 440 the middle stop falls at y = 242.
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.55, middle);
    gradient.setColorAt(1, page);
    p.fillRect(rect(), gradient);
  }
};

// The thumbnail card's frame and its progress bar along the bottom edge.
class CardBar : public QWidget {
 public:
  // Keeps a pointer to the hero's fraction instead of a copy: a new value needs just an update()
  // call, and the pointee must stay valid for as long as the bar can paint.
  explicit CardBar(const qreal *fraction, QWidget *parent) : QWidget(parent), fraction_(fraction) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    // Without progress even the pale track is left out, so the card shows no bar.
    if (*fraction_ <= 0) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(255, 255, 255, 50));
    // A fraction of 0.25 on a bar 200 wide fills 50 pixels. Nothing clamps the value; above 1 the
    // fill is simply cut off at the widget's edge.
    p.fillRect(QRectF(0, 0, width() * *fraction_, height()), argb(ui::palette::accent));
  }

 private:
  const qreal *fraction_;
};

// The episode's title: extra bold, at most two lines.
class BoldTitle : public QWidget {
 public:
  explicit BoldTitle(QWidget *parent = nullptr) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    set(QString());
  }
  // Rebuilds the styled text with the current theme's font on each call. The new text may wrap to
  // another number of lines, hence the geometry update besides the repaint.
  void set(const QString &text) {
    ui::TextStyle style = TavroTheme::current().text(TextRole::DisplayMedium);
    style.font.setWeight(QFont::ExtraBold);
    text_ = ui::StyledText(text, style, 2);
    setAccessibleName(text);
    updateGeometry();
    update();
  }
  QString text() const { return text_.text(); }
  // Lets the column's layout ask for the height at the real width, so a title that wraps gets room
  // for its second line.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return qCeil(text_.heightForWidth(width)); }
  QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    text_.paint(p, QPointF(0, 0), width());
  }

 private:
  ui::StyledText text_;
};

}  // namespace

// --- series link ---

SeriesLink::SeriesLink(QWidget *parent) : ui::TvControl(parent) {
  setFont(roleFont(TextRole::TitleMedium));
  setObjectName(QStringLiteral("series-link"));
}

void SeriesLink::setText(const QString &text) {
  if (text_ == text) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize SeriesLink::sizeHint() const {
  // The 36 matches paintEvent(): 1 pixel of inset on each side, 28 for the chevron and 6 on the
  // right. A text 99.2 wide gives 100 + 36 = 136, which leaves a text box of exactly 100, so
  // nothing is elided at the hinted width. Change the two together.
  return QSize(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 36, 34);
}

void SeriesLink::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor ink = hasFocus() || isHovered() ? argb(ui::palette::accentLight) : argb(ui::palette::textPrimary);
  ui::paintIcon(p, ui::Icon::ChevronLeft, QRectF(box.left() + 2, box.center().y() - 11, 22, 22), 22, ink);
  p.setPen(ink);
  p.setFont(font());
  const QRectF textBox = box.adjusted(28, 0, -6, 0);
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, textBox.width()));
  if (hasFocus()) {
    p.setPen(QPen(argb(ui::palette::accent), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 8, 8);
  }
}

// --- hero ---

EpisodeHero::EpisodeHero(HeroActions actions, details::EpisodeArtworkOps artwork, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions)), artwork_(std::move(artwork)) {
  setObjectName(QStringLiteral("episode-hero"));
  shade_ = new Shade(this);
  content_ = new QWidget(this);
  auto *row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  cardFrame_ = new FlatFill(content_);
  cardFrame_->setObjectName(QStringLiteral("card"));
  cardFrame_->setFixedSize(kCardWidth, kCardHeight);
  // The bar is a child of the card frame and lies along its lowest 4 pixels. It shares that parent
  // with the artwork, so setArtwork() has to raise it again after adding a new image.
  cardBar_ = new CardBar(&fraction_, cardFrame_);
  cardBar_->setGeometry(0, kCardHeight - 4, kCardWidth, 4);
  row->addWidget(cardFrame_, 0, Qt::AlignBottom);
  cardGap_ = new QWidget(content_);
  cardGap_->setFixedWidth(kCardGap);
  row->addWidget(cardGap_);

  auto *column = new QWidget(content_);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Takes up the spare height above the link, so the texts and buttons stay at the bottom when
  // placeChildren() makes the content taller than it needs to be.
  col->addStretch(1);
  link_ = new SeriesLink(column);
  connect(link_, &ui::TvControl::activated, this, [this] {
    if (actions_.series) actions_.series();
  });
  col->addWidget(link_, 0, Qt::AlignLeft);
  col->addSpacing(6);
  title_ = new BoldTitle(column);
  title_->setObjectName(QStringLiteral("title"));
  col->addWidget(title_);
  col->addSpacing(10);
  facts_ = new ui::StyledLabel(QString(), TextRole::BodyLarge, 2, column);
  facts_->setObjectName(QStringLiteral("facts"));
  facts_->setColor(argb(ui::palette::textSecondary));
  col->addWidget(facts_);
  col->addSpacing(20);

  auto *actionsRow = new QWidget(column);
  actionsRow->setObjectName(QStringLiteral("actions"));
  auto *actionsLayout = new details::WrapLayout(12, 10, actionsRow);
  // Takes the address of a member of actions_ and not a copy of the callback, so the function is
  // looked up at the moment of activation and an empty one is skipped. The address stays good
  // because actions_ lives in the hero, which is also the connection's context.
  const auto button = [&](const char *key, bool filled, ui::Icon icon, std::function<void()> *action) {
    auto *b = new details::ActionButton(filled, icon, actionsRow);
    b->setObjectName(QString::fromLatin1(key));
    connect(b, &ui::TvControl::activated, this, [action] {
      if (*action) (*action)();
    });
    actionsLayout->addWidget(b);
    return b;
  };
  play_ = button("play", true, ui::Icon::PlayArrow, &actions_.play);
  watched_ = button("watched", false, ui::Icon::CheckCircleOutline, &actions_.watched);
  startOver_ = button("startover", false, ui::Icon::Refresh, &actions_.startOver);
  dismiss_ = button("dismiss", false, ui::Icon::Close, &actions_.dismiss);
  // Previous and next side by side, as one item of the row.
  auto *steps = new QWidget(actionsRow);
  auto *stepsLayout = new QHBoxLayout(steps);
  stepsLayout->setContentsMargins(0, 0, 0, 0);
  stepsLayout->setSpacing(4);
  previous_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::SkipPrevious, steps);
  previous_->setObjectName(QStringLiteral("previous"));
  connect(previous_, &ui::TvControl::activated, this, [this] {
    if (actions_.previous) actions_.previous();
  });
  next_ = new ui::TvButton(ui::TvButton::Kind::Icon, QString(), ui::Icon::SkipNext, steps);
  next_->setObjectName(QStringLiteral("next"));
  connect(next_, &ui::TvControl::activated, this, [this] {
    if (actions_.next) actions_.next();
  });
  stepsLayout->addWidget(previous_);
  stepsLayout->addWidget(next_);
  actionsLayout->addWidget(steps);
  col->addWidget(actionsRow);

  // A widget and not addSpacing(), so that apply() can hide the gap together with the overview.
  overviewGap_ = new QWidget(column);
  overviewGap_->setFixedHeight(16);
  col->addWidget(overviewGap_);
  overview_ = new ui::ExpandableText(QString(), 3, column);
  overview_->setObjectName(QStringLiteral("overview"));
  overview_->setMaximumWidth(kOverviewMaxWidth);
  col->addWidget(overview_);
  row->addWidget(column, 1);
  // The content sits outside any layout: when it wants another height the hero follows.
  content_->installEventFilter(this);

  backButton_ = new ui::PageBackButton(this);
  backButton_->setObjectName(QStringLiteral("back"));
  connect(backButton_, &ui::TvControl::activated, this, [this] {
    if (actions_.back) actions_.back();
  });
  compact_ = ui::isCompact(this);
}

// The cast is sound because the constructor creates title_ as a BoldTitle, a type known in this
// source file alone.
QString EpisodeHero::titleText() const { return static_cast<BoldTitle *>(title_)->text(); }
QString EpisodeHero::factsText() const { return facts_->text(); }

int EpisodeHero::backdropHeight() const { return compact_ ? 380 : 440; }
int EpisodeHero::topInset() const { return compact_ ? 110 : 140; }

// The hero is as tall as its backdrop unless the content needs more. In the wide form, content 250
// high gives 140 + 250 = 390, so 440 wins; content 400 high gives 540. The inner width is kept at
// 1 or more for a widget narrower than its two margins.
int EpisodeHero::heightForWidth(int width) const {
  const int margin = int(ui::PvSpace::pageOf(this));
  const int inner = qMax(width - 2 * margin, 1);
  const int contentHeight = content_->layout()->hasHeightForWidth() ? content_->layout()->heightForWidth(inner)
                                                                    : content_->sizeHint().height();
  return qMax(backdropHeight(), topInset() + contentHeight);
}

QSize EpisodeHero::sizeHint() const { return QSize(960, heightForWidth(960)); }

void EpisodeHero::paintEvent(QPaintEvent *) {
  // Shows through where there is no backdrop widget, which is the case when the state offers no
  // image at all.
  QPainter(this).fillRect(QRect(0, 0, width(), backdropHeight()), argb(kFlatFill));
}

void EpisodeHero::resizeEvent(QResizeEvent *) {
  // Visibility and height change just when the compact limit is crossed; the children are placed
  // anew on every resize. Card and gap are switched together, or the texts would keep a 30 pixel
  // indent with no card beside them.
  if (ui::isCompact(this) != compact_) {
    compact_ = ui::isCompact(this);
    cardFrame_->setVisible(!compact_);
    cardGap_->setVisible(!compact_);
    updateGeometry();
  }
  placeChildren();
}

void EpisodeHero::showEvent(QShowEvent *event) {
  // A hidden widget counts as compact; the real width is known once shown.
  compact_ = ui::isCompact(this);
  cardFrame_->setVisible(!compact_);
  cardGap_->setVisible(!compact_);
  placeChildren();
  QWidget::showEvent(event);
}

bool EpisodeHero::eventFilter(QObject *watched, QEvent *event) {
  // A text, button or overview that changes its size makes Qt post this request to content_. The
  // hero then asks its own parent for a new height and places the content within the present one.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    placeChildren();
  }
  return QWidget::eventFilter(watched, event);
}

// Gives each direct child its geometry and restores the stacking order. It can be called
// repeatedly, and it must run after anything that changes the size, the compact form or the
// backdrop widget.
void EpisodeHero::placeChildren() {
  const int w = width();
  const int margin = int(ui::PvSpace::pageOf(this));
  if (backdrop_) backdrop_->setGeometry(0, 0, w, backdropHeight());
  shade_->setGeometry(0, 0, w, backdropHeight());
  const int inner = qMax(w - 2 * margin, 1);
  const int contentHeight = content_->layout()->heightForWidth(inner);
  // The content reaches at least to the hero's bottom edge. With a height of 440 and an inset of
  // 140, content that needs 250 still gets 300, and the column's top stretch absorbs the other 50.
  content_->setGeometry(margin, topInset(), inner, qMax(contentHeight, height() - topInset()));
  backButton_->move(kBackX, kBackY);
  // A backdrop just made by setArtwork() starts on top of its siblings. Raising these three in
  // turn puts the shade over it, the content over the shade and the back button over everything.
  shade_->raise();
  content_->raise();
  backButton_->raise();
}

// Picks the images for the backdrop and the card and rebuilds each widget only when its key has
// changed, so repeated apply() calls for the same episode do not restart loading or fading.
void EpisodeHero::setArtwork(const HeroState &state) {
  const MetaDetail &meta = state.meta;
  const VideoEntry &video = state.video;
  // An empty string counts as missing, just like an unset value.
  const auto present = [](const std::optional<QString> &s) { return s && !s->isEmpty(); };
  QString backdropUrl;
  bool fromThumbnail = false;
  // The order is the title's background, the episode's thumbnail, then the poster. fromThumbnail
  // records the second case, as it decides below whether the episode lookups are attached.
  if (present(meta.background)) {
    backdropUrl = *meta.background;
  } else if (present(video.thumbnail)) {
    backdropUrl = *video.thumbnail;
    fromThumbnail = true;
  } else if (present(meta.poster)) {
    backdropUrl = *meta.poster;
  }
  const QString type = state.type;
  const QString id = state.id;
  const QString videoId = video.id;
  // Attaches the two artwork lookups that are set. The inner lambdas own copies of the callback
  // and the ids, so they stay usable after this call has returned and the state is gone.
  const auto lookups = [this, type, id, videoId](ui::ArtworkOptions &options) {
    if (artwork_.cachedEpisodeArtwork) {
      options.cachedFallbackUrl = [lookup = artwork_.cachedEpisodeArtwork, type, id, videoId] {
        return lookup(type, id, videoId);
      };
    }
    if (artwork_.episodeArtwork) {
      options.fallbackUrl = [lookup = artwork_.episodeArtwork, type, id, videoId] { return lookup(type, id, videoId); };
    }
  };
  // The episode id is part of the key, so moving to another episode rebuilds the backdrop even if
  // both share one background URL.
  const QString backdropKey = backdropUrl + QLatin1Char('\n') + videoId;
  if (backdropKey != backdropKey_) {
    backdropKey_ = backdropKey;
    if (backdrop_) {
      // deleteLater() waits for the event loop, so the old image is hidden first; otherwise it
      // would stay visible until then. Clearing the pointer keeps placeChildren() off the dying
      // widget.
      backdrop_->hide();
      backdrop_->deleteLater();
      backdrop_ = nullptr;
    }
    if (!backdropUrl.isEmpty()) {
      ui::ArtworkOptions options;
      options.alignment = Qt::AlignTop | Qt::AlignHCenter;
      options.fadeInDuration = std::chrono::milliseconds(details::kArtworkFadeMs);
      options.memCacheWidth = kHeroDecodeWidth;
      options.placeholder = [] { return new FlatFill(); };
      options.error = [] { return new FlatFill(); };
      // The core's episode artwork stands in only for the episode's own thumbnail.
      if (fromThumbnail) lookups(options);
      backdrop_ = ui::appImage(backdropUrl, ui::ArtworkFit::Cover, options);
      backdrop_->setObjectName(QStringLiteral("episode-hero:%1:%2").arg(id, videoId));
      backdrop_->setParent(this);
      // Qt leaves a child hidden when it is added to a parent already on screen, so it has to be
      // shown explicitly.
      backdrop_->show();
    }
  }
  const QString cardUrl = present(video.thumbnail) ? *video.thumbnail : QString();
  const QString cardKey = cardUrl + QLatin1Char('\n') + videoId;
  if (cardKey != cardKey_) {
    cardKey_ = cardKey;
    if (cardArt_) {
      cardArt_->hide();
      cardArt_->deleteLater();
      cardArt_ = nullptr;
    }
    // The card asks the core even without a thumbnail of its own.
    ui::ArtworkOptions options;
    options.memCacheWidth = kCardDecodeWidth;
    options.cornerRadius = 10;
    options.placeholder = [] { return new FlatFill(); };
    options.error = [] { return new FlatFill(); };
    lookups(options);
    cardArt_ = ui::appImage(cardUrl, ui::ArtworkFit::Cover, options);
    cardArt_->setObjectName(QStringLiteral("episode-art:%1:%2").arg(id, videoId));
    cardArt_->setParent(cardFrame_);
    cardArt_->setGeometry(0, 0, kCardWidth, kCardHeight);
    cardArt_->show();
    // The new image was stacked above the bar when it joined the frame; this brings the progress
    // back on top.
    cardBar_->raise();
  }
  placeChildren();
}

void EpisodeHero::apply(const HeroState &state, const AppLocalizations &t) {
  const VideoEntry &video = state.video;
  // Null when the episode has no progress row, so each use below checks it first.
  const WatchProgress *row = state.row ? &*state.row : nullptr;
  const bool watched = row && row->watched;
  const bool resumable = row && details::isResumable(*row);
  setArtwork(state);
  // A watched episode shows no bar whatever its stored fraction: 0.97 and watched gives 0, while
  // 0.4 and unwatched gives 0.4. The bar reads this member through its pointer, so the update()
  // has to follow the assignment.
  fraction_ = row && !watched && row->fraction() > 0 ? row->fraction() : 0;
  cardBar_->update();
  link_->setText(seriesName(state.meta));
  static_cast<BoldTitle *>(title_)->set(episodeTitle(video));
  const QString facts = factsLine(state.meta, video, [this](const QDateTime &date) {
    return formatShortDate(this, date);
  });
  facts_->setText(facts);
  facts_->setVisible(!facts.isEmpty());
  play_->setText(playText(t, row));
  play_->setBusy(state.panelBusy, t.askingAddons());
  watched_->setText(watched ? t.markUnwatched() : t.markWatched());
  watched_->setIcon(watched ? ui::Icon::CheckCircle : ui::Icon::CheckCircleOutline);
  watched_->setInk(watched ? std::optional<QColor>(argb(kWatchedGreen)) : std::nullopt);
  // An episode that is not released yet cannot be marked, though its button stays visible.
  watched_->setEnabled(state.released);
  startOver_->setText(t.startOver());
  // Start over and dismiss are hidden when they do not apply, while previous and next are merely
  // disabled and so keep their places in the row.
  startOver_->setVisible(resumable);
  dismiss_->setText(t.removeFromCw());
  dismiss_->setVisible(state.inContinueWatching);
  previous_->setToolTip(t.previousEpisode());
  previous_->setEnabled(state.hasPrevious);
  next_->setToolTip(t.shortcutNext());
  next_->setEnabled(state.hasNext);
  // An empty overview falls back to the description too, not just an unset one. If both are
  // missing or empty, the text and the gap above it are hidden.
  const std::optional<QString> &overview =
      video.overview && !video.overview->isEmpty() ? video.overview : video.description;
  const bool hasOverview = overview && !overview->isEmpty();
  overview_->setText(hasOverview ? *overview : QString());
  overview_->setVisible(hasOverview);
  overviewGap_->setVisible(hasOverview);
  // The new texts may need another height. The parent learns of it here and may resize the hero
  // later; until then placeChildren() arranges things within the current size.
  updateGeometry();
  placeChildren();
}

}  // namespace tavro::episode
