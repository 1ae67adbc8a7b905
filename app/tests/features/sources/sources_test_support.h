/*
 * Hands a test a SourcesOps whose answers it controls and whose calls it can look back on.
 * StandInCore::ops() returns lambdas that hold a pointer to the core, so the core must stay in
 * place for as long as they can be called. A stream listener's handlers are stored and driven
 * through send() and fail(), while probes and non-HTTP preparations wait in queues until the test
 * completes them. Settings reads, downloads, copies and play-on requests are recorded and answered
 * at once. The builders at the end make the entries and groups to feed in.
 */
#pragma once
// Stand-in core functions for the sources panel: a resolution the test feeds
// event by event, probes the test answers, an add-on order it can change.
#include "async/microtask.h"
#include "features/sources/sources_gathering.h"

#include <QHash>
#include <QStringList>

#include <deque>
#include <memory>

namespace tavro::testing {

class ScriptedResolution {
 public:
  struct Control : ::tavro::detail::AddonStreamControl {
    int cancels = 0;
    void pause() override {}
    void resume() override {}
    bool isPaused() const override { return false; }
    // Only counts the call. The stored handlers stay set, so send() still calls them after a
    // cancel.
    Future<void> cancel() override {
      ++cancels;
      return Future<void>::ready();
    }
  };

  AddonStream<StreamsEvent> stream(const QString &mediaType, const QString &videoId) {
    // There is one set of handlers: a second run of this lambda replaces the first, and send()
    // then reaches only the newer listener.
    return AddonStream<StreamsEvent>([this, mediaType, videoId](std::function<void(const StreamsEvent &)> onData,
                                                                std::function<void(std::exception_ptr)> onError,
                                                                std::function<void()> onDone) {
      ++listens;
      asked.append(mediaType + "/" + videoId);
      onData_ = std::move(onData);
      onError_ = std::move(onError);
      onDone_ = std::move(onDone);
      return AddonSubscription(control);
    });
  }

  // The stream must have been listened to first, because calling an empty std::function throws
  // std::bad_function_call.
  void send(const StreamsEvent &event) { onData_(event); }
  void fail() { onError_(std::make_exception_ptr(std::runtime_error("resolution failed"))); }

  std::shared_ptr<Control> control = std::make_shared<Control>();
  int listens = 0;
  QStringList asked;

 private:
  std::function<void(const StreamsEvent &)> onData_;
  std::function<void(std::exception_ptr)> onError_;
  std::function<void()> onDone_;
};

struct ProbeLog {
  struct Probe {
    QString url;
    std::optional<HeaderList> headers;
    Completer<bool> answer;
  };
  std::deque<Probe> probes;
  QStringList urls() const {
    QStringList out;
    for (const Probe &p : probes) out.append(p.url);
    return out;
  }
  // Answers the probe of `url` (the first one still open).
  // An answer may start the next probe, which joins the list: walk by index.
  void answer(const QString &url, bool alive) {
    // Probes of the same url are answered in the order they were started; a url with no open probe
    // is silently ignored.
    for (size_t i = 0; i < probes.size(); ++i) {
      if (probes[i].url == url && !probes[i].answer.isCompleted()) {
        Completer<bool> answer = probes[i].answer;
        answer.complete(alive);
        // Runs the queued follow-ups now, so the test can check their effects as soon as this
        // returns.
        drainMicrotasks();
        return;
      }
    }
  }
  // Answers the probes open now (not those their answers start).
  void answerAll(bool alive) {
    // Fixed before the first answer: with two probes listed and a third started by an answer, only
    // indexes 0 and 1 are visited.
    const size_t open = probes.size();
    for (size_t i = 0; i < open; ++i) {
      if (probes[i].answer.isCompleted()) continue;
      Completer<bool> answer = probes[i].answer;
      answer.complete(alive);
    }
    drainMicrotasks();
  }
};

struct StandInCore {
  ScriptedResolution resolution;
  ProbeLog probes;
  QStringList addonOrder;
  bool hasStreamSource = true;
  QStringList copied;
  // Stored settings (the remembered source); a key listed in `failingKeys` fails to read.
  QHash<QString, QString> settings;
  QStringList failingKeys;
  QStringList settingsReads;
  // Direct links are prepared at once; torrents wait for the test.
  struct Preparation {
    StreamEntry entry;
    std::shared_ptr<PlaybackOperation> operation;
    Completer<PreparedPlaybackSource> result;
  };
  std::deque<Preparation> preparations;
  QList<SourceDownload> downloads;
  std::optional<QString> downloadFailure;
  QList<json::Json> playOnPayloads;

  // The lambdas read the fields when called, so a test may change addonOrder, settings or
  // downloadFailure after handing the ops out.
  SourcesOps ops() {
    SourcesOps ops;
    ops.resolveStreams = [this](const QString &type, const QString &id) { return resolution.stream(type, id); };
    ops.probeStream = [this](const QString &url, const std::optional<HeaderList> &headers) {
      probes.probes.push_back({url, headers, Completer<bool>()});
      return probes.probes.back().answer.future();
    };
    ops.addonOrder = [this] { return addonOrder; };
    ops.hasStreamSource = [this] { return hasStreamSource; };
    ops.copyText = [this](const QString &text) {
      copied.append(text);
      return true;
    };
    ops.settingsGet = [this](const QString &key) {
      // Recorded before the failure check, so failed reads are listed too.
      settingsReads.append(key);
      if (failingKeys.contains(key)) {
        return Future<std::optional<QString>>::failed(std::make_exception_ptr(std::runtime_error("db locked")));
      }
      const auto it = settings.constFind(key);
      // A missing key gives a ready nullopt, which differs from a stored empty string.
      return Future<std::optional<QString>>::ready(it == settings.constEnd() ? std::nullopt
                                                                            : std::optional<QString>(*it));
    };
    ops.prepare = [this](const StreamEntry &entry, const QString &, std::shared_ptr<PlaybackOperation> operation) {
      // An entry whose url is not HTTP waits in the queue as well, not only one without a url.
      if (entry.url && SourcesGathering::isHttp(*entry.url)) {
        PreparedPlaybackSource direct;
        direct.url = *entry.url;
        direct.fileName = entry.filenameHint();
        direct.headers = entry.requestHeaders();
        return Future<PreparedPlaybackSource>::ready(direct);
      }
      preparations.push_back({entry, std::move(operation), Completer<PreparedPlaybackSource>()});
      return preparations.back().result.future();
    };
    ops.startDownload = [this](const SourceDownload &d) {
      downloads.append(d);
      if (downloadFailure) {
        return Future<qint64>::failed(std::make_exception_ptr(std::runtime_error(downloadFailure->toStdString())));
      }
      // The id is the list size after the append, so ids start at 1. A failed download is listed
      // too: if the first fails, the next gets 2.
      return Future<qint64>::ready(qint64(downloads.size()));
    };
    ops.playOn = [this](QWidget *, const json::Json &payload) {
      playOnPayloads.append(payload);
      return Future<void>::ready();
    };
    return ops;
  }
};

// Builders for streams and groups.
inline StreamEntry httpStream(const QString &url, const QString &title = {}) {
  StreamEntry e;
  e.url = url;
  // Without a title the field stays absent rather than present and empty.
  if (!title.isEmpty()) e.title = title;
  return e;
}

inline StreamEntry torrentStream(const QString &hash, std::optional<qint64> fileIdx = std::nullopt,
                                 const QString &title = {}) {
  StreamEntry e;
  e.infoHash = hash;
  e.fileIdx = fileIdx;
  if (!title.isEmpty()) e.title = title;
  return e;
}

inline StreamGroup streamGroup(const QString &transport, QList<StreamEntry> streams, bool bridged = false,
                               qint64 elapsedMs = 120) {
  StreamGroup g;
  // The name is the text after the last slash: "host/one" gives "one", and a trailing slash gives
  // an empty name.
  g.addonName = transport.section('/', -1);
  g.transportUrl = transport;
  g.streams = std::move(streams);
  g.bridged = bridged;
  if (bridged) g.bridgedId = QStringLiteral("kitsu:1:5");
  g.elapsedMs = elapsedMs;
  return g;
}

inline StreamsEvent groupEvent(StreamGroup g) { return StreamsGroupEvent{std::move(g)}; }

}  // namespace tavro::testing
