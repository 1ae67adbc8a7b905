/*
 * Gathers the streams that add-ons offer for one video, orders them and finds out which web
 * addresses answer. Events of the resolution reach handleEvent; groups go on to addGroup, which
 * removes duplicates, sorts and inserts them, then queues their addresses for probing. Probe
 * answers land in liveness_, which displayOrder reads to put dead rows last. Work begins with a
 * single start and ends for good with dispose, after which late callbacks change no results and
 * emit nothing. Listeners learn of new state through changed, and of progress in the resolution
 * through arrived.
 */
#include "features/sources/sources_gathering.h"

#include "features/play_on/play_on_dialog.h"
#include "model/core_native.h"
#include "model/errors.h"
#include "services/addons_service.h"
#include "services/downloads_service.h"
#include "services/services.h"
#include "spine/startup_recovery.h"
#include "trace/trace.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <numeric>

namespace tavro {

namespace {

const QString kGatheringTag = QStringLiteral("sources");

// The identity of a stream for de-duplication: its info hash in lower case and
// its file index. Streams without a hash have none and are never dropped.
struct Identity {
  QString hash;
  std::optional<qint64> fileIdx;
  bool operator==(const Identity &) const = default;
};

// QSet finds this overload through the argument's namespace. A missing file index and index 0 are
// different identities, as the defaulted comparison tells them apart whatever the hashes are.
size_t qHash(const Identity &id, size_t seed = 0) {
  return ::qHash(id.hash, seed) ^ (id.fileIdx ? ::qHash(*id.fileIdx, seed + 1) : seed + 7);
}

// Hash "ABC" with index 2 and "abc" with index 2 give the same identity; "abc" with index 3 gives
// another.
std::optional<Identity> identityOf(const StreamEntry &entry) {
  if (!entry.infoHash || entry.infoHash->isEmpty()) return std::nullopt;
  return Identity{entry.infoHash->toLower(), entry.fileIdx};
}

QSet<Identity> identitiesOf(const QList<StreamEntry> &streams) {
  QSet<Identity> out;
  for (const StreamEntry &entry : streams) {
    if (auto id = identityOf(entry)) out.insert(*id);
  }
  return out;
}

// False for an entry without an identity, so the filters built on this keep it.
bool repeats(const StreamEntry &entry, const QSet<Identity> &known) {
  const auto id = identityOf(entry);
  return id && known.contains(*id);
}

// Compares the content exactly, with the hash case-sensitive, unlike Identity. It recognises a
// given row, whereas Identity recognises the same file under different names.
bool sameEntry(const StreamEntry &a, const StreamEntry &b) {
  return a.url == b.url && a.infoHash == b.infoHash && a.fileIdx == b.fileIdx && a.ytId == b.ytId &&
         a.externalUrl == b.externalUrl && a.name == b.name && a.title == b.title && a.description == b.description;
}

// Keeps the rows whose `keep` is true, entries, facts and ids alike.
GatheredGroup filtered(const GatheredGroup &source, const std::function<bool(const StreamEntry &)> &keep) {
  // Facts, ids and streams are parallel lists, so each kept row is copied from all three. Serial
  // and ids are carried over unchanged: a row remains the same row after its neighbours are
  // removed.
  GatheredGroup out;
  out.serial = source.serial;
  QList<StreamEntry> streams;
  for (int i = 0; i < source.size(); ++i) {
    if (!keep(source.group.streams[i])) continue;
    streams.append(source.group.streams[i]);
    out.facts.append(source.facts[i]);
    out.ids.append(source.ids[i]);
  }
  out.group = source.group.withStreams(std::move(streams));
  return out;
}

}  // namespace

// Binds each operation to the native core and the app's services. The lambdas look the services up
// when called, so addonOrder reflects the add-on list of that moment.
SourcesOps SourcesOps::core() {
  SourcesOps ops;
  ops.resolveStreams = [](const QString &mediaType, const QString &videoId) {
    return TavroCore::resolveStreams(mediaType, videoId);
  };
  ops.probeStream = [](const QString &url, const std::optional<HeaderList> &headers) {
    return TavroCore::probeStream(url, headers);
  };
  ops.addonOrder = [] {
    QStringList order;
    for (const AddonView &addon : Services::addons().addons()) order.append(addon.transportUrl);
    return order;
  };
  ops.hasStreamSource = [] { return Services::addons().hasStreamSource(); };
  ops.copyText = systemClipboardWriter();
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.prepare = [](const StreamEntry &entry, const QString &title, std::shared_ptr<PlaybackOperation> operation) {
    return preparePlaybackSource(entry, title, std::move(operation));
  };
  ops.playOn = [](QWidget *context, const json::Json &payload) { return showPlayOnDialog(context, payload); };
  ops.startDownload = [](const SourceDownload &d) {
    return Services::downloads().start(d.videoId, d.metaId, d.mediaType, d.name, d.poster, d.season, d.episode, d.url,
                                       d.headers);
  };
  return ops;
}

SourcesGathering::SourcesGathering(SourcesOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

SourcesGathering::~SourcesGathering() { dispose(); }

// Works once per object: a second call, or one after dispose, does nothing. The callbacks hold a
// QPointer because they may run after the object has been deleted, and check disposed_ because
// they may run after it was shut down.
void SourcesGathering::start(const QString &mediaType, const QString &videoId) {
  if (started_ || disposed_) return;
  started_ = true;
  startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
  QPointer<SourcesGathering> self(this);
  subscription_ = ops_.resolveStreams(mediaType, videoId)
                      .listen(
                          [self](const StreamsEvent &event) {
                            if (self && !self->disposed_) self->handleEvent(event);
                          },
                          [self](std::exception_ptr) {
                            // A failing resolution ends quietly: the panel keeps what it has.
                            if (self && !self->disposed_) self->endResolution();
                          },
                          [self] {
                            // A stream that closes without its end event ends the resolution too,
                            // or the panel would ask forever.
                            if (self && !self->disposed_ && !self->resolutionDone_) self->endResolution();
                          });
}

// Sets disposed_ before cancelling, so whatever the cancellation triggers is already ignored. The
// subscription is touched only if start has run. The error handler captures nothing of the object,
// since the destructor also comes through here.
void SourcesGathering::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (!started_) return;
  subscription_.cancel().then({}, [](std::exception_ptr error) {
    Trace::warn(kGatheringTag, QStringLiteral("resolve cancel failed: ") + errorText(error));
  });
}

// Emits changed for each event but arrived only for a non-empty group, a finished provider or the
// end. Errors and skipped add-ons are recorded without counting as an arrival, unless the
// resolution is already done.
void SourcesGathering::handleEvent(const StreamsEvent &event) {
  if (disposed_) return;
  bool arrival = false;
  if (const auto *group = std::get_if<StreamsGroupEvent>(&event)) {
    const StreamGroup &g = group->group;
    QString line = QStringLiteral("group %1 %2 streams %3 ms").arg(g.addonName).arg(g.streams.size()).arg(g.elapsedMs);
    if (g.bridged) line += QStringLiteral(" bridged=") + g.bridgedId.value_or(QString());
    Trace::log(kGatheringTag, line);
    // An empty group is logged but not stored, so every group in groups_ has at least one row.
    if (!g.streams.isEmpty()) {
      addGroup(g);
      arrival = true;
    }
  } else if (const auto *error = std::get_if<StreamsGroupErrorEvent>(&event)) {
    Trace::warn(kGatheringTag, QStringLiteral("addon %1 error: %2").arg(error->addonName, error->error));
    groupErrors_.append(*error);
  } else if (const auto *skipped = std::get_if<StreamsSkippedEvent>(&event)) {
    Trace::log(kGatheringTag, QStringLiteral("skipped %1: %2").arg(skipped->addonName, skipped->reason));
    skipped_.append(*skipped);
  } else if (const auto *done = std::get_if<StreamsProviderDoneEvent>(&event)) {
    providersDone_.insert(done->transportUrl);
    arrival = true;
  } else if (const auto *end = std::get_if<StreamsDoneEvent>(&event)) {
    Trace::log(kGatheringTag,
               QStringLiteral("resolve done: %1 groups, %2 streams").arg(groups_.size()).arg(end->totalStreams));
    resolutionDone_ = true;
    totalStreams_ = end->totalStreams;
  }
  emit changed();
  if (arrival || resolutionDone_) emit arrived();
}

// Ends the resolution without a done event: it sends the same two signals but leaves totalStreams_
// as it was.
void SourcesGathering::endResolution() {
  if (disposed_) return;
  resolutionDone_ = true;
  emit changed();
  emit arrived();
}

QList<StreamGroup> SourcesGathering::streamGroups() const {
  QList<StreamGroup> out;
  out.reserve(groups_.size());
  for (const GatheredGroup &g : groups_) out.append(g.group);
  return out;
}

// An add-on that is not in the order ranks behind all listed ones: with three listed, they have
// ranks 0 to 2 and an unknown one gets 3.
int SourcesGathering::addonRank(const QString &transportUrl, const QStringList &order) const {
  const auto at = order.indexOf(transportUrl);
  return at < 0 ? int(order.size()) : int(at);
}

// Direct streams win over bridged ones of the same add-on, whichever arrive first. A bridged group
// is trimmed before it is added; a direct group trims the bridged ones already shown. Duplicates
// between different add-ons are left alone.
void SourcesGathering::addGroup(const StreamGroup &incoming) {
  GatheredGroup fresh;
  fresh.group = incoming;
  const QString transport = incoming.transportUrl;

  if (incoming.bridged) {
    // Streams the add-on already gave for the request's own id are not shown twice.
    QSet<Identity> direct;
    for (const GatheredGroup &shown : groups_) {
      if (!shown.group.bridged && shown.group.transportUrl == transport) direct.unite(identitiesOf(shown.group.streams));
    }
    QList<StreamEntry> kept;
    for (const StreamEntry &entry : incoming.streams) {
      if (!repeats(entry, direct)) kept.append(entry);
    }
    // A bridged group that brings nothing new is dropped here, before any id or serial is used up.
    if (kept.isEmpty()) return;
    if (kept.size() != incoming.streams.size()) fresh.group = incoming.withStreams(std::move(kept));
  } else {
    const QSet<Identity> own = identitiesOf(incoming.streams);
    if (!own.isEmpty()) {
      // Runs backwards because removeAt shifts the later groups; the indexes still to be visited
      // stay valid.
      for (qsizetype i = groups_.size() - 1; i >= 0; --i) {
        const GatheredGroup &shown = groups_[i];
        if (!shown.group.bridged || shown.group.transportUrl != transport) continue;
        const bool losesSome = std::any_of(shown.group.streams.begin(), shown.group.streams.end(),
                                           [&](const StreamEntry &e) { return repeats(e, own); });
        // Groups that lose nothing are not rebuilt.
        if (!losesSome) continue;
        GatheredGroup rest = filtered(shown, [&](const StreamEntry &e) { return !repeats(e, own); });
        if (rest.size() == 0) {
          groups_.removeAt(i);
        } else {
          groups_[i] = std::move(rest);
        }
      }
    }
  }

  // Facts once per entry, on arrival; the stable sort keeps the add-on's own order among equals.
  const QList<StreamEntry> &streams = fresh.group.streams;
  QList<ReleaseInfo> facts;
  facts.reserve(streams.size());
  for (const StreamEntry &entry : streams) facts.append(ReleaseInfo::parse(entry));
  // Sorts row numbers instead of rows, so that streams and facts can both be put in the same
  // order. An order of 2, 0, 1 means that the third incoming stream becomes the first row.
  std::vector<int> order(size_t(streams.size()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return ReleaseInfo::compare(facts[a], facts[b]) < 0; });
  QList<StreamEntry> sorted;
  sorted.reserve(streams.size());
  fresh.facts.reserve(streams.size());
  fresh.ids.reserve(streams.size());
  for (int i : order) {
    sorted.append(streams[i]);
    // Each number occurs once in the order and the sort is over, so no facts are read after being
    // moved out.
    fresh.facts.append(std::move(facts[i]));
    // Given after sorting, so ids rise from row to row. The counter runs on across groups, which
    // keeps an id unique within this object.
    fresh.ids.append(nextId_++);
  }
  fresh.group = fresh.group.withStreams(std::move(sorted));
  fresh.serial = nextSerial_++;

  const QStringList addonOrder = ops_.addonOrder ? ops_.addonOrder() : QStringList();
  const int rank = addonRank(transport, addonOrder);
  // Inserts before the first group of a higher rank, so equal ranks stay in order of arrival. With
  // ranks 0, 1, 1, 3 shown, a new group of rank 1 goes to index 3.
  qsizetype at = groups_.size();
  for (qsizetype i = 0; i < groups_.size(); ++i) {
    if (addonRank(groups_[i].group.transportUrl, addonOrder) > rank) {
      at = i;
      break;
    }
  }
  groups_.insert(at, std::move(fresh));
  // Comes after the sort, so the limited probe budget is spent on the group's best rows first.
  enqueueProbes(groups_[at]);
}

bool SourcesGathering::isHttp(const QString &url) {
  return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// A web address or a non-empty info hash is enough; an entry with only a ytId or an external URL
// does not qualify.
bool SourcesGathering::isPlayable(const StreamEntry &entry) {
  return isHttp(entry) || (entry.infoHash && !entry.infoHash->isEmpty());
}

// Entries without a web address are passed over. Addresses left out by the budget get no entry in
// liveness_, so livenessOf returns nothing for them, which differs from pending.
void SourcesGathering::enqueueProbes(const GatheredGroup &group) {
  for (const StreamEntry &entry : group.group.streams) {
    if (!isHttp(entry)) continue;
    // A queued stream counts twice (table and queue), so a first group queues
    // at most half the budget while none has started.
    if (liveness_.size() + qsizetype(probeQueue_.size()) >= probeBudget) break;
    // An address offered by several rows or groups is probed once; marking it pending straight
    // away also catches repeats still in the queue.
    if (liveness_.contains(*entry.url)) continue;
    liveness_.insert(*entry.url, Liveness::pending);
    probeQueue_.push_back(ProbeItem{*entry.url, entry.requestHeaders()});
  }
  pumpProbes();
}

// Starts queued probes until probeParallel are running; probeAnswered calls it again for each
// freed slot.
void SourcesGathering::pumpProbes() {
  while (inFlight_ < probeParallel && !probeQueue_.empty()) {
    ProbeItem item = std::move(probeQueue_.front());
    probeQueue_.pop_front();
    // Counted before the probe starts, so an answer that comes at once finds the count it has to
    // lower.
    ++inFlight_;
    QPointer<SourcesGathering> self(this);
    // A probe that throws instead of returning becomes a failed future, so each outcome reaches
    // probeAnswered and frees its slot.
    Future<bool> probe = [&] {
      try {
        return ops_.probeStream(item.url, item.headers);
      } catch (...) {
        return Future<bool>::failed(std::current_exception());
      }
    }();
    const QString url = item.url;
    probe.then([self, url](const bool &alive) {
                 if (self) self->probeAnswered(url, alive);
               },
               // Any failure of a probe means the address does not answer.
               [self, url](std::exception_ptr) {
                 if (self) self->probeAnswered(url, false);
               });
  }
}

// The slot is given back even after dispose, but then nothing is recorded and the queue is not
// continued.
void SourcesGathering::probeAnswered(const QString &url, bool alive) {
  --inFlight_;
  if (disposed_) return;
  liveness_.insert(url, alive ? Liveness::alive : Liveness::dead);
  emit changed();
  pumpProbes();
}

std::optional<Liveness> SourcesGathering::livenessOf(const QString &url) const {
  const auto it = liveness_.constFind(url);
  if (it == liveness_.constEnd()) return std::nullopt;
  return *it;
}

// Only a recorded failure counts. Pending and never probed addresses, and entries without an
// address, are not dead.
bool SourcesGathering::isDead(const StreamEntry &entry) const {
  return entry.url && livenessOf(*entry.url) == Liveness::dead;
}

// Expanding is one-way here, and a repeated call emits no signal.
void SourcesGathering::expand(const QString &groupKey) {
  if (expanded_.contains(groupKey)) return;
  expanded_.insert(groupKey);
  emit changed();
}

// With four rows and row 1 dead, the result is 0, 2, 3, 1. The stored rows never move when a probe
// answers, so each number remains an index into the group's streams, facts and ids. The group
// index is not checked.
QList<int> SourcesGathering::displayOrder(int group) const {
  const GatheredGroup &g = groups_[group];
  QList<int> living;
  QList<int> dead;
  living.reserve(g.size());
  for (int i = 0; i < g.size(); ++i) (isDead(g.group.streams[i]) ? dead : living).append(i);
  living.append(dead);
  return living;
}

int SourcesGathering::shownRows(int group) const {
  const GatheredGroup &g = groups_[group];
  return isExpanded(g.group.key()) ? g.size() : std::min(g.size(), collapsedRows);
}

// Walks all eligible rows and replaces the best only when a later one compares strictly better, so
// a tie goes to the earlier group, then the earlier row. Empty when no row is eligible.
std::optional<SourceRef> SourcesGathering::bestCandidate() const {
  std::optional<SourceRef> best;
  for (int gi = 0; gi < groups_.size(); ++gi) {
    const GatheredGroup &g = groups_[gi];
    for (int ri = 0; ri < g.size(); ++ri) {
      if (!isEligible(g.group.streams[ri])) continue;
      if (!best || ReleaseInfo::compare(g.facts[ri], factsAt(*best)) < 0) best = SourceRef{gi, ri};
    }
  }
  return best;
}

// Goes on to later groups with the same key if the entry is not in the first. The result holds
// positions, which a group arriving later can shift, so it should be looked up again after a
// change.
std::optional<SourceRef> SourcesGathering::find(const QString &groupKey, const StreamEntry &entry) const {
  for (int gi = 0; gi < groups_.size(); ++gi) {
    const GatheredGroup &g = groups_[gi];
    if (g.group.key() != groupKey) continue;
    for (int ri = 0; ri < g.size(); ++ri) {
      if (sameEntry(g.group.streams[ri], entry)) return SourceRef{gi, ri};
    }
  }
  return std::nullopt;
}

}  // namespace tavro
