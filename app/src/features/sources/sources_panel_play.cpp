// The sources panel's playing half: the best or the remembered stream, direct
// links and torrents handed to the player route, and the row actions download
// and play on another device.
#include "async/guard.h"
#include "playback/playback_lifecycle.h"
#include "playback/playback_source_lease.h"
#include "features/play_on/play_on_dialog.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "model/errors.h"
#include "trace/trace.h"
#include "ui/focus/focus_scope.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/messenger.h"
#include "ui/router/router.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

namespace tavro {

namespace {

const QString kPlayTag = QStringLiteral("sources");

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A present but empty hash does not count as a torrent. playRow starts nothing for an entry that
// is neither http nor a torrent by this test.
bool isTorrent(const StreamEntry &entry) { return entry.infoHash && !entry.infoHash->isEmpty(); }

// Pushes the player route and completes when that page is gone again.
Future<void> pushPlayerRoute(ui::Router *router, const PlayArgs &args) {
  // Reported through the future instead of thrown, so the error surfaces at the co_await in
  // pushPlayer and takes the same path as any other failed push.
  if (!router) return Future<void>::failed(std::make_exception_ptr(std::runtime_error("No router")));
  router->push(QStringLiteral("/player"), std::any(args));
  // Read right after the push: the page on top now is taken to be the player, and its destruction
  // is the signal that the user has returned.
  QWidget *page = router->currentPage();
  Completer<void> returned;
  // Without a page no destroyed signal would ever come, so the future completes at once and the
  // caller is not left waiting.
  if (!page) {
    returned.complete();
  } else {
    // The lambda holds its own copy of the completer because this function has long returned when
    // the page is destroyed.
    QObject::connect(page, &QObject::destroyed, [returned]() mutable {
      if (!returned.isCompleted()) returned.complete();
    });
  }
  return returned.future();
}

// Ends a begun playback exactly once: by hand, or when the coroutine's frame goes.
class PlaybackEnd {
 public:
  PlaybackEnd(QPointer<SourcesPanel> panel, std::function<void(SourcesPanel *)> end)
      : panel_(std::move(panel)), end_(std::move(end)) {}
  // Not copyable: two guards over one playback would end it twice, and the second end could hit a
  // playback begun in between.
  PlaybackEnd(const PlaybackEnd &) = delete;
  PlaybackEnd &operator=(const PlaybackEnd &) = delete;
  ~PlaybackEnd() { end(); }
  void end() {
    if (!end_) return;
    // The callback is taken out before it runs, so a manual end() followed by the destructor, or a
    // nested call, finds end_ empty and does nothing.
    auto end = std::move(end_);
    end_ = nullptr;
    // The pointer is null when the panel was destroyed during the playback, so the callbacks test
    // it before use.
    end(panel_.data());
  }

 private:
  QPointer<SourcesPanel> panel_;
  std::function<void(SourcesPanel *)> end_;
};

// Releases a prepared lease; a failure is only logged.
Future<void> releasePrepared(std::shared_ptr<PlaybackSourceLease> lease) {
  // A source prepared without a lease has nothing to give back.
  if (!lease) co_return;
  try {
    co_await lease->release();
  } catch (...) {
    // Swallowing the error here lets the callers go on to ending.end(), which makes the panel free
    // for the next playback.
    Trace::warn(kPlayTag, QStringLiteral("prepared source cleanup failed: ") + errorText(std::current_exception()));
  }
}

// One torrent attempt: the resolving dialog and whether it is ready or cancelled.
struct TorrentAttempt {
  bool ready = false;
  bool cancelled = false;
  std::shared_ptr<ui::DialogHandle<bool>> dialog;

  // A close by the panel itself never counts as a cancel.
  void closeDialog() {
    // Set before the close on purpose: closing completes the dialog's future, whose handler runs
    // cancel, and cancel returns early once ready is true.
    ready = true;
    if (dialog) dialog->close();
  }
};

// Wall-clock milliseconds, used here for log lines alone; no decision depends on them.
qint64 msSince(qint64 start) { return QDateTime::currentMSecsSinceEpoch() - start; }

}  // namespace

// A QPointer clears only when the QObject itself is destroyed, so the flag covers a panel that is
// already shutting down. The coroutines ask again after a wait, since either can change while they
// are suspended.
bool SourcesPanel::mounted(const QPointer<SourcesPanel> &panel) { return panel && !panel->disposing_; }

// The position that playback would resume from. A value sends tryRequestedPlayback looking for the
// remembered source; none sends it to the best stream. With resumeAt 754.5 the result is 754.5,
// but none after playBest(true), and a resumeAt of 0 also gives none.
std::optional<double> SourcesPanel::resumeAtInUse() const {
  if (fromStart_) return std::nullopt;
  // A position of 0 or below is no position.
  if (request_.resumeAt && *request_.resumeAt > 0) return request_.resumeAt;
  return std::nullopt;
}

// Tells the page about the busy state, but only when it differs from the last report. Until a
// forced call has filled lastBusy_, ordinary calls are dropped.
void SourcesPanel::reportBusy(bool force) {
  // The first report comes after the first frame; changes count from there.
  if (!force && !lastBusy_) return;
  const bool now = busy();
  if (!force && lastBusy_ == now) return;
  // Stored before the callback runs, so a nested call from the page compares against the new value
  // and does not report it twice.
  lastBusy_ = now;
  if (options_.onBusyChanged) options_.onBusyChanged(now);
}

void SourcesPanel::setAwaitingChoice(bool awaiting) {
  if (awaitingChoice_ == awaiting) return;
  awaitingChoice_ = awaiting;
  refresh();
}

// Records the request and tries to serve it at once. While a playback is being prepared the press
// counts as served and changes nothing, not even fromStart_.
bool SourcesPanel::playBest(bool fromStart) {
  if (preparing_) return true;
  // Kept as a member because playArgsFor reads it again after preparation, when it fills in the
  // player's start position.
  fromStart_ = fromStart;
  setAwaitingChoice(false);
  requested_ = true;
  const bool served = tryRequestedPlayback();
  // Without autoplay a press that cannot be served now is forgotten.
  if (!served && !options_.autoPlay) requested_ = false;
  reportBusy();
  return served;
}

// New streams or a finished gathering can make a waiting request servable, so it is tried again
// here; without a request this only refreshes the busy report.
void SourcesPanel::afterArrival() {
  tryRequestedPlayback();
  reportBusy();
}

// Reads the source last played for this video and then retries a request that was waiting for it.
// pushPlayer runs it again after the player has closed.
Future<void> SourcesPanel::loadRememberedSource() {
  const Guard alive = guardOf(this);
  // Copied before the wait, because setRequest may replace the request while the read is pending;
  // the key and the log line then name the same video.
  const QString videoId = request_.videoId;
  std::optional<PlaybackSource> source;
  try {
    if (ops_.settingsGet) {
      const std::optional<QString> text = co_await alive(ops_.settingsGet(PlaybackSource::settingsKey(videoId)));
      source = PlaybackSource::decode(text);
    }
  } catch (...) {
    // A failed read counts as no remembered source.
    source.reset();
  }
  if (disposing_) co_return;
  remembered_ = source;
  // Means that the read is over, not that something was found. It is set after a failed or empty
  // read too, so a resume decision can tell "none" from "not known yet".
  rememberedLoaded_ = true;
  Trace::log(kPlayTag, QStringLiteral("last source %1 for %2").arg(source ? "loaded" : "not found", videoId));
  tryRequestedPlayback();
  reportBusy();
}

// Serves a waiting request if it can. True means started, in preparation, or still waiting for the
// resume decision; false means no request, nothing eligible yet, or a choice left to the user.
// Calling it repeatedly is harmless because started_ and preparing_ stop a second start.
bool SourcesPanel::tryRequestedPlayback() {
  if (preparing_) return true;
  if (!requested_ || started_) return started_;
  if (resumeAtInUse()) {
    const SourcesGathering &g = *gathering_;
    const ResumeSourceSelection selection =
        selectResumeSource(g.providersDone(), g.streamGroups(), [&g](const StreamEntry &e) { return !g.isDead(e); },
                           remembered_, rememberedLoaded_, g.resolutionDone());
    // The request stays set, so the next arrival or the end of the remembered-source read comes
    // back here.
    if (selection.status == ResumeSourceStatus::waiting) return true;
    if (const auto &d = selection.decision) {
      Trace::log(kPlayTag, QStringLiteral("resume decision reason=%1 matching=%2 bestDistinct=%3 duplicateRows=%4 "
                                          "unavailable=%5")
                               .arg(d->reason)
                               .arg(d->matchingEntries)
                               .arg(d->distinctBestCandidates)
                               .arg(d->duplicateEntries)
                               .arg(d->unavailableMatches));
    }
    if (selection.status == ResumeSourceStatus::matched && selection.candidate) {
      startCandidate(selection.candidate->group, selection.candidate->entry, QStringLiteral("resume last"));
      return true;
    }
    // Never the best stream instead: the user picks a row or plays from the start.
    requested_ = false;
    setAwaitingChoice(true);
    reportBusy();
    QPointer<SourcesPanel> self(this);
    // Deferred to the next turn of the event loop, and the row is looked up only then, so the
    // focus goes to a row of the list as it stands after the refresh.
    QTimer::singleShot(0, this, [self] {
      if (!mounted(self)) return;
      if (QWidget *row = self->firstRow(); row && ui::canTakeFocus(row)) row->setFocus(Qt::OtherFocusReason);
    });
    Trace::log(
        kPlayTag,
        QStringLiteral("saved source missing or ambiguous for %1; awaiting source choice").arg(request_.videoId));
    return false;
  }
  const auto best = gathering_->bestCandidate();
  if (!best) {
    // While add-ons are still answering, the request stays for a later arrival. Once the gathering
    // is done no candidate can come any more, so it is dropped and the busy state can fall.
    if (gathering_->resolutionDone()) {
      requested_ = false;
      reportBusy();
    }
    return false;
  }
  // A reference into the gathering is enough here: playDirect and playTorrent take their group and
  // entry by value, so the coroutines keep their own copies when the list changes.
  const GatheredGroup &group = gathering_->groups()[best->group];
  startCandidate(group.group, group.group.streams[best->row], QStringLiteral("play best"));
  return true;
}

void SourcesPanel::startCandidate(const StreamGroup &group, const StreamEntry &entry, const QString &mode) {
  // Set before the coroutine is launched, so a further arrival cannot start a second candidate.
  // endPlayback clears it again.
  started_ = true;
  requested_ = false;
  const auto ref = gathering_->find(group.key(), entry);
  // The gathered facts are preferred; an entry that is no longer in the list is parsed afresh.
  const ReleaseInfo facts = ref ? gathering_->factsAt(*ref) : ReleaseInfo::parse(entry);
  Trace::log(kPlayTag, QStringLiteral("%1 -> %2: %3 cached=%4 p2p=%5 res=%6")
                           .arg(mode, group.addonName, quoted(facts.title), boolText(facts.cached), boolText(facts.p2p),
                                facts.resolution.value_or(QStringLiteral("null"))));
  if (SourcesGathering::isHttp(entry)) {
    // Nobody waits for the result. playDirect logs and shows its own failures, and the empty
    // handlers absorb whatever still escapes.
    playDirect(this, group, entry).then({}, [](std::exception_ptr) {});
  } else {
    playTorrent(this, group, entry).then({}, [](std::exception_ptr) {});
  }
}

// Claims the panel for one playback. After a false result the caller must leave without calling
// endPlayback, which would end somebody else's playback; the callers therefore create their
// PlaybackEnd only after a true one.
bool SourcesPanel::beginPlayback() {
  if (disposing_ || preparing_) return false;
  preparing_ = true;
  // Makes busy() true for the preparation: preparing_ is set and no player is shown. pushPlayer
  // sets the flag, which turns busy() false while preparing_ still blocks another start.
  playerShown_ = false;
  requested_ = false;
  started_ = true;
  setAwaitingChoice(false);
  reportBusy();
  return true;
}

void SourcesPanel::endPlayback() {
  // Dropped even during disposal, since the hook belongs to the attempt that has just ended.
  cancelHook_ = nullptr;
  if (disposing_) return;
  preparing_ = false;
  started_ = false;
  reportBusy();
}

PlayArgs SourcesPanel::playArgsFor(const StreamGroup &group, const StreamEntry &entry,
                                   const PreparedPlaybackSource &prepared) const {
  // Read after the preparation has finished, so a request that the page replaced in the meantime
  // is the one the player gets.
  const PlayRequest &r = request_;
  PlayArgs args;
  // Address, file name and headers come from the prepared source, not from the stream entry,
  // because preparation may have turned a torrent into something playable.
  args.url = prepared.url;
  args.title = r.title;
  args.streamName = entry.primaryLabel();
  args.videoId = r.videoId;
  args.metaId = r.metaId;
  args.metaName = r.metaName;
  args.mediaType = r.mediaType;
  args.poster = r.poster;
  args.season = r.season;
  args.episode = r.episode;
  args.resumeAt = resumeAtInUse();
  args.filename = prepared.fileName;
  args.httpHeaders = prepared.headers;
  args.bingeGroup = entry.bingeGroup();
  args.transportUrl = group.transportUrl;
  args.source = PlaybackSource::fromStream(group, entry);
  args.entry = entry;
  args.addonName = group.addonName;
  args.files = prepared.files;
  args.fileIdx = prepared.fileIdx;
  args.nextVideoId = r.nextVideoId;
  args.nextSeason = r.nextSeason;
  args.nextEpisode = r.nextEpisode;
  args.nextTitle = r.nextTitle;
  // The session id and the lease travel together; without a lease the id stays unset.
  if (prepared.lease) args.torrentSessionId = prepared.lease->id();
  args.lease = prepared.lease;
  args.isTrailer = false;
  return args;
}

// Shows the player and waits until it is gone, then rereads the remembered source, notifies the
// page and releases the lease. The panel must be mounted on entry, as it is used before the first
// wait; both callers check this.
Future<void> SourcesPanel::pushPlayer(QPointer<SourcesPanel> panel, PlayArgs args) {
  Trace::log(kPlayTag, QStringLiteral("push /player (mounted=%1)").arg(boolText(mounted(panel))));
  ui::Router *router = ui::Router::instance();
  // A copy in the coroutine's frame, so the function object survives even if the page's callback
  // destroys this panel while it runs.
  std::function<void()> onReturn = panel->options_.onPlaybackReturn;
  panel->playerShown_ = true;
  panel->reportBusy();
  // Carries the error out of the handler, because C++ does not allow co_await inside a catch block
  // and the lease has to be released before the rethrow.
  std::exception_ptr failure;
  try {
    co_await pushPlayerRoute(router, args);
    Trace::log(kPlayTag, QStringLiteral("returned from /player (mounted=%1)").arg(boolText(mounted(panel))));
    if (mounted(panel)) {
      // The player stored the source it played: read it before the page reloads.
      panel->rememberedLoaded_ = false;
      try {
        co_await panel->loadRememberedSource();
      } catch (const OwnerGone &) {
      }
      if (mounted(panel) && onReturn) onReturn();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Also when the push failed; a failure of this release reaches the caller,
  // whose clean-up tries once more.
  if (args.lease) co_await args.lease->release();
  if (failure) std::rethrow_exception(failure);
}

Future<void> SourcesPanel::playDirect(QPointer<SourcesPanel> panel, StreamGroup group, StreamEntry entry) {
  if (!mounted(panel) || !panel->beginPlayback()) co_return;
  // From here on every exit ends the playback, including an exception that leaves the coroutine.
  PlaybackEnd ending(panel, [](SourcesPanel *p) {
    if (p) p->endPlayback();
  });
  const ReleaseInfo facts = [&] {
    const auto ref = panel->gathering_->find(group.key(), entry);
    return ref ? panel->gathering_->factsAt(*ref) : ReleaseInfo::parse(entry);
  }();
  const QUrl address(entry.url.value_or(QString()));
  // Only the host goes into the log, with "?" for an address that is invalid or has none.
  const QString host = address.isValid() && !address.host().isEmpty() ? address.host() : QStringLiteral("?");
  Trace::log(kPlayTag, QStringLiteral("play http %1 %2 host=%3").arg(group.addonName, quoted(facts.title), host));
  // Taken from the panel before the wait, as the panel may be gone when the preparation finishes.
  const auto prepare = panel->ops_.prepare;
  const QString title = panel->request_.title;
  std::shared_ptr<PlaybackSourceLease> lease;
  std::exception_ptr failure;
  try {
    const PreparedPlaybackSource prepared = co_await prepare(entry, title, nullptr);
    // Kept outside the try block so that the lease is released below even when the panel has
    // vanished or the push fails.
    lease = prepared.lease;
    if (mounted(panel)) co_await pushPlayer(panel, panel->playArgsFor(group, entry, prepared));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Trace::warn(kPlayTag, QStringLiteral("source playback handoff failed: ") + errorText(failure));
    if (mounted(panel)) ui::showSnack(friendlyError(panel, failure));
  }
  // Released before the playback is ended: preparing_ stays set until then, so no new playback
  // begins while this source is still being given back.
  co_await releasePrepared(lease);
  ending.end();
}

// Like playDirect, but with a dialog that can be cancelled during the preparation. Ready and
// cancelled exclude each other in practice: whichever comes first decides whether the player is
// pushed, and the clean-up at the end runs either way.
Future<void> SourcesPanel::playTorrent(QPointer<SourcesPanel> panel, StreamGroup group, StreamEntry entry) {
  if (!mounted(panel) || !panel->beginPlayback()) co_return;
  PlaybackEnd ending(panel, [](SourcesPanel *p) {
    if (p) p->endPlayback();
  });
  const std::shared_ptr<PlaybackLifecycle> lifecycle = PlaybackLifecycle::create();
  // Handed to prepare below; closing the lifecycle is how a cancel reaches the preparation under
  // way.
  const std::shared_ptr<PlaybackOperation> operation = lifecycle->begin();
  auto attempt = std::make_shared<TorrentAttempt>();
  const QString hash = entry.infoHash.value_or(QString());
  // Captures no panel, so it can run after the panel is gone. It acts once: a finished or already
  // cancelled attempt makes it return.
  const std::function<void()> cancel = [attempt, lifecycle, hash] {
    if (attempt->ready || attempt->cancelled) return;
    attempt->cancelled = true;
    Trace::log(kPlayTag, QStringLiteral("torrent resolve cancelled hash=") + hash);
    lifecycle->close([] { return Future<void>::ready(); }).then({}, [](std::exception_ptr error) {
      Trace::warn(kPlayTag, QStringLiteral("torrent preparation cancellation failed: ") + errorText(error));
    });
  };
  // Disposal cancels and closes the dialog too.
  panel->cancelHook_ = [cancel, attempt] {
    // Cancel comes first, so the attempt is already marked when the closing dialog triggers the
    // same function again, which then does nothing.
    cancel();
    if (attempt->dialog) attempt->dialog->close();
  };

  // The resolving dialog on the window's top-level stack; however it closes, the cancel runs.
  const AppLocalizations &t = AppLocalizations::of(panel);
  Future<std::optional<bool>> dialogClosed = ui::showFocusedDialog<bool>(
      panel->window(), [&](std::shared_ptr<ui::DialogHandle<bool>> handle) {
        attempt->dialog = handle;
        // The button merely closes the dialog; the handler on dialogClosed does the cancelling,
        // the same way as for any other close.
        return sources_ui::buildResolvingDialog(t, [handle] { handle->close(); });
      });
  dialogClosed.then([cancel](const std::optional<bool> &) { cancel(); }, [cancel](std::exception_ptr) { cancel(); });

  const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
  const ReleaseInfo facts = [&] {
    const auto ref = panel->gathering_->find(group.key(), entry);
    return ref ? panel->gathering_->factsAt(*ref) : ReleaseInfo::parse(entry);
  }();
  Trace::log(kPlayTag, QStringLiteral("play torrent %1 %2 hash=%3 trackers=%4")
                           .arg(group.addonName, quoted(facts.title), hash)
                           .arg(entry.trackers().size()));
  const auto prepare = panel->ops_.prepare;
  const QString title = panel->request_.title;
  std::shared_ptr<PlaybackSourceLease> lease;
  try {
    const PreparedPlaybackSource prepared = co_await prepare(entry, title, operation);
    // Stored before the cancel check, because a preparation that succeeds after a cancel still
    // brings a lease that must be released.
    lease = prepared.lease;
    const QString leaseId = lease ? QString::number(lease->id()) : QStringLiteral("null");
    if (attempt->cancelled) {
      Trace::log(kPlayTag, QStringLiteral("torrent ready after cancel — stopping id=") + leaseId);
    } else {
      attempt->ready = true;
      Trace::log(kPlayTag, QStringLiteral("torrent ready id=%1 file=%2 in %3 ms (mounted=%4)")
                               .arg(leaseId, prepared.fileName.value_or(QStringLiteral("null")))
                               .arg(msSince(startedAt))
                               .arg(boolText(mounted(panel))));
      // The dialog goes before the player is pushed, so it does not stay on top of the player.
      attempt->closeDialog();
      if (!mounted(panel)) {
        Trace::warn(kPlayTag, QStringLiteral("torrent ready but panel unmounted — not pushing player"));
      } else {
        co_await pushPlayer(panel, panel->playArgsFor(group, entry, prepared));
      }
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // An error after a cancel is the expected end of the preparation, so it is logged and not
    // shown to the user.
    if (attempt->cancelled) {
      Trace::log(kPlayTag, QStringLiteral("torrent start ended after cancel: ") + errorText(failure));
    } else {
      attempt->ready = true;
      Trace::warn(
          kPlayTag,
          QStringLiteral("torrent start failed after %1 ms: %2").arg(msSince(startedAt)).arg(errorText(failure)));
      attempt->closeDialog();
      if (mounted(panel)) ui::showSnack(friendlyError(panel, failure));
    }
  }
  // Covers the cancelled branches too, which have not closed the dialog themselves.
  attempt->closeDialog();
  try {
    // Runs after success as well as after a cancel, and it comes before the lease is released and
    // the panel is freed.
    co_await lifecycle->close([] { return Future<void>::ready(); });
  } catch (...) {
    Trace::warn(kPlayTag,
                QStringLiteral("torrent preparation cancellation failed: ") + errorText(std::current_exception()));
  }
  co_await releasePrepared(lease);
  ending.end();
}

Future<void> SourcesPanel::downloadStream(QPointer<SourcesPanel> panel, StreamEntry entry) {
  if (!mounted(panel) || !panel->ops_.startDownload || !SourcesGathering::isHttp(entry)) co_return;
  // Refers into the panel, so it is used up before the wait below, during which the panel may go.
  const PlayRequest &r = panel->request_;
  // entry.url can be dereferenced because the isHttp check above has let only http entries
  // through.
  SourceDownload download{r.videoId, r.metaId,  r.mediaType, r.title,       r.poster,
                          r.season,  r.episode, *entry.url,  entry.requestHeaders()};
  try {
    co_await panel->ops_.startDownload(download);
    if (mounted(panel)) ui::showSnack(AppLocalizations::of(panel).downloadStarted());
  } catch (...) {
    if (mounted(panel)) ui::showSnack(friendlyError(panel, std::current_exception()));
  }
}

// Failures are not caught here; they end in the returned future, where playOnRow drops them.
Future<void> SourcesPanel::sendToDevice(QPointer<SourcesPanel> panel, StreamEntry entry) {
  if (!mounted(panel) || !panel->ops_.playOn || !SourcesGathering::isHttp(entry)) co_return;
  // Every member is always sent (null when missing): the receiving device reads all eleven.
  const json::Json payload = playOnPayload(entry, panel->request_);
  co_await panel->ops_.playOn(panel, payload);
}

// Plays exactly the row the user activated, skipping the resume decision and the best-stream
// choice. Rows are named by id, since their positions shift as answers arrive; an id that is no
// longer shown does nothing.
void SourcesPanel::playRow(quint64 id) {
  const auto ref = refOf(id);
  if (!ref || preparing_) return;
  const StreamGroup group = gathering_->groups()[ref->group].group;
  const StreamEntry entry = group.streams[ref->row];
  if (SourcesGathering::isHttp(entry)) {
    playDirect(this, group, entry).then({}, [](std::exception_ptr) {});
  } else if (isTorrent(entry)) {
    playTorrent(this, group, entry).then({}, [](std::exception_ptr) {});
  }
}

void SourcesPanel::downloadRow(quint64 id) {
  // The id may be stale by the time the button's action runs, in which case there is nothing to
  // download.
  if (const auto ref = refOf(id)) {
    downloadStream(this, gathering_->entryAt(*ref)).then({}, [](std::exception_ptr) {});
  }
}

void SourcesPanel::playOnRow(quint64 id) {
  if (const auto ref = refOf(id)) {
    sendToDevice(this, gathering_->entryAt(*ref)).then({}, [](std::exception_ptr) {});
  }
}

}  // namespace tavro
