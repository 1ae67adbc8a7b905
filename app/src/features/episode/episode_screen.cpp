/*
 * Runs the episode page: it fetches metadata and progress, keeps them as the page's state, and
 * pushes that state into the header and the sources panel. Loads, busy reports, language changes
 * and showing the page all end in rebuild(), which picks the error, loading or content view and
 * refreshes the widgets from the fields. Header presses come back as callbacks that play, change
 * the library or navigate, and library changes are followed by another load(). The asynchronous
 * steps hold the page through a QPointer and test it before touching members, since the page can
 * be destroyed while they wait.
 */
#include "features/episode/episode_screen.h"

#include "app_localizations.h"
#include "bridge/core_lib.h"
#include "features/details/details_header.h"
#include "features/details/page_states.h"
#include "features/episode/episode_hero.h"
#include "features/episode/episode_logic.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/library_service.h"
#include "services/services.h"
#include "trace/trace.h"
#include "ui/focus/focus_scope.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_text.h"
#include "ui/router/location.h"
#include "ui/scroll/scroll_view.h"
#include "ui/scroll/smooth_wheel.h"
#include "ui/theme/icons.h"
#include "ui/theme/palette.h"
#include "ui/theme/space.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/skeleton.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavro {
namespace {

using ui::TextRole;

const QString kTarget = QStringLiteral("episode");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Null while the widget has no LocalizationScope to find, as on a page that isn't shown yet;
// callers must handle that.
const AppLocalizations *textsOf(const QWidget *widget) {
  const LocalizationScope *scope = LocalizationScope::find(widget);
  return scope ? &scope->localizations() : nullptr;
}

// A thumbnail block beside three text bars, 150 from the top.
class LoadingView : public QWidget {
 public:
  explicit LoadingView(QWidget *parent = nullptr) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setSpacing(30);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    row->addWidget(new ui::SkeletonBox(300, 169, 10, this), 0, Qt::AlignBottom);
    auto *column = new QVBoxLayout();
    column->setSpacing(14);
    column->addWidget(new ui::SkeletonBox(180, 16, 6, this));
    column->addWidget(new ui::SkeletonBox(380, 36, 10, this));
    column->addWidget(new ui::SkeletonBox(240, 16, 6, this));
    row->addLayout(column);
    row->addStretch(1);
  }

 protected:
  void resizeEvent(QResizeEvent *) override {
    // The side margins depend on the page measure for this widget, so they are set again on each
    // resize.
    const int margin = int(ui::PvSpace::pageOf(this));
    layout()->setContentsMargins(margin, 150, margin, 0);
  }
};

}  // namespace

// Leaves `sources` unset, which makes updatePanel() use the panel constructor without operations.
EpisodeOps EpisodeOps::core() {
  EpisodeOps ops;
  ops.getMeta = [](const QString &type, const QString &id, bool full) { return TavroCore::getMeta(type, id, full); };
  ops.metaProgress = [](const QString &metaId) { return TavroCore::metaProgress(metaId); };
  ops.artwork = details::EpisodeArtworkOps::core();
  return ops;
}

EpisodeScreen::EpisodeScreen(QString type, QString id, QString vid, bool autoplay, QWidget *parent)
    : EpisodeScreen(std::move(type), std::move(id), std::move(vid), autoplay, EpisodeOps::core(), parent) {}

EpisodeScreen::EpisodeScreen(QString type, QString id, QString vid, bool autoplay, EpisodeOps ops, QWidget *parent)
    : QWidget(parent),
      ops_(std::move(ops)),
      type_(std::move(type)),
      id_(std::move(id)),
      vid_(std::move(vid)),
      autoplay_(autoplay),
      // With autoplay the panel is about to prepare playback from the first frame.
      panelBusy_(autoplay) {
  setObjectName(QStringLiteral("episodeScreen"));
  states_ = new details::PageStates(
      new LoadingView(), new details::PageErrorView(ui::Icon::Close, QStringLiteral("close"), [this] { back(); }),
      false);
  scroll_ = states_->scroll();
  auto *column = new QWidget();
  auto *columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  episode::HeroActions actions;
  actions.back = [this] { back(); };
  actions.series = [this] { openSeries(); };
  actions.play = [this] { play(false); };
  actions.watched = [this] { (void)toggleWatched(); };
  actions.startOver = [this] { play(true); };
  actions.dismiss = [this] { (void)dismiss(); };
  actions.previous = [this] {
    if (meta_) {
      if (const auto target = episode::previousOf(*meta_, vid_)) go(*target);
    }
  };
  actions.next = [this] {
    if (meta_) {
      if (const auto target = episode::nextOf(*meta_, vid_)) go(*target);
    }
  };
  hero_ = new episode::EpisodeHero(std::move(actions), ops_.artwork, column);
  columnLayout->addWidget(hero_);
  // Starts with only its heading. The panel joins this layout in updatePanel(), once there is an
  // episode to request.
  sourcesSection_ = new QWidget(column);
  sourcesSection_->setObjectName(QStringLiteral("sources"));
  auto *sources = new QVBoxLayout(sourcesSection_);
  sources->setContentsMargins(0, 30, 0, 46);
  sources->setSpacing(12);
  sourcesHeading_ = new ui::StyledLabel(QString(), TextRole::HeadlineMedium, 1, sourcesSection_);
  sourcesHeading_->setObjectName(QStringLiteral("sources-heading"));
  sources->addWidget(sourcesHeading_);
  columnLayout->addWidget(sourcesSection_);
  columnLayout->addStretch(1);
  scroll_->setContent(column);

  guard_ = new ui::TvPageFocusGuard(QStringLiteral("episode"), states_, this);
  // Play is where the page starts; until it shows the page holds focus itself.
  ui::setFocusEntry(this, [this]() -> QWidget * { return showsContent() ? hero_->playButton() : nullptr; });
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(guard_);

  Trace::log(kTarget, QStringLiteral("open %1 autoPlay=%2").arg(vid_, flag(autoplay_)));
  (void)load();
}

EpisodeScreen::~EpisodeScreen() = default;

QWidget *EpisodeScreen::fromRoute(const ui::RouteArgs &args) {
  // The three ids come from the path's parameters, but autoplay is read from the location itself.
  return new EpisodeScreen(args.param(QStringLiteral("type")), args.param(QStringLiteral("id")),
                           args.param(QStringLiteral("vid")), ui::autoplayValue(args.location));
}

std::optional<QString> EpisodeScreen::errorText() const {
  if (!error_ && !missing_) return std::nullopt;
  const AppLocalizations &t = AppLocalizations::of(this);
  // A caught exception takes precedence over the plain text for a video that wasn't found.
  if (error_) return friendlyErrorL(t, error_);
  return t.couldNotLoadDetails();
}

bool EpisodeScreen::showsContent() const { return states_->showsContent(); }
bool EpisodeScreen::showsError() const { return states_->showsError(); }

QWidget *EpisodeScreen::errorView() const { return states_->errorView(); }

SourcesPanel *EpisodeScreen::sourcesPanel() const { return panel_; }

// The pointer belongs to progress_, which each successful load() replaces, so use it at once or
// copy the row; don't keep it across a co_await.
const WatchProgress *EpisodeScreen::row() const { return video_ ? progress_.find(video_->id) : nullptr; }

bool EpisodeScreen::inContinueWatching(const QString &videoId) const {
  // Matches the episode itself, so another episode of the same series in the list doesn't count.
  for (const WatchProgress &row : Services::library().continueWatching()) {
    if (row.videoId == videoId) return true;
  }
  return false;
}

// Loads the fast form and the rows; a video only the full form lists waits
// for it. Overlapping loads each apply when they finish; nothing here touches
// the page after it went.
Future<void> EpisodeScreen::load() {
  const QPointer<EpisodeScreen> self(this);
  // Copied into the coroutine because the page and its fields may be gone when it resumes.
  const QString type = type_;
  const QString id = id_;
  const QString vid = vid_;
  try {
    const EpisodeOps ops = ops_;
    // The metadata and the rows are both requested before either is awaited, so neither request
    // waits for the other to finish.
    Future<MetaDetail> fast = ops.getMeta(type, id, false);
    Future<QList<WatchProgress>> rowsFuture = ops.metaProgress(id);
    // If the fast form throws, this future is never awaited, so it is marked as observed
    // beforehand.
    rowsFuture.state()->markObserved();
    // Runs beside the load and rebuilds when done, because inContinueWatching() reads the
    // library's list. Its failure is ignored and doesn't put the page into the error state.
    Services::library().refreshState().then(
        [self] {
          if (self) self->rebuild();
        },
        [](std::exception_ptr) {});

    MetaDetail meta = co_await fast;
    // Requested even when the fast form already has the video, because the richer metadata
    // replaces it later. Marked as observed since the steps below can leave before anything waits
    // for it.
    Future<MetaDetail> full = ops.getMeta(type, id, true);
    full.state()->markObserved();
    std::optional<VideoEntry> video = meta.videoById(vid);
    const bool awaitedFull = !video.has_value();
    if (awaitedFull) {
      meta = co_await full;
      video = meta.videoById(vid);
    }
    // A failure here goes to the catch below too, so the page needs both metadata and rows to show
    // its content.
    const QList<WatchProgress> rows = co_await rowsFuture;
    // Up to this point only locals were used; from here on members are touched, so the page must
    // still exist.
    if (!self) co_return;
    if (!video) {
      Trace::warn(kTarget, QStringLiteral("%1 not in %2 meta").arg(vid, id));
      self->missing_ = true;
      self->rebuild();
      co_return;
    }
    self->meta_ = meta;
    self->video_ = video;
    self->progress_ = details::ProgressMap(rows);
    self->rebuild();
    // Must follow rebuild(): relandFocus() gives up unless the content view is showing.
    self->relandFocus(QStringLiteral("load"));
    // `meta` already is the full form here, so there is nothing left to enrich.
    if (awaitedFull) co_return;
    full.then(
        [self, vid](const MetaDetail &enriched) {
          if (!self) return;
          const std::optional<VideoEntry> found = enriched.videoById(vid);
          // Without the video the fast form stays.
          if (!found) return;
          Trace::log(kTarget, QStringLiteral("enriched %1").arg(vid));
          self->meta_ = enriched;
          self->video_ = found;
          self->rebuild();
          self->relandFocus(QStringLiteral("enrich"));
        },
        [](std::exception_ptr error) {
          Trace::warn(kTarget, QStringLiteral("enrich failed: %1").arg(tavro::errorText(error)));
        });
  } catch (...) {
    // Failures of the awaited requests end here as page state, which is why callers can drop the
    // returned future.
    const std::exception_ptr error = std::current_exception();
    Trace::warn(kTarget, QStringLiteral("load failed: %1").arg(tavro::errorText(error)));
    if (self) {
      self->error_ = error;
      self->rebuild();
    }
  }
}

// Can be called at any time and as often as needed, because it derives the whole view from the
// fields. An error or a missing video comes first, then loading until both meta_ and video_ are
// set, then content.
void EpisodeScreen::rebuild() {
  const AppLocalizations *t = textsOf(this);
  if (error_ || missing_) {
    const AppLocalizations &texts = t ? *t : AppLocalizations::of(this);
    states_->errorView()->set(texts.couldNotLoadDetails(), *errorText(), texts.close());
    states_->showError();
    return;
  }
  if (!meta_ || !video_) {
    states_->showLoading();
    return;
  }
  states_->showContent();
  // The content view is chosen even without texts, but filling it waits: showEvent() calls
  // rebuild() again once the localization scope can be found.
  if (!t) return;
  episode::HeroState state;
  state.type = type_;
  state.id = id_;
  state.meta = *meta_;
  state.video = *video_;
  if (const WatchProgress *current = row()) state.row = *current;
  state.released = video_->isReleased();
  state.panelBusy = panelBusy_;
  state.inContinueWatching = inContinueWatching(video_->id);
  state.hasPrevious = episode::previousOf(*meta_, vid_).has_value();
  state.hasNext = episode::nextOf(*meta_, vid_).has_value();
  hero_->apply(state, *t);
  sourcesHeading_->setText(t->sources());
  // Runs before updatePanel(), so on the first pass it reaches only the heading; updatePanel()
  // repeats it for the panel it creates.
  applyMargins();
  updatePanel();
}

// Play takes focus once the content shows, unless the user already is
// somewhere on the page.
void EpisodeScreen::relandFocus(const QString &reason) {
  guard_->relandIfLost(reason);
  if (!showsContent() || !ui::isOnCurrentRoute(this) || !isVisible()) return;
  QWidget *focused = QApplication::focusWidget();
  // Focus counts as lost when it is nowhere, on a hidden widget, on a bare focus scope, in another
  // window, or on a container around this page. Focus on an ordinary visible control in this
  // window is left alone.
  const bool lost = !focused || !focused->isVisible() || ui::isFocusScope(focused) || focused->window() != window() ||
                    focused->isAncestorOf(this);
  if (lost && ui::canTakeFocus(hero_->playButton())) hero_->playButton()->setFocus(Qt::OtherFocusReason);
}

void EpisodeScreen::applyMargins() {
  const int margin = int(ui::PvSpace::pageOf(this));
  sourcesHeading_->setContentsMargins(margin, 0, margin, 0);
  // The panel gets 12 less than the heading on each side, never below zero: a page margin of 40
  // gives 28, and one of 8 gives 0.
  if (panel_) panel_->setContentsMargins(qMax(margin - 12, 0), 0, qMax(margin - 12, 0), 0);
}

void EpisodeScreen::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyMargins();
}

// One panel for the page's life, told every rebuilt request.
void EpisodeScreen::updatePanel() {
  PlayRequest request = episode::episodeRequest(*meta_, *video_, type_, progress_);
  // The existing panel is kept and only given the new request. Autoplay is an option set at
  // creation, so later rebuilds don't pass it again.
  if (panel_) {
    panel_->setRequest(std::move(request));
    return;
  }
  const QPointer<EpisodeScreen> self(this);
  SourcesPanel::Options options;
  options.inSheet = false;
  options.autoPlay = autoplay_;
  // Both callbacks go through the QPointer, so a call that arrives after the page is gone does
  // nothing.
  options.onPlaybackReturn = [self] {
    if (self) self->onPlaybackReturn();
  };
  options.onBusyChanged = [self](bool busy) {
    if (self) self->setPanelBusy(busy);
  };
  panel_ = ops_.sources ? new SourcesPanel(std::move(request), std::move(options), *ops_.sources, sourcesSection_)
                        : new SourcesPanel(std::move(request), std::move(options), sourcesSection_);
  panel_->setObjectName(QStringLiteral("sources-panel"));
  sourcesSection_->layout()->addWidget(panel_);
  applyMargins();
}

void EpisodeScreen::setPanelBusy(bool busy) {
  // Stops repeated reports from rebuilding. It also ends the loop that would arise if the panel
  // reported an unchanged state from within setRequest(), which rebuild() itself calls.
  if (panelBusy_ == busy) return;
  panelBusy_ = busy;
  rebuild();
}

// Playback can have moved the position or the watched mark, so the page's rows are loaded again
// and the library is refreshed as well.
void EpisodeScreen::onPlaybackReturn() {
  Trace::log(kTarget, QStringLiteral("playback returned"));
  (void)load();
  (void)Services::library().refresh();
}

void EpisodeScreen::play(bool fromStart) {
  Trace::log(kTarget, QStringLiteral("play: panel=%1 done=%2")
                          .arg(flag(panel_), panel_ ? flag(panel_->resolutionDone()) : QStringLiteral("null")));
  // False from playBest() means it started nothing, and then the page scrolls to its end, where
  // the sources section lies under the header. A missing panel takes the same path.
  if (panel_ && panel_->playBest(fromStart)) return;
  // Nothing to play at once: the sources list comes into view.
  if (scroll_->content()) {
    scroll_->animateTo(scroll_->maxExtent(), kScrollToSourcesMs, QEasingCurve(QEasingCurve::OutCubic));
  }
}

Future<void> EpisodeScreen::toggleWatched() {
  if (!meta_ || !video_) co_return;
  const QPointer<EpisodeScreen> self(this);
  // Copies, because an overlapping load() may replace the fields while the library call is
  // pending.
  const MetaDetail meta = *meta_;
  const VideoEntry video = *video_;
  const WatchProgress *current = row();
  // An episode without a row counts as unwatched, so the first toggle marks it watched.
  const bool watched = current && current->watched;
  co_await Services::library().setEpisodeWatched(video, meta, !watched);
  // Loads only after the library call has finished, so that the rows are requested after the
  // change and not alongside it.
  if (self) co_await self->load();
}

Future<void> EpisodeScreen::dismiss() {
  if (!video_) co_return;
  const QPointer<EpisodeScreen> self(this);
  // Taken before the wait; video_ must not be read afterwards without checking the page.
  const QString videoId = video_->id;
  co_await Services::library().dismiss(videoId);
  if (self) (void)self->load();
}

// Another episode is another page, in this one's place.
void EpisodeScreen::go(const VideoEntry &target) {
  Trace::log(kTarget, QStringLiteral("jump %1 -> %2").arg(vid_, target.id));
  // Replacing the route keeps the history flat: after stepping through several episodes, Back
  // leaves the episode pages instead of walking through each one.
  if (ui::Router *router = ui::Router::instance()) router->pushReplacement(ui::episodePath(type_, id_, target.id));
}

void EpisodeScreen::openSeries() {
  ui::Router *router = ui::Router::instance();
  if (!router || !video_) return;
  QString path = ui::detailsPath(type_, id_);
  // An episode of season 2 opens the series with "?season=2"; without a season the path stays
  // plain.
  if (video_->season) path += QStringLiteral("?season=%1").arg(*video_->season);
  router->push(path);
}

void EpisodeScreen::back() {
  ui::Router *router = ui::Router::instance();
  if (!router) return;
  // With nothing to pop, as when this page is the first route, Back leads to the series page
  // instead.
  if (router->canPop()) {
    router->pop();
  } else {
    router->go(ui::detailsPath(type_, id_));
  }
}

void EpisodeScreen::changeEvent(QEvent *event) {
  // The header and the heading hold text that was already translated, so they must be given it
  // again.
  if (event->type() == QEvent::LanguageChange) rebuild();
  QWidget::changeEvent(event);
}

void EpisodeScreen::showEvent(QShowEvent *event) {
  // Texts need the window's localization scope, which a new page only has once shown.
  rebuild();
  QWidget::showEvent(event);
}

}  // namespace tavro
