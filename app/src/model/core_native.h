#pragma once
// TavroCore: the one place where services and screens ask the native core for
// data. Stateless: each operation calls one core operation through the bridge
// and decodes its reply into model types (or hands plain JSON on). Failures pass
// through unchanged; decoding failures are TypeError / FormatError.

#include "async/future.h"
#include "async/stream.h"
#include "model/addon_stream.h"
#include "model/models.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavro {

// The four core functions a remote-control client connection runs on.
struct RemoteClientApi {
  std::function<Future<QString>()> reserve;
  std::function<Stream<QString>(const QString &operationId, const QString &host, const QString &pin, qint64 port)>
      connect;
  std::function<Future<void>(const QString &operationId, const QString &commandJson)> send;
  std::function<Future<void>(const QString &operationId)> cancel;
};

class TavroCore {
public:
  TavroCore() = delete;

  // Records decoded from a JSON object.
  static Future<MetaDetail> getMeta(QString mediaType, QString metaId, bool full = true);
  static Future<LibraryCalendar> libraryCalendar();
  static Future<RemoteInfo> remoteInfo();
  static Future<RemoteInfo> remoteStart(QString deviceName);
  static Future<RemoteInfo> remoteRenewPairing();
  static Future<SyncStatus> syncStatus();
  static Future<SyncSummary> syncNow();
  static Future<SyncSummary> syncFullResync();
  static Future<SyncSummary> syncConfigure(QString relayUrl, QString code, QString mode);
  static Future<SyncLocalData> syncLocalData(QString relayUrl, QString code);
  static Future<TraktStatus> traktStatus();
  static Future<TraktDeviceCode> traktStartDeviceAuth(QString clientId, QString clientSecret);
  static Future<TraktImportSummary> traktImportWatched();
  static Future<AddonView> addonInstall(QString url);
  static Future<DirectoryIndex> directoryIndex(QString directoryUrl);
  static Future<TrailerStream> trailerStream(QString trailerUrl);
  // None when the reply is valid JSON but not an object: no update offered.
  static Future<std::optional<UpdateInfo>> updateCheck(qint64 currentBuild);

  // Lists decoded from a JSON array (non-object elements skipped).
  static Future<QList<AddonView>> addonsList();
  static Future<QList<WatchProgress>> continueWatching(qint64 limit = 20);
  static Future<QList<WatchProgress>> metaProgress(QString metaId);
  static Future<QList<LibraryItem>> libraryList();
  static Future<QList<DownloadItem>> downloadsList();
  // An empty list is answered at once without asking the core.
  static Future<QList<WatchSummary>> watchSummary(QStringList metaIds);
  static Future<QList<DirectoryEntry>> directoryList(QString directoryUrl, QString mediaType, QString catalogId);
  static Future<QList<DiscoveredDevice>> remoteDiscover();
  static Future<QList<SubtitleGroup>> getSubtitles(QString mediaType, QString videoId,
                                                   std::optional<QString> url = std::nullopt,
                                                   std::optional<QString> filename = std::nullopt,
                                                   std::optional<HeaderList> headers = std::nullopt);
  static Future<QStringList> traceRecent(quint32 count);
  // Every element must be an object.
  static Future<QList<json::Json>> listBackups(QString directoryPath);

  // Browse payloads: decoded on a worker when large.
  static Future<QList<CatalogRow>> homeBoardCached();
  static Future<CatalogPageResult> catalogPage(QString transportUrl, QString mediaType, QString catalogId,
                                               std::optional<QString> genre, quint32 skip);

  // Plain JSON objects.
  static Future<json::Json> tracePaths();
  static Future<json::Json> torrentSessionInfo();
  static Future<json::Json> torrentStreamStart(QString infoHash, QStringList trackers, std::optional<qint64> fileIdx,
                                               QString name);
  static Future<json::Json> torrentStreamStatus(qint64 id);
  static Future<json::Json> torrentStreamObserve(qint64 id, double positionSecs, double durationSecs,
                                                 double playerBufferSecs, bool buffering, bool playing,
                                                 std::optional<double> mediaMibps = std::nullopt,
                                                 std::optional<qint64> droppedFrames = std::nullopt);
  static Future<json::Json> stremioImport(QString authKey, json::Json options);
  static Future<json::Json> stremioSignInImport(QString email, QString password, json::Json options);

  // Streams.
  static AddonStream<BoardEvent> homeBoardRefresh();
  static AddonStream<SearchEvent> search(QString query);
  static AddonStream<StreamsEvent> resolveStreams(QString mediaType, QString videoId);
  // A text that does not decode becomes an error event; the stream goes on.
  static Stream<SyncEvent> syncEvents();
  static Stream<QString> remoteCommands();

  // Forwarding.
  static Future<std::optional<QString>> settingsGet(QString key);
  static Future<void> settingsSet(QString key, QString value);
  static Future<void> syncRequest();
  static Future<void> remoteStop();
  static Future<void> remoteBroadcast(json::Json state);
  static Future<void> setEpisodeWatched(json::Json payload);
  static Future<void> progressUpdate(QString videoId, QString metaId, QString mediaType, std::optional<QString> name,
                                     std::optional<QString> poster, std::optional<qint64> season,
                                     std::optional<qint64> episode, double positionSecs, double durationSecs);
  static Future<void> traktScrobble(QString action, QString mediaType, QString metaId, std::optional<qint64> season,
                                    std::optional<qint64> episode, double progress);
  static Future<qint64> downloadsStart(QString videoId, QString metaId, QString mediaType,
                                       std::optional<QString> name, std::optional<QString> poster,
                                       std::optional<qint64> season, std::optional<qint64> episode, QString url,
                                       std::optional<HeaderList> headers = std::nullopt);
  static Future<void> downloadsPause(qint64 id);
  static Future<void> downloadsResume(qint64 id);
  static Future<void> downloadsRemove(qint64 id);
  static Future<void> torrentStreamStop(qint64 id);
  static Future<bool> torrentStreamCancel(QString infoHash);
  // Never fails: any failure means the stream does not answer.
  static Future<bool> probeStream(QString url, std::optional<HeaderList> headers = std::nullopt);

  // A new binding of the remote-control client functions on every read.
  static RemoteClientApi remoteClientApi();
};

// The JSON object text of request headers, in their order.
QString headersJson(const HeaderList &headers);

} // namespace tavro
