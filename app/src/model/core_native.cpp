/*
 * Implements the client's typed interface to the core on top of bridge functions that exchange
 * text. A call turns its arguments into wire form, awaits the bridge's reply and decodes that as a
 * record, a list or a plain JSON object; an exception on the way fails the returned future. Large
 * browse replies go through decodeBrowsePayload, and the add-on operations through
 * cancellableAddonStream, which manages their operation ids. The methods here keep no state of
 * their own between calls.
 */
#include "model/core_native.h"

#include "bridge/core_lib.h"

#include <limits>
#include <memory>
#include <stdexcept>

namespace tavro {

using json::Json;

namespace {

// Text that is not valid JSON and a reply that is not an object both throw, so a caller gets
// either a decoded record or an error, not a half-filled one.
template <class T>
T decodeRecord(const QString &text) {
  const Json value = json::parse(text);
  return T::fromJson(json::requireObject(value, "reply"));
}

Json decodeObject(const QString &text) {
  Json value = json::parse(text);
  // Called for its check alone; the value is then returned whole, with its fields unexamined, so
  // callers must check those themselves.
  json::requireObject(value, "reply");
  return value;
}

Json decodeArray(const QString &text) {
  Json value = json::parse(text);
  // A JSON null or an object is an error here and does not count as an empty list; only "[]" does.
  if (!value.is_array()) {
    throw TypeError("TypeError: the reply must be an array");
  }
  return value;
}

template <class T>
QList<T> decodeList(const QString &text) {
  return json::recordArray<T>(decodeArray(text));
}

QString dumpJson(const Json &value) { return QString::fromStdString(value.dump()); }

// Keeps absent and empty apart: no list stays nullopt, while an empty list becomes the text "{}".
std::optional<QString> optionalHeaders(const std::optional<HeaderList> &headers) {
  if (!headers) {
    return std::nullopt;
  }
  return headersJson(*headers);
}

// The two 64-bit types can be distinct in C++ (long long and long on 64-bit Linux), so the
// optional is rebuilt; the number does not change and an absent value stays absent.
std::optional<int64_t> toWire(const std::optional<qint64> &v) {
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

// Decodes each text of `source` with `decode`; a text that fails becomes an error
// event and the stream goes on. Items are buffered until the listener comes.
template <class T>
Stream<T> mapTexts(Stream<QString> source, std::function<T(const QString &)> decode) {
  StreamController<T> out;
  // Shared because the handlers set on the output below need the subscription that listen()
  // returns. It is filled before they are installed and emptied on cancel, so a pause or resume
  // that comes after a cancel finds nothing and does no harm.
  auto link = std::make_shared<std::optional<StreamSubscription<QString>>>();
  *link = source.listen(
      [out, decode](const QString &text) mutable {
        try {
          out.add(decode(text));
        } catch (...) {
          out.addError(std::current_exception());
        }
      },
      [out](std::exception_ptr e) mutable { out.addError(std::move(e)); },
      [out]() mutable { out.close(); });
  // Pause and resume are passed up to the source, so a paused listener also holds back the texts
  // before they are decoded.
  out.setOnPause([link] {
    if (*link) (*link)->pause();
  });
  out.setOnResume([link] {
    if (*link) (*link)->resume();
  });
  // Also runs when the end reached the listener; dropping the source
  // subscription there breaks the reference cycle through its handlers.
  out.setOnCancel([link] {
    if (*link) {
      (*link)->cancel();
      link->reset();
    }
  });
  return out.stream();
}

// Runs the function at once on the calling thread and turns an exception into a failed future, so
// that callers have one error path to handle.
template <class T>
Future<T> readyOrFailed(const std::function<T()> &fn) {
  try {
    return Future<T>::ready(fn());
  } catch (...) {
    return Future<T>::failed(std::current_exception());
  }
}

} // namespace

QString headersJson(const HeaderList &headers) {
  Json object = Json::object();
  // The object holds one value per name, so a repeated name keeps its last value: ("A", "1") then
  // ("A", "2") gives {"A":"2"}. Names that differ only in case stay separate keys.
  for (const auto &[name, value] : headers) {
    object[name.toStdString()] = value.toStdString();
  }
  return dumpJson(object);
}

// Records.

Future<MetaDetail> TavroCore::getMeta(QString mediaType, QString metaId, bool full) {
  // Parameters are taken by value here and in the other coroutines below: the body suspends at
  // co_await, and the coroutine frame keeps its own copies, where a reference to a caller's
  // temporary would dangle.
  co_return decodeRecord<MetaDetail>(co_await bridge::getMeta(mediaType, metaId, full));
}

Future<LibraryCalendar> TavroCore::libraryCalendar() {
  co_return decodeRecord<LibraryCalendar>(co_await bridge::libraryCalendar());
}

Future<RemoteInfo> TavroCore::remoteInfo() { co_return decodeRecord<RemoteInfo>(co_await bridge::remoteInfo()); }

Future<RemoteInfo> TavroCore::remoteStart(QString deviceName) {
  co_return decodeRecord<RemoteInfo>(co_await bridge::remoteStart(deviceName));
}

Future<RemoteInfo> TavroCore::remoteRenewPairing() {
  co_return decodeRecord<RemoteInfo>(co_await bridge::remoteRenewPairing());
}

Future<SyncStatus> TavroCore::syncStatus() { co_return decodeRecord<SyncStatus>(co_await bridge::syncStatus()); }

Future<SyncSummary> TavroCore::syncNow() { co_return decodeRecord<SyncSummary>(co_await bridge::syncNow()); }

Future<SyncSummary> TavroCore::syncFullResync() {
  co_return decodeRecord<SyncSummary>(co_await bridge::syncFullResync());
}

Future<SyncSummary> TavroCore::syncConfigure(QString relayUrl, QString code, QString mode) {
  co_return decodeRecord<SyncSummary>(co_await bridge::syncConfigure(relayUrl, code, mode));
}

Future<SyncLocalData> TavroCore::syncLocalData(QString relayUrl, QString code) {
  co_return decodeRecord<SyncLocalData>(co_await bridge::syncLocalData(relayUrl, code));
}

Future<TraktStatus> TavroCore::traktStatus() { co_return decodeRecord<TraktStatus>(co_await bridge::traktStatus()); }

Future<TraktDeviceCode> TavroCore::traktStartDeviceAuth(QString clientId, QString clientSecret) {
  co_return decodeRecord<TraktDeviceCode>(co_await bridge::traktStartDeviceAuth(clientId, clientSecret));
}

Future<TraktImportSummary> TavroCore::traktImportWatched() {
  co_return decodeRecord<TraktImportSummary>(co_await bridge::traktImportWatched());
}

Future<AddonView> TavroCore::addonInstall(QString url) {
  co_return decodeRecord<AddonView>(co_await bridge::addonInstall(url));
}

Future<DirectoryIndex> TavroCore::directoryIndex(QString directoryUrl) {
  co_return decodeRecord<DirectoryIndex>(co_await bridge::directoryIndex(directoryUrl));
}

Future<TrailerStream> TavroCore::trailerStream(QString trailerUrl) {
  co_return decodeRecord<TrailerStream>(co_await bridge::trailerStream(trailerUrl));
}

Future<std::optional<UpdateInfo>> TavroCore::updateCheck(qint64 currentBuild) {
  const Json value = json::parse(co_await bridge::updateCheck(currentBuild));
  // Valid JSON that is not an object, such as null, means there is no update to report and is not
  // an error. Text that does not parse still fails the future.
  if (!value.is_object()) {
    co_return std::nullopt;
  }
  co_return UpdateInfo::fromJson(value);
}

// Lists.

Future<QList<AddonView>> TavroCore::addonsList() {
  co_return decodeList<AddonView>(co_await bridge::addonsList(false));
}

Future<QList<WatchProgress>> TavroCore::continueWatching(qint64 limit) {
  co_return decodeList<WatchProgress>(co_await bridge::continueWatching(limit));
}

Future<QList<WatchProgress>> TavroCore::metaProgress(QString metaId) {
  co_return decodeList<WatchProgress>(co_await bridge::metaProgress(metaId));
}

Future<QList<LibraryItem>> TavroCore::libraryList() {
  co_return decodeList<LibraryItem>(co_await bridge::libraryList());
}

Future<QList<DownloadItem>> TavroCore::downloadsList() {
  co_return decodeList<DownloadItem>(co_await bridge::downloadsList());
}

Future<QList<WatchSummary>> TavroCore::watchSummary(QStringList metaIds) {
  // With no ids the answer is known to be empty, so the bridge is not called.
  if (metaIds.isEmpty()) {
    co_return QList<WatchSummary>();
  }
  // The ids travel as one JSON array in a text, for example ["a","b"], in the caller's order and
  // with any duplicates kept.
  Json ids = Json::array();
  for (const QString &id : metaIds) {
    ids.push_back(id.toStdString());
  }
  co_return decodeList<WatchSummary>(co_await bridge::watchSummary(dumpJson(ids)));
}

Future<QList<DirectoryEntry>> TavroCore::directoryList(QString directoryUrl, QString mediaType, QString catalogId) {
  co_return decodeList<DirectoryEntry>(co_await bridge::directoryList(directoryUrl, mediaType, catalogId));
}

Future<QList<DiscoveredDevice>> TavroCore::remoteDiscover() {
  co_return decodeList<DiscoveredDevice>(co_await bridge::remoteDiscover(4));
}

Future<QList<SubtitleGroup>> TavroCore::getSubtitles(QString mediaType, QString videoId, std::optional<QString> url,
                                                     std::optional<QString> filename,
                                                     std::optional<HeaderList> headers) {
  co_return decodeList<SubtitleGroup>(
      co_await bridge::getSubtitles(mediaType, videoId, url, filename, optionalHeaders(headers)));
}

Future<QStringList> TavroCore::traceRecent(quint32 count) {
  co_return json::stringList(decodeArray(co_await bridge::traceRecent(count)));
}

Future<QList<Json>> TavroCore::listBackups(QString directoryPath) {
  const Json array = decodeArray(co_await bridge::listBackups(directoryPath));
  QList<Json> out;
  // Every entry must be an object; a single one that is not fails the whole call, so no shortened
  // list is returned.
  for (const Json &item : array) {
    out.push_back(json::requireObject(item, "backup"));
  }
  co_return out;
}

// Browse payloads.

Future<QList<CatalogRow>> TavroCore::homeBoardCached() {
  const QString text = co_await bridge::homeBoardCached();
  // A text of up to 65536 UTF-16 units is decoded right here, one of 65537 on a worker. Either way
  // the inner co_await brings back the result or the decoding error, and the decoder must depend
  // on nothing but the text.
  co_return co_await decodeBrowsePayload<QList<CatalogRow>>(text, decodeHomeBoard);
}

Future<CatalogPageResult> TavroCore::catalogPage(QString transportUrl, QString mediaType, QString catalogId,
                                                 std::optional<QString> genre, quint32 skip) {
  const QString text = co_await bridge::catalogPage(transportUrl, mediaType, catalogId, genre, skip);
  co_return co_await decodeBrowsePayload<CatalogPageResult>(text, decodeCatalogPage);
}

// Plain JSON objects.

Future<Json> TavroCore::tracePaths() { co_return decodeObject(co_await bridge::tracePaths()); }

Future<Json> TavroCore::torrentSessionInfo() { co_return decodeObject(co_await bridge::torrentSessionInfo()); }

Future<Json> TavroCore::torrentStreamStart(QString infoHash, QStringList trackers, std::optional<qint64> fileIdx,
                                           QString name) {
  // Builds the one JSON text the bridge takes. The tracker list is sent even when empty, whereas
  // "fileIdx" is left out when the caller gave none, so index 0 remains a real choice and is not
  // confused with "not given".
  Json request = Json::object();
  request["infoHash"] = infoHash.toStdString();
  Json list = Json::array();
  for (const QString &t : trackers) {
    list.push_back(t.toStdString());
  }
  request["trackers"] = std::move(list);
  if (fileIdx) {
    request["fileIdx"] = *fileIdx;
  }
  request["name"] = name.toStdString();
  co_return decodeObject(co_await bridge::torrentStreamStart(dumpJson(request)));
}

Future<Json> TavroCore::torrentStreamStatus(qint64 id) {
  // The bridge takes an unsigned id, so the id must not be negative: -1 would wrap to
  // 18446744073709551615.
  co_return decodeObject(co_await bridge::torrentStreamStatus(static_cast<uint64_t>(id)));
}

Future<Json> TavroCore::torrentStreamObserve(qint64 id, double positionSecs, double durationSecs,
                                             double playerBufferSecs, bool buffering, bool playing,
                                             std::optional<double> mediaMibps, std::optional<qint64> droppedFrames) {
  Json observation = Json::object();
  observation["positionSecs"] = positionSecs;
  observation["durationSecs"] = durationSecs;
  observation["playerBufferSecs"] = playerBufferSecs;
  observation["buffering"] = buffering;
  observation["playing"] = playing;
  // An unknown measurement is left out instead of being sent as 0, which would read as a real
  // value; zero dropped frames is a valid report.
  if (mediaMibps) {
    observation["mediaMibps"] = *mediaMibps;
  }
  if (droppedFrames) {
    observation["droppedFrames"] = *droppedFrames;
  }
  // The measurements are nested below the id, as in {"id":7,"observation":{...}}. The id is
  // written as a plain JSON number here, without the unsigned cast that the status and stop calls
  // use.
  Json request = Json::object();
  request["id"] = id;
  request["observation"] = std::move(observation);
  co_return decodeObject(co_await bridge::torrentStreamObserve(dumpJson(request)));
}

Future<Json> TavroCore::stremioImport(QString authKey, Json options) {
  co_return decodeObject(co_await bridge::stremioImport(authKey, dumpJson(options)));
}

Future<Json> TavroCore::stremioSignInImport(QString email, QString password, Json options) {
  co_return decodeObject(co_await bridge::stremioSignInImport(email, password, dumpJson(options)));
}

// Streams.

AddonStream<BoardEvent> TavroCore::homeBoardRefresh() {
  // This call only packs four functions; nothing reaches the bridge until listen(). The id
  // obtained by the first is then handed to the second, which opens the stream, and to the fourth,
  // which gives it back. An event large enough for a worker holds up the output of later ones, so
  // the order is kept.
  return cancellableAddonStream<BoardEvent, QString>(
      [] { return bridge::addonStreamReserve(); },
      [](const QString &id) { return bridge::homeBoardRefresh(id); },
      [](const QString &text) { return decodeBrowsePayload<BoardEvent>(text, parseBoardEvent); },
      [](const QString &id) { return bridge::addonStreamCancel(id); });
}

AddonStream<SearchEvent> TavroCore::search(QString query) {
  return cancellableAddonStream<SearchEvent, QString>(
      [] { return bridge::addonStreamReserve(); },
      [query](const QString &id) { return bridge::search(query, id); },
      [](const QString &text) { return decodeBrowsePayload<SearchEvent>(text, parseSearchEvent); },
      [](const QString &id) { return bridge::addonStreamCancel(id); });
}

AddonStream<StreamsEvent> TavroCore::resolveStreams(QString mediaType, QString videoId) {
  return cancellableAddonStream<StreamsEvent, QString>(
      [] { return bridge::addonStreamReserve(); },
      [mediaType, videoId](const QString &id) { return bridge::resolveStreams(mediaType, videoId, id); },
      [](const QString &text) {
        // Decoded inline whatever the size, unlike the board and search events, so a large event
        // takes its time on the thread that delivers it. Capturing by reference works because the
        // function runs before readyOrFailed returns.
        return readyOrFailed<StreamsEvent>([&] {
          // The bytes need a named variable: the string_view only points into them, and they must
          // last until parsing ends.
          const QByteArray utf8 = text.toUtf8();
          return parseStreamsEvent(std::string_view(utf8.constData(), size_t(utf8.size())));
        });
      },
      [](const QString &id) { return bridge::addonStreamCancel(id); });
}

Stream<SyncEvent> TavroCore::syncEvents() {
  // Subscribes to the bridge during this call and not at listen(), unlike the add-on streams;
  // events that arrive in between are buffered by mapTexts.
  return mapTexts<SyncEvent>(bridge::syncEvents(), [](const QString &text) { return decodeRecord<SyncEvent>(text); });
}

// Hands on the bridge's texts undecoded, so the listener has to parse them.
Stream<QString> TavroCore::remoteCommands() { return bridge::remoteCommands(); }

// Forwarding.

Future<std::optional<QString>> TavroCore::settingsGet(QString key) { co_return co_await bridge::settingsGet(key); }

// Awaiting the bridge, here and in the other calls without a result, makes the returned future
// complete only after the operation has ended and carry its error if it failed.
Future<void> TavroCore::settingsSet(QString key, QString value) { co_await bridge::settingsSet(key, value); }

Future<void> TavroCore::syncRequest() { co_await bridge::syncRequest(); }

Future<void> TavroCore::remoteStop() { co_await bridge::remoteStop(); }

Future<void> TavroCore::remoteBroadcast(Json state) { co_await bridge::remoteBroadcast(dumpJson(state)); }

Future<void> TavroCore::setEpisodeWatched(Json payload) { co_await bridge::setEpisodeWatched(dumpJson(payload)); }

Future<void> TavroCore::progressUpdate(QString videoId, QString metaId, QString mediaType, std::optional<QString> name,
                                       std::optional<QString> poster, std::optional<qint64> season,
                                       std::optional<qint64> episode, double positionSecs, double durationSecs) {
  co_await bridge::progressUpdate(videoId, metaId, mediaType, name, poster, toWire(season), toWire(episode),
                                  positionSecs, durationSecs);
}

Future<void> TavroCore::traktScrobble(QString action, QString mediaType, QString metaId, std::optional<qint64> season,
                                      std::optional<qint64> episode, double progress) {
  co_await bridge::traktScrobble(action, mediaType, metaId, toWire(season), toWire(episode), progress);
}

Future<qint64> TavroCore::downloadsStart(QString videoId, QString metaId, QString mediaType,
                                         std::optional<QString> name, std::optional<QString> poster,
                                         std::optional<qint64> season, std::optional<qint64> episode, QString url,
                                         std::optional<HeaderList> headers) {
  co_return co_await bridge::downloadsStart(videoId, metaId, mediaType, name, poster, toWire(season),
                                            toWire(episode), url, optionalHeaders(headers));
}

Future<void> TavroCore::downloadsPause(qint64 id) { co_await bridge::downloadsPause(id); }

Future<void> TavroCore::downloadsResume(qint64 id) { co_await bridge::downloadsResume(id); }

Future<void> TavroCore::downloadsRemove(qint64 id) { co_await bridge::downloadsRemove(id, true); }

Future<void> TavroCore::torrentStreamStop(qint64 id) { co_await bridge::torrentStreamStop(static_cast<uint64_t>(id)); }

Future<bool> TavroCore::torrentStreamCancel(QString infoHash) {
  co_return co_await bridge::torrentStreamCancel(infoHash);
}

Future<bool> TavroCore::probeStream(QString url, std::optional<HeaderList> headers) {
  // False stands both for a negative answer and for any exception, including one from encoding the
  // headers, so callers cannot tell the two apart and need no error handling for a failed probe.
  bool answered = false;
  try {
    answered = co_await bridge::probeStream(url, optionalHeaders(headers));
  } catch (...) {
    // A probe that cannot run says as much as a dead address.
    answered = false;
  }
  co_return answered;
}

// Bundles the remote-control client calls as plain functions. They capture nothing, so the
// returned struct does not depend on the lifetime of this object. The operation id ties the calls
// of one session together and is the first argument of connect, send and cancel.
RemoteClientApi TavroCore::remoteClientApi() {
  RemoteClientApi api;
  api.reserve = [] { return bridge::remoteClientReserve(); };
  api.connect = [](const QString &operationId, const QString &host, const QString &pin, qint64 port) {
    // Checked before the narrowing cast, which would otherwise wrap: 70000 would become port 4464.
    // The values 0 to 65535 pass. The exception leaves the call directly and not through the
    // returned value, so a caller must be ready for both kinds of failure.
    if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
      throw std::out_of_range("remote-control port out of range");
    }
    // The bridge takes the port before the pin, the reverse of this function's own parameter
    // order.
    return bridge::remoteClientConnect(operationId, host, static_cast<uint16_t>(port), pin);
  };
  api.send = [](const QString &operationId, const QString &commandJson) {
    return bridge::remoteClientSend(operationId, commandJson);
  };
  api.cancel = [](const QString &operationId) { return bridge::remoteClientCancel(operationId); };
  return api;
}

} // namespace tavro
