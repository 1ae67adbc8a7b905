/*
 * Loads a title's metadata, progress rows and library flag and turns them into what the header,
 * the sources panel and the series section show. The page's members hold the state: loads and user
 * actions change them and call rebuild(), which picks the loading, error or content view and
 * passes fresh state down. The child widgets report back through callbacks and signals. Actions
 * that change stored progress load the page again afterwards instead of patching the rows in
 * place. Coroutines here can outlive the page, so they hold a QPointer and test it after an await
 * before they touch members.
 */
#include "features/details/details_screen.h"

#include "app_localizations.h"
#include "bridge/core_lib.h"
#include "features/details/details_header.h"
#include "features/details/page_states.h"
#include "features/details/series_logic.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/search_service.h"
#include "services/services.h"
#include "trace/trace.h"
#include "features/details/details_trailer.h"
#include "features/sources/sources_panel.h"
#include "ui/artwork/ambient.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_anchors.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/external_link.h"
#include "ui/overlay/options_sheet.h"
#include "ui/router/catalog_args.h"
#include "ui/router/location.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/scroll/scroll_view.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/theme/theme.h"
#include "ui/widgets/skeleton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavro {
namespace {

using ui::TextRole;

const QString kTarget = QStringLiteral("details");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The catalogue of the widget's scope, or null outside one.
const AppLocalizations *textsOf(const QWidget *widget) {
  const LocalizationScope *scope = LocalizationScope::find(widget);
  return scope ? &scope->localizations() : nullptr;
}

// The loading view: placeholders of poster, title, facts, buttons and text,
// aligned at their bottoms like the header they stand for.
class LoadingView : public QWidget {
 public:
  explicit LoadingView(QWidget *parent = nullptr) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setSpacing(0);
    poster_ = new ui::SkeletonBox(190, 285, 14, this);
    row->addWidget(poster_, 0, Qt::AlignBottom);
    // The gap is a widget and not layout spacing so that applyCompact() can hide it together with
    // the poster; spacing would leave 30 pixels of indent behind.
    posterGap_ = new QWidget(this);
    posterGap_->setFixedWidth(30);
    row->addWidget(posterGap_);
    auto *column = new QWidget(this);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new ui::SkeletonBox(380, 44, 10, column));
    col->addSpacing(14);
    col->addWidget(new ui::SkeletonBox(240, 18, 6, column));
    col->addSpacing(22);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addWidget(new ui::SkeletonBox(170, 52, 12, column));
    buttons->addWidget(new ui::SkeletonBox(150, 52, 12, column));
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addSpacing(18);
    col->addWidget(new ui::SkeletonBox(520, 14, 6, column));
    col->addSpacing(8);
    col->addWidget(new ui::SkeletonBox(440, 14, 6, column));
    row->addWidget(column, 1, Qt::AlignBottom);
    applyCompact();
  }

 protected:
  void resizeEvent(QResizeEvent *) override { applyCompact(); }
  void showEvent(QShowEvent *) override { applyCompact(); }

 private:
  // Runs on construction, resize and show, because both the compact test and the page margin are
  // asked of the widget in its current surroundings. The compact form drops the poster and its gap
  // and starts 30 pixels higher, at 120 instead of 150.
  void applyCompact() {
    const bool compact = ui::isCompact(this);
    const int margin = int(ui::PvSpace::pageOf(this));
    poster_->setVisible(!compact);
    posterGap_->setVisible(!compact);
    static_cast<QBoxLayout *>(layout())->setContentsMargins(margin, compact ? 120 : 150, margin, 0);
    static_cast<QBoxLayout *>(layout())->setAlignment(Qt::AlignTop);
  }
  QWidget *poster_;
  QWidget *posterGap_;
};

}  // namespace

// Binds the page's operations to the real core. Tests or other callers can hand their own set to
// the second constructor, and the page then reaches these calls only through ops_.
DetailsOps DetailsOps::core() {
  DetailsOps ops;
  ops.getMeta = [](const QString &type, const QString &id, bool full) { return TavroCore::getMeta(type, id, full); };
  ops.metaProgress = [](const QString &metaId) { return TavroCore::metaProgress(metaId); };
  ops.libraryContains = [](const QString &id, const QString &type) { return bridge::libraryContains(id, type); };
  ops.setWatched = [](const QString &videoId, bool watched) { return bridge::setWatched(videoId, watched); };
  ops.trailerStream = [](const QString &url) { return TavroCore::trailerStream(url); };
  ops.episodeArtwork = details::EpisodeArtworkOps::core();
  return ops;
}

DetailsScreen::DetailsScreen(QString type, QString id, std::optional<qint64> season, QWidget *parent)
    : DetailsScreen(std::move(type), std::move(id), season, DetailsOps::core(), parent) {}

// Builds the whole widget tree before load() starts, since rebuild() uses the header, both
// sections and the scroll view without checking that they exist. The sources and series sections
// are both created here; rebuild() shows one of them at a time.
DetailsScreen::DetailsScreen(QString type, QString id, std::optional<qint64> season, DetailsOps ops, QWidget *parent)
    : QWidget(parent), ops_(std::move(ops)), type_(std::move(type)), id_(std::move(id)), linkSeason_(season) {
  setObjectName(QStringLiteral("detailsScreen"));
  setAutoFillBackground(false);

  states_ = new details::PageStates(
      new LoadingView(), new details::PageErrorView(ui::Icon::Refresh, QStringLiteral("retry"), [this] { retry(); }),
      true);
  scroll_ = states_->scroll();
  auto *column = new QWidget();
  auto *columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);

  details::HeaderActions actions;
  actions.back = [this] { back(); };
  actions.play = [this] { playPressed(); };
  actions.startOver = [this] { playMovie(true); };
  actions.watched = [this] { (void)markFilmWatched(); };
  actions.seriesWatched = [this] { (void)markSeriesWatched(); };
  actions.dismiss = [this] { (void)dismissFromContinueWatching(); };
  actions.library = [this] { (void)toggleLibrary(); };
  // Presses before the metadata is there or while a trailer is still being resolved are dropped,
  // so one trailer cannot be resolved twice at once.
  actions.trailer = [this] {
    if (meta_ && !trailerBusy_) (void)playTrailer(*meta_);
  };
  actions.rating = [this](const QString &address) { (void)ui::openExternalLink(this, address); };
  actions.genre = [this](const QString &address, const QString &genre) { openCatalog(address, genre); };
  actions.person = [this](const QString &name) { searchPerson(name); };
  header_ = new details::DetailsHeader(std::move(actions), column);
  columnLayout->addWidget(header_);

  sourcesSection_ = new QWidget(column);
  sourcesSection_->setObjectName(QStringLiteral("sources"));
  auto *sources = new QVBoxLayout(sourcesSection_);
  sources->setContentsMargins(0, 30, 0, 46);
  sources->setSpacing(12);
  auto *sourcesHeading = new ui::StyledLabel(QString(), TextRole::HeadlineMedium, 1, sourcesSection_);
  sourcesHeading->setObjectName(QStringLiteral("sources-heading"));
  sources->addWidget(sourcesHeading);
  columnLayout->addWidget(sourcesSection_);

  seriesSection_ = new details::SeriesSection(ops_.episodeArtwork, column);
  connect(seriesSection_, &details::SeriesSection::seasonActions, this, [this] { (void)showSeasonActions(); });
  connect(seriesSection_, &details::SeriesSection::selectSeason, this, &DetailsScreen::selectSeason);
  // The chosen start lasts until the next load, enrichment or season change, each of which
  // computes the range afresh.
  connect(seriesSection_, &details::SeriesSection::selectRange, this, [this](qint64 start) {
    rangeStart_ = start;
    rebuild();
  });
  connect(seriesSection_, &details::SeriesSection::open, this,
          [this](const VideoEntry &video) { openEpisode(video, false); });
  connect(seriesSection_, &details::SeriesSection::toggleWatched, this,
          [this](const VideoEntry &video, bool watched) { (void)toggleEpisodeWatched(video, watched); });
  columnLayout->addWidget(seriesSection_);
  columnLayout->addStretch(1);
  scroll_->setContent(column);

  guard_ = new ui::TvPageFocusGuard(QStringLiteral("details"), states_, this);
  // The page starts on the next episode, else on Play; until either is built
  // the page holds focus itself.
  ui::setFocusEntry(this, [this]() -> QWidget * { return preferredFocus(); });
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(guard_);

  // An episode page pushed from here reloads this page when it pops.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The lookup is queued so that it runs from the event loop, after the constructor has
        // returned and the caller has had the chance to place the page under its route. The flag
        // limits the reload to returns from an episode page opened by openEpisode(); other pages
        // that cover this one and pop again cause none.
        if (auto *scope = ui::RouteScope::of(this)) {
          connect(scope, &ui::RouteScope::currentChanged, this, [this](bool current) {
            if (current && episodeOpen_) {
              episodeOpen_ = false;
              onPlaybackReturn();
            }
          });
        }
      },
      Qt::QueuedConnection);

  (void)load();
}

DetailsScreen::~DetailsScreen() = default;

QWidget *DetailsScreen::fromRoute(const ui::RouteArgs &args) {
  return new DetailsScreen(args.param(QStringLiteral("type")), args.param(QStringLiteral("id")),
                           ui::seasonValue(args.location));
}

// Gives the friendly localized text when the page is inside a localization scope and the plain
// error text otherwise. The qualified name is needed because this method hides the free function
// of the same name.
std::optional<QString> DetailsScreen::errorText() const {
  if (!error_) return std::nullopt;
  const AppLocalizations *t = textsOf(this);
  return t ? friendlyErrorL(*t, error_) : tavro::errorText(error_);
}

SourcesPanel *DetailsScreen::sourcesPanel() const { return panel_; }

bool DetailsScreen::showsContent() const { return states_->showsContent(); }

// An empty type counts as missing: metadata with the type "" on a page opened as "movie" gives
// "movie".
QString DetailsScreen::mediaTypeOf(const MetaDetail &meta) const {
  return meta.type && !meta.type->isEmpty() ? *meta.type : type_;
}

// Loads the fast form, the progress rows and the library flag, shows them, then
// replaces the metadata with the full form when it arrives. Overlapping loads
// each apply in the order they finish; every step after an await checks that
// the page still lives and touches nothing of it otherwise.
Future<void> DetailsScreen::load() {
  const QPointer<DetailsScreen> self(this);
  const QString type = type_;
  const QString id = id_;
  const std::optional<qint64> linkSeason = linkSeason_;
  QElapsedTimer clock;
  clock.start();
  Trace::log(kTarget, QStringLiteral("load %1/%2").arg(type, id));
  try {
    // Copied: the page may go while this runs.
    const DetailsOps ops = ops_;
    // Metadata, rows and library flag are requested before the first await, so they run side by
    // side and the wait is about as long as the slowest of them, not their sum.
    Future<MetaDetail> fast = ops.getMeta(type, id, false);
    Future<QList<WatchProgress>> rowsFuture = ops.metaProgress(id);
    // Awaited below; a load that fails earlier must not report them again.
    rowsFuture.state()->markObserved();
    // Continue watching comes from the library service, so the dismiss button can change when this
    // refresh ends; hence the extra rebuild(). A failure is dropped on purpose of the empty
    // handler and leaves the page as it is.
    Services::library().refreshState().then(
        [self] {
          if (self) self->rebuild();
        },
        [](std::exception_ptr) {});
    Future<bool> containsFuture = ops.libraryContains(id, type);
    containsFuture.state()->markObserved();

    const MetaDetail meta = co_await fast;
    // The full form is requested as soon as the fast one is there, but its result is attached only
    // after the fast one has been shown. This way the richer metadata cannot be overwritten by the
    // poorer form of the same load.
    Future<MetaDetail> full = ops.getMeta(type, id, true);
    full.state()->markObserved();
    const QList<WatchProgress> rows = co_await rowsFuture;
    const bool inLibrary = co_await containsFuture;
    Trace::log(kTarget, QStringLiteral("loaded %1: %2 videos in %3 ms (fast=true, mounted=%4)")
                            .arg(id)
                            .arg(meta.videos.size())
                            .arg(clock.elapsed())
                            .arg(flag(self)));
    if (!self) co_return;

    // The order matters: nextVideo() reads meta_ and progress_, and the range depends on season_
    // and on the next video. Computing the range earlier would base it on the previous load's
    // data.
    self->meta_ = meta;
    self->progress_ = details::ProgressMap(rows);
    self->inLibrary_ = inLibrary;
    self->season_ = details::initialSeason(meta, rows, linkSeason);
    self->rangeStart_ = details::rangeFor(meta, self->season_, self->nextVideo());
    self->rebuild();
    self->relandFocus(QStringLiteral("load"));
    (void)self->loadAmbient(meta);

    // The handlers carry copies of the id, the clock and the rows because this coroutine has
    // usually finished when they run. A failed enrichment is only logged, and the page stays
    // usable with the fast metadata.
    full.then(
        [self, id, clock, rows, linkSeason](const MetaDetail &enriched) {
          if (!self) return;
          Trace::log(kTarget, QStringLiteral("enriched %1: %2 videos in %3 ms")
                                  .arg(id)
                                  .arg(enriched.videos.size())
                                  .arg(clock.elapsed()));
          self->meta_ = enriched;
          // Only a missing season is filled: the user may have picked one meanwhile.
          if (!self->season_) self->season_ = details::initialSeason(enriched, rows, linkSeason);
          // The full form may list other videos than the fast one, so the range is worked out
          // again even when the season stays the same.
          self->rangeStart_ = details::rangeFor(enriched, self->season_, self->nextVideo());
          self->rebuild();
          self->relandFocus(QStringLiteral("enrich"));
        },
        [id](std::exception_ptr error) {
          Trace::warn(kTarget, QStringLiteral("enrich failed for %1: %2").arg(id, tavro::errorText(error)));
        });
  } catch (...) {
    // Errors of the fast metadata, the rows or the library flag all end here. Once error_ is set,
    // rebuild() shows the error view even if an earlier load had filled meta_.
    const std::exception_ptr error = std::current_exception();
    Trace::warn(kTarget, QStringLiteral("load failed: %1").arg(tavro::errorText(error)));
    if (self) {
      self->error_ = error;
      self->rebuild();
    }
  }
}

// Takes the colour from the background picture, or from the poster when the background is missing
// or empty. With neither, or when no colour comes back, ambient_ keeps its value and no rebuild
// follows. The metadata is passed by value so that it lives in the coroutine's own frame.
Future<void> DetailsScreen::loadAmbient(MetaDetail meta) {
  const QString artwork = meta.background && !meta.background->isEmpty() ? *meta.background
                          : meta.poster && !meta.poster->isEmpty()       ? *meta.poster
                                                                         : QString();
  if (artwork.isEmpty()) co_return;
  const QPointer<DetailsScreen> self(this);
  const std::optional<QColor> colour = co_await ui::Ambient::of(artwork);
  if (!colour || !self) co_return;
  self->ambient_ = colour;
  self->rebuild();
}

std::optional<VideoEntry> DetailsScreen::nextVideo() const {
  if (!meta_ || !meta_->isSeries()) return std::nullopt;
  return details::nextEpisode(*meta_, progress_);
}

// The pointer leads into progress_ and dies when a load replaces that map, so use it at once or
// copy the row before an await. Series have no film row and give null.
const WatchProgress *DetailsScreen::filmRow() const {
  if (!meta_ || meta_->isSeries()) return nullptr;
  return progress_.find(meta_->id);
}

// Rows are matched by metadata id and not by video id, since the row of a series belongs to one of
// its episodes. The first match wins and is returned as a copy, independent of the service's list.
std::optional<WatchProgress> DetailsScreen::continueWatchingRow() const {
  if (!meta_) return std::nullopt;
  for (const WatchProgress &row : Services::library().continueWatching()) {
    if (row.metaId == meta_->id) return row;
  }
  return std::nullopt;
}

// Derives everything visible from the members, so it can be called after any change and as often
// as needed. An error comes before metadata, and metadata before the loading view. Outside a
// localization scope only the view is switched; the texts and child states follow when showEvent()
// calls this again.
void DetailsScreen::rebuild() {
  const AppLocalizations *t = textsOf(this);
  if (error_) {
    if (t) states_->errorView()->set(t->couldNotLoadDetails(), friendlyErrorL(*t, error_), t->retry());
    states_->showError();
    return;
  }
  if (!meta_) {
    states_->showLoading();
    return;
  }
  states_->showContent();
  if (!t) return;
  const MetaDetail &meta = *meta_;
  const bool series = meta.isSeries();
  const std::optional<VideoEntry> next = nextVideo();
  const WatchProgress *row = filmRow();
  details::HeaderState state;
  state.meta = meta;
  state.title = meta.name && !meta.name->isEmpty() ? *meta.name : meta.id;
  state.playLabel = details::playLabel(*t, meta, next, progress_);
  state.isSeries = series;
  // The header offers a fresh start only for a film stopped after more than 30 s and not marked
  // watched; a row at 20 s shows just the play button.
  state.showStartOver = !series && row && details::isResumable(*row);
  state.filmWatched = !series && row && row->watched;
  if (series) {
    const details::SeriesWatchState watch = details::seriesWatchState(meta, progress_);
    state.seriesHasReleased = watch.hasReleased;
    state.seriesAllWatched = watch.allWatched;
  }
  state.showDismiss = continueWatchingRow().has_value();
  state.inLibrary = inLibrary_;
  state.trailerBusy = trailerBusy_;
  state.panelBusy = panelBusy_;
  state.ambient = ambient_;
  header_->apply(state, *t);

  // A series for which no season is known has no episode list to show, so it is treated as a
  // single video and gets the sources panel, like a film.
  const bool showSources = !series || !season_;
  sourcesSection_->setVisible(showSources);
  seriesSection_->setVisible(!showSources);
  auto *heading = sourcesSection_->findChild<ui::StyledLabel *>(QStringLiteral("sources-heading"));
  heading->setText(t->sources());
  applyMargins();
  if (showSources) {
    updatePanel(meta);
  } else {
    details::SeriesSectionState seriesState;
    seriesState.meta = meta;
    seriesState.type = type_;
    seriesState.id = id_;
    seriesState.season = season_;
    seriesState.rangeStart = rangeStart_;
    // An empty id stands for a series without a next episode.
    seriesState.nextId = next ? next->id : QString();
    seriesSection_->apply(seriesState, progress_, *t);
  }
}

// Prefers the tile of the next episode while the series section is really on screen, and falls
// back to the play button. The result can still be unable to take focus, which relandFocus()
// checks for itself.
QWidget *DetailsScreen::preferredFocus() const {
  if (seriesSection_ && seriesSection_->isVisible()) {
    if (details::EpisodeTile *tile = seriesSection_->nextTile()) return tile->body();
  }
  return header_ ? header_->playButton() : nullptr;
}

void DetailsScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  if (auto *heading = sourcesSection_->findChild<ui::StyledLabel *>(QStringLiteral("sources-heading"))) {
    heading->setContentsMargins(margin, 0, margin, 0);
  }
  // The panel is set in 12 pixels less than the heading, but never below zero: a page margin of 40
  // gives 28, and a margin of 8 gives 0.
  if (panel_) panel_->setContentsMargins(qMax(margin - 12, 0), 0, qMax(margin - 12, 0), 0);
  seriesSection_->setMargin(margin);
}

void DetailsScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

// The panel is built once, with the first metadata, and told every rebuilt
// request after that so it always plays from the current resume position.
void DetailsScreen::updatePanel(const MetaDetail &meta) {
  PlayRequest request = details::movieRequest(meta, type_, progress_);
  if (panel_) {
    panel_->setRequest(std::move(request));
    return;
  }
  const QPointer<DetailsScreen> self(this);
  SourcesPanel::Options options;
  options.inSheet = false;
  options.autoPlay = false;
  // The panel's callbacks hold a guarded pointer, so a call that comes after the page is gone does
  // nothing.
  options.onPlaybackReturn = [self] {
    if (self) self->onPlaybackReturn();
  };
  options.onBusyChanged = [self](bool busy) {
    if (self) self->setPanelBusy(busy);
  };
  // The page's own source operations are passed on only when it was given some; otherwise the
  // panel is built through its other constructor. Either way sourcesSection_ is its parent and
  // owns it.
  panel_ = ops_.sources ? new SourcesPanel(std::move(request), std::move(options), *ops_.sources, sourcesSection_)
                        : new SourcesPanel(std::move(request), std::move(options), sourcesSection_);
  panel_->setObjectName(QStringLiteral("sources-panel"));
  // rebuild() calls applyMargins() before the panel exists, so a new panel needs its margins set
  // here; later changes go through applyMargins().
  const int margin = int(ui::PvSpace::pageOf(this));
  panel_->setContentsMargins(qMax(margin - 12, 0), 0, qMax(margin - 12, 0), 0);
  sourcesSection_->layout()->addWidget(panel_);
}

// Brings focus back onto the page after a rebuild, first through the guard and then by its own
// test. Nothing happens while the page is hidden or another route is current, so a late load
// cannot pull focus away from the page on top. Focus on a visible control in the same window stays
// where it is, unless that widget is a focus scope or contains this page.
void DetailsScreen::relandFocus(const QString &reason) {
  guard_->relandIfLost(reason);
  if (!ui::isOnCurrentRoute(this) || !isVisible()) return;
  QWidget *focused = QApplication::focusWidget();
  // A container holding the page (the window's root on a first route) has no place on it either.
  const bool lost = !focused || !focused->isVisible() || ui::isFocusScope(focused) || focused->window() != window() ||
                    focused->isAncestorOf(this);
  if (!lost) return;
  QWidget *preferred = preferredFocus();
  // The next episode's tile may be unable to take focus yet, in which case the play button is
  // tried; if that fails too, focus stays as it was.
  if (!ui::canTakeFocus(preferred)) preferred = header_->playButton();
  if (ui::canTakeFocus(preferred)) preferred->setFocus(Qt::OtherFocusReason);
}

void DetailsScreen::setPanelBusy(bool busy) {
  // Reports of an unchanged value stop here. Since rebuild() passes a new request to the panel, a
  // panel that repeats its state in answer to that cannot set off an endless round.
  if (panelBusy_ == busy) return;
  panelBusy_ = busy;
  rebuild();
}

// Reached from the sources panel and from the return of an episode page. Playback may have moved
// the position or finished the video, so both the page's rows and the library's lists are fetched
// again.
void DetailsScreen::onPlaybackReturn() {
  Trace::log(kTarget, QStringLiteral("playback returned (mounted=true)"));
  (void)load();
  (void)Services::library().refresh();
}

void DetailsScreen::playPressed() {
  if (!meta_) return;
  if (meta_->isSeries()) {
    playSeries(nextVideo());
  } else {
    playMovie(false);
  }
}

void DetailsScreen::playMovie(bool fromStart) {
  Trace::log(kTarget, QStringLiteral("play movie: panel=%1 done=%2 fromStart=%3")
                          .arg(flag(panel_), panel_ ? flag(panel_->resolutionDone()) : QStringLiteral("none"),
                               flag(fromStart)));
  // playBest() returning true means the panel has taken over the request, with fromStart telling
  // it to ignore the resume position. Otherwise, also when no panel has been built, the page
  // scrolls to its end, where the sources are.
  if (panel_ && panel_->playBest(fromStart)) return;
  // Nothing to play at once: the source list is brought into view.
  if (scroll_->content()) {
    scroll_->animateTo(scroll_->maxExtent(), kScrollToSourcesMs, QEasingCurve(QEasingCurve::OutCubic));
  }
}

void DetailsScreen::playSeries(const std::optional<VideoEntry> &next) {
  if (next) openEpisode(*next, true);
}

void DetailsScreen::openEpisode(const VideoEntry &video, bool autoPlay) {
  if (!meta_) return;
  Trace::log(kTarget, QStringLiteral("open episode %1 autoPlay=%2").arg(video.id, flag(autoPlay)));
  ui::Router *router = ui::Router::instance();
  if (!router) return;
  QString path = ui::episodePath(mediaTypeOf(*meta_), meta_->id, video.id);
  if (autoPlay) path += QStringLiteral("?autoplay=1");
  // Set before the push so that the mark is already there when the route changes, and after the
  // router check so that it is not left behind when nothing opens.
  episodeOpen_ = true;
  router->push(path);
}

void DetailsScreen::selectSeason(qint64 season) {
  if (!meta_) return;
  season_ = season;
  // rangeFor() needs the new season, so season_ is assigned first. The list then opens at the
  // range that suits the new season and not at the old start.
  rangeStart_ = details::rangeFor(*meta_, season_, nextVideo());
  rebuild();
}

namespace {
// The answers of the first sheet in showSeasonActions().
enum class SeasonAction { Watched, Unwatched, Jump };
}  // namespace

// Shows a sheet with the season's actions and, for a jump, a second one with the seasons. The
// metadata is copied up front so that the season list and the marking use the same version, even
// if a load replaces meta_ while a sheet is open.
Future<void> DetailsScreen::showSeasonActions() {
  if (!meta_) co_return;
  const AppLocalizations *t = textsOf(this);
  const AppLocalizations &texts = t ? *t : AppLocalizations::of(this);
  const QPointer<DetailsScreen> self(this);
  const MetaDetail meta = *meta_;
  const QList<qint64> seasons = meta.seasons();
  std::vector<ui::OptionItem<SeasonAction>> items;
  items.push_back({SeasonAction::Watched, texts.markSeasonWatched(), ui::Icon::CheckCircle});
  items.push_back({SeasonAction::Unwatched, texts.markSeasonUnwatched(), ui::Icon::CheckCircleOutline});
  // With a single season there is nowhere to jump to, so the entry needs at least two.
  if (seasons.size() >= 2) items.push_back({SeasonAction::Jump, texts.jumpToSeason(), ui::Icon::FormatListNumbered});
  const std::optional<SeasonAction> choice = co_await ui::showOptions(this, items, texts.seasonActions());
  // Closing the sheet without a choice gives no value and changes nothing.
  if (!self || !choice) co_return;
  if (*choice == SeasonAction::Jump) {
    // The texts are looked up again, as the reference taken before the await may no longer be
    // valid after the sheet has been open.
    const AppLocalizations *now = textsOf(self);
    const AppLocalizations &jumpTexts = now ? *now : AppLocalizations::of(self.data());
    std::vector<ui::OptionItem<qint64>> entries;
    for (qint64 season : seasons) {
      entries.push_back({season, details::seasonLabel(jumpTexts, season), std::nullopt, self->season_ == season});
    }
    const std::optional<qint64> season = co_await ui::showOptions(self.data(), entries, jumpTexts.jumpToSeason());
    if (season && self) self->selectSeason(*season);
    co_return;
  }
  // The season is read now and not when the sheet opened, so the mark goes to the season the page
  // currently shows.
  if (self->season_) co_await self->markSeason(meta, *self->season_, *choice == SeasonAction::Watched);
}

Future<void> DetailsScreen::markSeason(MetaDetail meta, qint64 season, bool watched) {
  const QPointer<DetailsScreen> self(this);
  co_await Services::library().setSeasonWatched(meta, season, watched);
  if (self) co_await self->load();
}

// The video is taken by value because the signal's argument is only a reference, which may be gone
// once the coroutine has been suspended.
Future<void> DetailsScreen::toggleEpisodeWatched(VideoEntry video, bool watched) {
  if (!meta_) co_return;
  const QPointer<DetailsScreen> self(this);
  const MetaDetail meta = *meta_;
  co_await Services::library().setEpisodeWatched(video, meta, watched);
  if (self) co_await self->load();
}

// Flips the film's watched mark: a watched row becomes unwatched and an unwatched one watched.
// Without a row it first reports position 1 of duration 1 and then marks that. The operation and
// all values used after an await are local copies, so the change is completed even if the page
// closes meanwhile; only the reload needs the page.
Future<void> DetailsScreen::markFilmWatched() {
  if (!meta_) co_return;
  const QPointer<DetailsScreen> self(this);
  const auto setWatched = ops_.setWatched;
  const MetaDetail meta = *meta_;
  const QString mediaType = mediaTypeOf(meta);
  const WatchProgress *current = filmRow();
  const std::optional<WatchProgress> row = current ? std::optional<WatchProgress>(*current) : std::nullopt;
  if (!row) {
    // A short finished row first, so the mark has a progress row to sit on.
    // Built outside the awaited call: GCC destroys temporaries of a conditional
    // inside a co_await operand twice.
    const std::optional<QString> name = meta.name ? meta.name : std::optional<QString>(meta.id);
    co_await Services::library().reportProgress(mediaType, meta.id, name, meta.poster, meta.id, 1, 1);
    co_await setWatched(meta.id, true);
  } else {
    co_await setWatched(meta.id, !row->watched);
  }
  (void)Services::library().refresh();
  if (self) (void)self->load();
}

// Marks the whole series unless every released episode is already watched, in which case it clears
// the marks. With 8 of 10 released episodes watched, the press marks the series watched, and a
// second press after the reload takes the marks away. A series with nothing released is left
// alone.
Future<void> DetailsScreen::markSeriesWatched() {
  if (!meta_) co_return;
  const QPointer<DetailsScreen> self(this);
  const MetaDetail meta = *meta_;
  const details::SeriesWatchState state = details::seriesWatchState(meta, progress_);
  if (!state.hasReleased) co_return;
  co_await Services::library().setSeriesWatched(meta, !state.allWatched);
  if (self) co_await self->load();
}

Future<void> DetailsScreen::dismissFromContinueWatching() {
  const std::optional<WatchProgress> row = continueWatchingRow();
  if (!row) co_return;
  const QPointer<DetailsScreen> self(this);
  // The row is dismissed by its video id, which for a series is that of the episode in the list
  // and not that of the title.
  co_await Services::library().dismiss(row->videoId);
  if (self) (void)self->load();
}

Future<void> DetailsScreen::toggleLibrary() {
  if (!meta_) co_return;
  const QPointer<DetailsScreen> self(this);
  const MetaDetail meta = *meta_;
  const std::optional<QString> name = meta.name ? meta.name : std::optional<QString>(meta.id);
  const bool added = co_await Services::library().toggle(meta.id, mediaTypeOf(meta), name, meta.poster);
  if (!self) co_return;
  // The service reports whether the title is in the library after the toggle, and that answer is
  // stored instead of flipping the old flag, which may have been out of date. No progress changes,
  // so a rebuild is enough.
  self->inLibrary_ = added;
  self->rebuild();
}

// Resolves the first trailer and plays it in the player; what the core cannot
// resolve opens in the browser instead.
Future<void> DetailsScreen::playTrailer(MetaDetail meta) {
  if (meta.trailerUrls.isEmpty()) co_return;
  const QPointer<DetailsScreen> self(this);
  const QString address = meta.trailerUrls.front();
  const QString screenType = type_;
  // The busy flag is shown before the wait and cleared on both ways out, success and failure; an
  // exit that left it set would block the trailer button for as long as the page lives.
  trailerBusy_ = true;
  rebuild();
  Trace::log(kTarget, QStringLiteral("trailer resolve %1").arg(address));
  std::exception_ptr failure;
  try {
    const TrailerStream stream = co_await ops_.trailerStream(address);
    // If the page has been closed in the meantime, the trailer is not started over whatever the
    // user is looking at now.
    if (!self) co_return;
    self->trailerBusy_ = false;
    self->rebuild();
    Trace::log(kTarget, QStringLiteral("trailer %1 audio=%2").arg(stream.quality, flag(stream.audioUrl.has_value())));
    const AppLocalizations *t = textsOf(self);
    const QString word = t ? t->trailer() : QStringLiteral("Trailer");
    // Not awaited: nothing here reacts when the trailer ends.
    if (ui::Router *router = ui::Router::instance()) {
      router->push(QStringLiteral("/player"), details::trailerPlayArgument(meta, screenType, stream, word));
    }
    co_return;
  } catch (...) {
    // Only the exception is kept here; the fallback below runs after the handler has ended.
    failure = std::current_exception();
  }
  Trace::warn(kTarget, QStringLiteral("trailer fallback to external: %1").arg(tavro::errorText(failure)));
  if (!self) co_return;
  self->trailerBusy_ = false;
  self->rebuild();
  // Only web addresses leave the client; anything else stays a log line.
  if (details::isOpenableLink(address)) (void)ui::openExternalLink(self, address);
}

// Leads to the catalogue only when the address can be read as a discover link; any other address
// gives no arguments and the press has no effect. The arguments travel as a std::any holding a
// ui::CatalogArgs.
void DetailsScreen::openCatalog(const QString &address, const QString &genre) {
  const std::optional<ui::CatalogArgs> args = ui::CatalogArgs::fromDiscoverLink(address, genre);
  ui::Router *router = ui::Router::instance();
  if (args && router) router->push(QStringLiteral("/catalog"), std::any(*args));
}

void DetailsScreen::searchPerson(const QString &name) {
  // The search is started before the route changes, so it is already under way when the search
  // page opens.
  Services::search().run(name);
  if (ui::Router *router = ui::Router::instance()) router->go(QStringLiteral("/search"));
}

// A page opened directly has nothing beneath it to pop to, so the button leads to the start page
// instead.
void DetailsScreen::back() {
  ui::Router *router = ui::Router::instance();
  if (!router) return;
  if (router->canPop()) {
    router->pop();
  } else {
    router->go(QStringLiteral("/"));
  }
}

void DetailsScreen::retry() {
  // Must come before rebuild(), which would otherwise stay on the error view; load() does not
  // clear the error itself. The page then shows the loading view, or its earlier content if it had
  // any.
  error_ = nullptr;
  rebuild();
  (void)load();
}

void DetailsScreen::changeEvent(QEvent *event) {
  // All translated texts on the page are set through rebuild(), so running it again is enough to
  // switch the language without loading anything.
  if (event->type() == QEvent::LanguageChange) rebuild();
  QWidget::changeEvent(event);
}

void DetailsScreen::showEvent(QShowEvent *event) {
  // Texts need the window's localization scope, which a new page only has once shown.
  rebuild();
  QWidget::showEvent(event);
}

}  // namespace tavro
