#pragma once
// The sources panel's gathering, without widgets: one subscription to the
// core's stream resolution, the add-ons' groups in the user's add-on order with
// their streams ranked by release facts, bridged repeats removed, and the
// background liveness probes of direct links.
#include "playback/playback_source_preparer.h"
#include "features/streams/release_info.h"
#include "model/addon_stream.h"
#include "model/models_stream.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace tavro {

class PlaybackOperation;

// What a row's download hands to the downloads service.
struct SourceDownload {
  QString videoId;
  QString metaId;
  QString mediaType;
  std::optional<QString> name;
  std::optional<QString> poster;
  std::optional<qint64> season;
  std::optional<qint64> episode;
  QString url;
  std::optional<HeaderList> headers;
};

struct SourcesOps {
  std::function<AddonStream<StreamsEvent>(const QString &mediaType, const QString &videoId)> resolveStreams;
  // True when the address answers; false on any failure.
  std::function<Future<bool>(const QString &url, const std::optional<HeaderList> &headers)> probeStream;
  // Transport URLs of the installed add-ons, in the user's order, read at each insertion.
  std::function<QStringList()> addonOrder;
  // Some enabled add-on offers streams.
  std::function<bool()> hasStreamSource;
  // Puts text on the clipboard; false when that failed.
  std::function<bool(const QString &text)> copyText;

  // Playing.
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<PreparedPlaybackSource>(const StreamEntry &entry, const QString &title,
                                               std::shared_ptr<PlaybackOperation> operation)>
      prepare;
  std::function<Future<qint64>(const SourceDownload &download)> startDownload;
  // Shows the play-on dialog with the payload; completes when it closes.
  std::function<Future<void>(QWidget *context, const json::Json &payload)> playOn;

  // The core's resolution and probe, the add-ons service's order.
  static SourcesOps core();
};

// One shown group: the streams in ranked order, each entry's facts beside it
// (parsed once, on arrival) and an id given on arrival that rows keep.
struct GatheredGroup {
  StreamGroup group;
  QList<ReleaseInfo> facts;
  QList<quint64> ids;
  // Given when the group is shown; kept when repeats are stripped from it.
  quint64 serial = 0;

  int size() const { return int(group.streams.size()); }
};

// A stream of a shown group, by its place.
struct SourceRef {
  int group = -1;
  int row = -1;
  bool operator==(const SourceRef &) const = default;
};

enum class Liveness { pending, alive, dead };

class SourcesGathering : public QObject {
  Q_OBJECT
 public:
  // Addresses in the table plus queued streams; probes at once.
  static constexpr int probeBudget = 24;
  static constexpr int probeParallel = 6;
  // Rows a group shows until the user expands it.
  static constexpr int collapsedRows = 5;

  explicit SourcesGathering(SourcesOps ops, QObject *parent = nullptr);
  ~SourcesGathering() override;

  // Subscribes once, for this media type and video id; later calls do nothing.
  void start(const QString &mediaType, const QString &videoId);
  // Cancels the subscription (once); nothing changes afterwards, and probe
  // answers still on their way are dropped.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // Handles one event of the resolution as it arrives (also used by benchmarks).
  void handleEvent(const StreamsEvent &event);
  // The event stream failed or closed: resolution ends without a total.
  void endResolution();

  const QList<GatheredGroup> &groups() const { return groups_; }
  // The shown groups as the model's groups, in display order.
  QList<StreamGroup> streamGroups() const;
  const QList<StreamsGroupErrorEvent> &groupErrors() const { return groupErrors_; }
  const QList<StreamsSkippedEvent> &skipped() const { return skipped_; }
  const QSet<QString> &providersDone() const { return providersDone_; }
  bool resolutionDone() const { return resolutionDone_; }
  qint64 totalStreams() const { return totalStreams_; }

  // Probes.
  std::optional<Liveness> livenessOf(const QString &url) const;
  // Pending, unprobed and non-http streams count as alive.
  bool isDead(const StreamEntry &entry) const;
  int inFlight() const { return inFlight_; }
  int queuedProbes() const { return int(probeQueue_.size()); }
  int livenessTableSize() const { return int(liveness_.size()); }

  // Display.
  bool isExpanded(const QString &groupKey) const { return expanded_.contains(groupKey); }
  void expand(const QString &groupKey);
  // Row indexes of a group in display order: living streams in ranked order, then dead ones.
  QList<int> displayOrder(int group) const;
  // Of the display order: all rows when expanded, else the first five.
  int shownRows(int group) const;

  // Playing.
  static bool isHttp(const QString &url);
  static bool isHttp(const StreamEntry &entry) { return entry.url && isHttp(*entry.url); }
  // An http or https address, or a non-empty info hash.
  static bool isPlayable(const StreamEntry &entry);
  bool isEligible(const StreamEntry &entry) const { return isPlayable(entry) && !isDead(entry); }
  // The lowest-ranked eligible stream of all groups; among equals the first in
  // display order (earlier group, then earlier row).
  std::optional<SourceRef> bestCandidate() const;
  const StreamEntry &entryAt(SourceRef ref) const { return groups_[ref.group].group.streams[ref.row]; }
  const ReleaseInfo &factsAt(SourceRef ref) const { return groups_[ref.group].facts[ref.row]; }
  // The place of a stream equal to `entry` in a group with `groupKey`, if shown.
  std::optional<SourceRef> find(const QString &groupKey, const StreamEntry &entry) const;

 signals:
  // After every change of what the panel shows.
  void changed();
  // After an arrival (a group with streams, a provider done) or the end of the
  // resolution: the playback check runs.
  void arrived();

 private:
  void addGroup(const StreamGroup &group);
  void enqueueProbes(const GatheredGroup &group);
  void pumpProbes();
  void probeAnswered(const QString &url, bool alive);
  int addonRank(const QString &transportUrl, const QStringList &order) const;

  SourcesOps ops_;
  AddonSubscription subscription_;
  bool started_ = false;
  bool disposed_ = false;
  qint64 startedAtMs_ = 0;

  QList<GatheredGroup> groups_;
  QList<StreamsGroupErrorEvent> groupErrors_;
  QList<StreamsSkippedEvent> skipped_;
  QSet<QString> providersDone_;
  bool resolutionDone_ = false;
  qint64 totalStreams_ = 0;

  QHash<QString, Liveness> liveness_;
  struct ProbeItem {
    QString url;
    std::optional<HeaderList> headers;
  };
  std::deque<ProbeItem> probeQueue_;
  int inFlight_ = 0;

  QSet<QString> expanded_;
  quint64 nextId_ = 1;
  quint64 nextSerial_ = 1;
};

}  // namespace tavro
