/*
 * Drives one libmpv handle through coroutines and turns its events into player state and streams.
 * create() starts runCreate, which makes the handle, writes the default properties and asks for
 * observations and hooks; an idle-active event then completes the readiness that operations await
 * in preamble(). Operations such as open and play run under one lock shared by all players and
 * send asynchronous requests, whose replies _handler matches by id. Property events update state_
 * and the stream controllers together. Disposal runs ordered steps and ends by destroying the
 * handle on a separate thread.
 */
#include "reelkit/native_player.h"

#include "reelkit/errors.h"
#include "reelkit/native_library.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavro {
namespace {

using namespace std::chrono_literals;

// Counted from the end of runCreate's setup, so time spent waiting for the lock behind another
// player does not use it up.
constexpr auto kReadinessLimit = 10s;
// Counted from the moment the load has answered or failed, not from the writing of the list.
constexpr auto kPlaylistLifetime = 5s;

// Written right after mpv_initialize, in this order.
const std::pair<const char *, const char *> kProperties[] = {
    {"idle", "yes"},
    {"pause", "yes"},
    {"keep-open", "yes"},
    {"audio-display", "no"},
    {"network-timeout", "5"},
    {"scale", "bilinear"},
    {"dscale", "bilinear"},
    {"dither", "no"},
    {"cache", "yes"},
    {"cache-on-disk", "yes"},
    {"hr-seek", "yes"},
    {"hr-seek-framedrop", "no"},
    {"correct-downscaling", "no"},
    {"linear-downscaling", "no"},
    {"sigmoid-upscaling", "no"},
    {"hdr-compute-peak", "no"},
    {"subs-fallback", "yes"},
    {"subs-with-matching-audio", "yes"},
    {"osc", "no"},
    {"osd-level", "0"},
    {"title", "Tavro"},
    {"demuxer-max-bytes", "33554432"},
    {"demuxer-max-back-bytes", "33554432"},
    {"vo", "null"},
    {"demuxer-lavf-o",
     "seg_max_retry=5,strict=experimental,allowed_extensions=ALL,protocol_whitelist=[udp,rtp,tcp,tls,data,file,"
     "http,https,crypto]"},
    {"sub-ass", "no"},
    {"sub-visibility", "no"},
    {"secondary-sub-visibility", "no"},
};

// Each format must agree with the one its reader checks for, otherwise the update is ignored.
// idle-active is read in _handler, the rest in handleProperty.
const std::pair<const char *, mpv_format> kObserved[] = {
    {"pause", MPV_FORMAT_FLAG},
    {"time-pos", MPV_FORMAT_DOUBLE},
    {"duration", MPV_FORMAT_DOUBLE},
    {"volume", MPV_FORMAT_DOUBLE},
    {"core-idle", MPV_FORMAT_FLAG},
    {"paused-for-cache", MPV_FORMAT_FLAG},
    {"demuxer-cache-time", MPV_FORMAT_DOUBLE},
    {"video-params", MPV_FORMAT_NODE},
    {"track-list", MPV_FORMAT_NODE},
    {"eof-reached", MPV_FORMAT_FLAG},
    {"idle-active", MPV_FORMAT_FLAG},
    {"sub-text", MPV_FORMAT_NODE},
    {"secondary-sub-text", MPV_FORMAT_NODE},
};

// Observations are told apart by name; the id only has to be stable.
std::uint64_t nameHash(const char *name) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char *p = name; *p; ++p) {
    // The unsigned product wraps modulo 2^64, and the cast gives the same id whether char is
    // signed or not.
    h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
  }
  return h;
}

std::chrono::microseconds secondsToMicros(double seconds) {
  // The cast cuts off what is below a microsecond: 1.2345678 s becomes 1234567.
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1000000.0));
}

// Works in whole milliseconds, so no floating-point rounding or locale comma can enter the text.
// 83456789 microseconds give 83456 ms and the text 83.456, or 83.4560 when four decimals are asked
// for; 5007 ms give 5.007 because the fraction is padded to three digits.
QString millisText(std::chrono::microseconds value, int decimals) {
  std::int64_t ms = value.count() / 1000;
  // mpv counts a negative start or absolute seek from the end of the file, so a value below zero
  // is held at the beginning: -1500 ms gives 0.000.
  if (ms < 0) {
    ms = 0;
  }
  QString text = QString::number(ms / 1000) + u'.' + QString::fromUtf8("%1").arg(ms % 1000, 3, 10, QChar(u'0'));
  if (decimals == 4) {
    text += u'0';
  }
  return text;
}

// No value and an empty text are different answers: an empty subtitle text clears the line on
// screen, while no value leaves it alone.
std::optional<QString> nodeString(const mpv_node &node) {
  if (node.format != MPV_FORMAT_STRING || !node.u.string) {
    return std::nullopt;
  }
  return fromNativeText(node.u.string);
}

std::optional<qint64> nodeInt(const mpv_node &node) {
  if (node.format != MPV_FORMAT_INT64) {
    return std::nullopt;
  }
  return node.u.int64;
}

bool hasLineBreak(const QString &text) { return text.contains(u'\n') || text.contains(u'\r'); }

// An exception_ptr shows its message only when rethrown. This is for places where a failure is
// reported and the work goes on.
void printError(const char *what, const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "reelkit: %s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "reelkit: %s\n", what);
  }
}

void writeWhole(const QString &path, const QByteArray &bytes) {
  // There is no O_CREAT, so the file must already exist, and O_NOFOLLOW refuses a symbolic link in
  // its place. O_TRUNC drops earlier content, and O_CLOEXEC keeps the descriptor out of child
  // programs.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    throw ReelkitError(
        QString::fromUtf8("Cannot write the playlist %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    // A signal that arrives before anything was written is no failure. A short write is not one
    // either: done moves on by n and the loop sends the rest.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // close may overwrite errno, so the reason for the failed write is kept first.
      const int saved = errno;
      ::close(fd);
      throw ReelkitError(
          QString::fromUtf8("Cannot write the playlist %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(saved))));
    }
    done += n;
  }
  // Some file systems report a failed write only at close, and the engine must not be handed an
  // incomplete list.
  if (::close(fd) != 0) {
    throw ReelkitError(
        QString::fromUtf8("Cannot write the playlist %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
}

}  // namespace

QString seekSecondsText(std::chrono::microseconds position) { return millisText(position, 4); }
QString startSecondsText(std::chrono::microseconds start) { return millisText(start, 3); }

Future<void> PlayerStreamControllers::closeAll() {
  // All of these start closing before the result is awaited. A controller added to the struct
  // needs a line here too, or disposal leaves it open.
  std::vector<Future<void>> closing{
      playing.controller.close(),     completed.controller.close(), position.controller.close(),
      duration.controller.close(),    volume.controller.close(),    rate.controller.close(),
      buffering.controller.close(),   buffer.controller.close(),    videoParams.controller.close(),
      tracks.controller.close(),      width.controller.close(),     height.controller.close(),
      subtitle.controller.close(),    error.controller.close()};
  return whenAll(std::move(closing));
}

// One lock for the whole process, so creating, opening or disposing one player waits for the
// others. Code that already holds it calls the Body methods, as openBody does with stopBody, and
// does not take the lock a second time.
AsyncLock &NativePlayer::lock() {
  static AsyncLock playerLock;
  return playerLock;
}

// Reads name=value pairs separated by semicolons and splits each at its first equals sign. The
// text "volume=50;demuxer-lavf-o=a=b;=x;flag" gives volume with 50 and demuxer-lavf-o with a=b;
// the last two have no name or no equals sign and are dropped. The name is trimmed, the value is
// kept as written.
EngineOptions NativePlayer::environmentOptions() {
  EngineOptions options;
  const QString text = qEnvironmentVariable("TAVRO_MPV_OPTIONS");
  for (const QString &pair : text.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf(u'=');
    if (eq <= 0) {
      continue;
    }
    options.emplace_back(pair.left(eq).trimmed(), pair.mid(eq + 1));
  }
  return options;
}

NativePlayer::NativePlayer(std::shared_ptr<MPV> functions)
    : mpv_(std::move(functions)), stream_(controllers_), environmentOptions_(environmentOptions()) {
  for (const auto &option : environmentOptions_) {
    // _setProperty and setProperty skip pinned names, so a value from the environment outlasts
    // both the defaults and later calls.
    pinned_.insert(option.first);
  }
  // Failures of readiness are reported to whoever waits; nobody has to.
  playerInitialized_.future().state()->markObserved();
}

NativePlayer::~NativePlayer() = default;

std::shared_ptr<NativePlayer> NativePlayer::create(std::shared_ptr<MPV> functions) {
#ifdef __GLIBC__
  // A freed block above glibc's mmap threshold raises that threshold to its size
  // (and the trim threshold to twice it). After the first freed frame, frames and
  // decoder pools of every later engine land in its threads' arenas, whose tops
  // malloc_trim never gives back: each closed player kept ~10 MiB per arena.
  // A fixed threshold keeps large blocks in mmap and thread arenas trimmed.
  static const bool thresholdFixed = [] { return mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();
  (void)thresholdFixed;
#endif
  // Without a table the process-wide library is used, so it must have been loaded before;
  // otherwise path() throws here.
  if (!functions) {
    functions = MPV::open(NativeLibrary::path());
  }
  // A shared_ptr must own the player before runCreate is called, because runCreate begins with
  // shared_from_this, which throws on an object that nobody owns.
  std::shared_ptr<NativePlayer> player(new NativePlayer(std::move(functions)));
  player->creation_ = player->runCreate();
  player->creation_.state()->markObserved();
  return player;
}

// Does the setup under the player lock and starts the readiness timer after letting the lock go.
// An error is carried out of the inner block in failure, so the lock is already free when those
// waiting for readiness hear of it.
Future<void> NativePlayer::runCreate() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  {
    auto held = co_await lock().acquire();
    try {
      EngineOptions options{{QString::fromUtf8("vid"), QString::fromUtf8("no")},
                            {QString::fromUtf8("config"), QString::fromUtf8("no")},
                            {QString::fromUtf8("ytdl"), QString::fromUtf8("no")},
                            {QString::fromUtf8("load-scripts"), QString::fromUtf8("no")},
                            // The engine's own scripts (statistics page, console, profiles)
                            // are never shown here; started, they hold back initialisation.
                            {QString::fromUtf8("load-stats-overlay"), QString::fromUtf8("no")},
                            {QString::fromUtf8("load-osd-console"), QString::fromUtf8("no")},
                            {QString::fromUtf8("load-auto-profiles"), QString::fromUtf8("no")}};
      try {
        options.emplace_back(QString::fromUtf8("cache-dir"), TempFile::privateFolder());
      } catch (const std::exception &e) {
        // The disk cache then stays where the engine puts it by default.
        std::fprintf(stderr, "reelkit: %s\n", e.what());
      }
      // The environment's options stand after the built-in ones, so a repeated name such as vid
      // comes with the user's value last.
      options.insert(options.end(), environmentOptions_.begin(), environmentOptions_.end());
      // The callback holds only a weak pointer. A strong one would keep the player alive for as
      // long as the callback is stored; an event that comes after the player is gone gets a
      // finished future.
      std::weak_ptr<NativePlayer> weak = self;
      Initializer::instance().create(
          mpv_,
          [weak](mpv_event *event) -> Future<void> {
            if (auto player = weak.lock()) {
              return player->_handler(event);
            }
            return Future<void>::ready();
          },
          options, &nativeHandle_);

      // Pipelined: every write goes out before the first reply is awaited.
      std::vector<Future<int>> writes;
      for (const auto &[name, value] : kProperties) {
        writes.push_back(_setPropertyString(QString::fromLatin1(name), QString::fromLatin1(value)));
      }
      // The replies come in through _handler while this waits. A refused property comes back as a
      // status number, not an exception, so a name the loaded libmpv does not know does not fail
      // creation.
      co_await whenAll(std::move(writes));

      for (const auto &[name, format] : kObserved) {
        const NativeText text = toNativeText(QString::fromLatin1(name));
        // libmpv answers a new observation with an event for the present value. For idle-active
        // that first event is what makes the player ready, so the entry must stay in the list.
        mpv_->mpv_observe_property(nativeHandle_, nameHash(name), text.get(), format);
      }
      {
        const NativeText level = toNativeText(QString::fromUtf8("error"));
        mpv_->mpv_request_log_messages(nativeHandle_, level.get());
      }
      // From here on the engine halts at each load and unload until handleHook lets it continue.
      // Both hooks use id 0 because they are told apart by name.
      for (const char *hook : {"on_load", "on_unload"}) {
        const NativeText text = toNativeText(QString::fromLatin1(hook));
        mpv_->mpv_hook_add(nativeHandle_, 0, text.get(), 0);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // Readiness can never come: every operation fails fast with the reason.
    if (!playerInitialized_.isCompleted()) {
      playerInitialized_.completeError(failure);
    }
    // creation_ carries the error as well, which ends the waits in _handler and quiesce.
    std::rethrow_exception(failure);
  }
  // A pending timer must not keep a dropped player alive, and readiness that has already come is
  // left as it is.
  std::weak_ptr<NativePlayer> weak = self;
  readinessTimer_.start(
      std::chrono::duration_cast<std::chrono::milliseconds>(kReadinessLimit),
      [weak] {
        auto player = weak.lock();
        if (player && !player->playerInitialized_.isCompleted()) {
          player->playerInitialized_.completeError(std::make_exception_ptr(
              ReelkitError(QString::fromUtf8("The media engine did not report idle-active within 10 s"))));
        }
      },
      false);
}

// With no output attached there is nothing to wait for. With one, operations are held back until
// it is initialised.
Future<void> NativePlayer::waitForVideoControllerInitializationIfAttached() const {
  return videoOutputAttached ? videoOutputInitialized.future() : Future<void>::ready();
}

// The common gate of the operations: it throws after disposal, passes on the creation or timeout
// error, and otherwise waits until the player can take requests. It holds no reference to the
// player, so a caller must keep its own across the wait, as the bodies do with self.
Future<void> NativePlayer::preamble() {
  if (disposed_) {
    throw AssertionError(QString::fromUtf8("[Player] has been disposed"));
  }
  co_await playerInitialized_.future();
  co_await waitForVideoControllerInitializationIfAttached();
}

// body is taken by value so that it lives in this coroutine's frame. Callers pass lambdas that are
// coroutines themselves, and their captures, such as the rate in setRate, live in the lambda and
// must outlast each suspension.
Future<void> NativePlayer::locked(std::function<Future<void>()> body) {
  auto self = shared_from_this();
  auto held = co_await lock().acquire();
  co_await body();
}

// Files a promise under a new id, sends the request and resumes when completeReply delivers the
// engine's status, which is negative on failure. The value behind data stays allocated until then,
// held by the parameter.
Future<int> NativePlayer::_setProperty(QString name, mpv_format format, std::shared_ptr<void> data) {
  auto self = shared_from_this();
  if (isPinned(name)) {
    co_return 0;  // pinned by TAVRO_MPV_OPTIONS
  }
  const NativeText text = toNativeText(name);
  const auto id = static_cast<std::uint64_t>(nextReplyId_++);
  Completer<int> reply;
  Future<int> answer = reply.future();
  // Registered before the request goes out, so the reply cannot come in without finding its entry.
  propertyReplies_.emplace(id, std::move(reply));
  const int status = mpv_->mpv_set_property_async(nativeHandle_, id, text.get(), format, data.get());
  // A request refused on the spot gets no reply event. Left in the map, its entry would stay there
  // unanswered until teardown.
  if (status < 0) {
    propertyReplies_.erase(id);
    co_return status;
  }
  co_return co_await answer;
}

// Writes the pause property and no other: true pauses. libmpv's flag format is a C int, so the
// cell has that size, not that of a bool.
Future<int> NativePlayer::_setPropertyFlag(bool value) {
  std::shared_ptr<void> cell(nativeCalloc(sizeof(int)), NativeFree());
  *static_cast<int *>(cell.get()) = value ? 1 : 0;
  return _setProperty(QString::fromUtf8("pause"), MPV_FORMAT_FLAG, std::move(cell));
}

// Writes playlist-pos only. The entry with that index, counted from zero, becomes the current one.
Future<int> NativePlayer::_setPropertyInt64(qint64 value) {
  std::shared_ptr<void> cell(nativeCalloc(sizeof(std::int64_t)), NativeFree());
  *static_cast<std::int64_t *>(cell.get()) = value;
  return _setProperty(QString::fromUtf8("playlist-pos"), MPV_FORMAT_INT64, std::move(cell));
}

Future<int> NativePlayer::_setPropertyDouble(QString name, double value) {
  std::shared_ptr<void> cell(nativeCalloc(sizeof(double)), NativeFree());
  *static_cast<double *>(cell.get()) = value;
  return _setProperty(std::move(name), MPV_FORMAT_DOUBLE, std::move(cell));
}

Future<int> NativePlayer::_setPropertyString(QString name, QString value) {
  // For the string format libmpv wants the address of a char pointer, not the text itself, so the
  // pointer needs a place of its own beside the text.
  struct Slot {
    NativeText text;
    char *pointer;
  };
  auto slot = std::make_shared<Slot>();
  slot->text = toNativeText(value);
  slot->pointer = slot->text.get();
  // The result points at the pointer member but owns the whole slot, so text and pointer are
  // released together.
  return _setProperty(std::move(name), MPV_FORMAT_STRING, std::shared_ptr<void>(slot, &slot->pointer));
}

Future<int> NativePlayer::_command(QStringList arguments) {
  auto self = shared_from_this();
  constexpr qsizetype kSlots = 128;
  // One of the 128 slots is kept for the null that ends the list, which leaves 127 for arguments.
  if (arguments.size() > kSlots - 1) {
    throw ArgumentError(QString::fromUtf8("A command takes at most 127 arguments"), QString::fromUtf8("arguments"),
                        arguments.size());
  }
  // The zeroed block supplies that closing null: after three arguments the slot with index 3 is
  // still null.
  std::unique_ptr<const char *, NativeFree> vector(
      static_cast<const char **>(nativeCalloc(sizeof(const char *) * kSlots)));
  std::vector<NativeText> texts;
  texts.reserve(static_cast<std::size_t>(arguments.size()));
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    texts.push_back(toNativeText(arguments.at(i)));
    // Each text is a heap block of its own, so this pointer stays valid when its owner moves
    // inside texts.
    vector.get()[i] = texts.back().get();
  }
  // Commands and properties draw on the same counter but wait in separate maps, because their
  // replies come as different events.
  const auto id = static_cast<std::uint64_t>(nextReplyId_++);
  Completer<int> reply;
  Future<int> answer = reply.future();
  commandReplies_.emplace(id, std::move(reply));
  const int status = mpv_->mpv_command_async(nativeHandle_, id, vector.get());
  if (status < 0) {
    commandReplies_.erase(id);
    co_return status;
  }
  co_return co_await answer;
}

// Only exceptions count as failure here, and the first one is rethrown at the end. The status
// numbers are dropped, so a command the engine refused passes as answered.
Future<void> NativePlayer::awaitReplies(std::vector<Future<int>> replies) {
  auto self = shared_from_this();
  // In order; every one is awaited even after a failure, so none is left unobserved.
  std::exception_ptr failure;
  for (Future<int> &reply : replies) {
    try {
      co_await reply;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

Future<void> NativePlayer::open(Media media) {
  return locked([this, media] { return openBody(media); });
}
Future<void> NativePlayer::play() {
  return locked([this] { return playBody(); });
}
Future<void> NativePlayer::pause() {
  return locked([this] { return pauseBody(); });
}
Future<void> NativePlayer::seek(std::chrono::microseconds position, bool synchronized) {
  // Without the lock a seek does not wait for an operation in progress, on this player or another.
  if (!synchronized) {
    return seekBody(position);
  }
  return locked([this, position] { return seekBody(position); });
}
// Takes no lock either, so it can start while an open is still running.
Future<void> NativePlayer::stop(bool notify) { return stopBody(notify); }

// Replaces what is loaded: it stops the engine, appends the new address while paused, then picks
// entry 0. Playback stays paused until play() is called.
Future<void> NativePlayer::openBody(Media media) {
  auto self = shared_from_this();
  co_await preamble();
  // onLoadHook finds the start position by indexing medias_ with the engine's playlist position.
  // The list must therefore be in place before anything loads, in the same order as the addresses.
  medias_ = {media};
  co_await stopBody(true);
  QStringList addresses;
  for (const Media &m : medias_) {
    addresses << _sanitizeUri(m.uri());
  }
  std::vector<QStringList> loads;
  std::optional<QString> playlistPath;
  if (std::any_of(addresses.cbegin(), addresses.cend(),
                  [](const QString &a) { return a.startsWith(QString::fromUtf8("fd://")); })) {
    for (const QString &address : addresses) {
      loads.push_back(QStringList{QString::fromUtf8("loadfile"), address, QString::fromUtf8("append")});
    }
  } else {
    QByteArray playlist;
    for (const QString &address : addresses) {
      // The list has one address to a line, so a break inside an address would make two entries of
      // it and shift the positions that onLoadHook relies on.
      if (hasLineBreak(address)) {
        throw ArgumentError(QString::fromUtf8("Invalid media address: a line break in %1").arg(address),
                            QString::fromUtf8("uri"), address);
      }
      playlist += address.toUtf8() + '\n';
    }
    const QString path = TempFile::create();
    try {
      writeWhole(path, playlist);
    } catch (...) {
      // Deletion is scheduled only further down, so a list that could not be written has to be
      // removed here.
      QFile::remove(path);
      throw;
    }
    playlistPath = path;
    loads.push_back(QStringList{QString::fromUtf8("loadlist"), path, QString::fromUtf8("append")});
  }
  // The engine runs its requests in the order they come: the load goes out
  // right behind the pause, and the replies are awaited together. The entry is
  // chosen only after: the engine reads a list on a thread of its own.
  std::vector<Future<int>> replies;
  replies.push_back(_setPropertyFlag(true));
  for (const QStringList &load : loads) replies.push_back(_command(load));
  std::exception_ptr failure;
  try {
    co_await awaitReplies(std::move(replies));
    co_await _setPropertyInt64(0);
  } catch (...) {
    failure = std::current_exception();
  }
  if (playlistPath) {
    // The engine has read the list once the load answered (or gave up).
    QTimer::singleShot(kPlaylistLifetime, QCoreApplication::instance(), [path = *playlistPath] {
      if (!QFile::remove(path) && QFile::exists(path)) {
        std::fprintf(stderr, "reelkit: could not delete the playlist %s\n", qPrintable(path));
      }
    });
  }
  if (failure) std::rethrow_exception(failure);
}

Future<void> NativePlayer::stopBody(bool notify) {
  auto self = shared_from_this();
  co_await preamble();
  // Cleared before the commands go out. The engine's own changes while stopping would otherwise
  // reach the listeners as a change of playback or as buffering.
  isPlayingStateChangeAllowed_ = false;
  isBufferingStateChangeAllowed_ = false;
  stepping_ = false;
  {
    // Sent back to back; the state is reset once all three have answered.
    std::vector<Future<int>> replies;
    replies.push_back(_command(QStringList{QString::fromUtf8("stop")}));
    replies.push_back(_command(QStringList{QString::fromUtf8("playlist-clear")}));
    replies.push_back(_command(QStringList{QString::fromUtf8("playlist-play-index"), QString::fromUtf8("none")}));
    co_await awaitReplies(std::move(replies));
  }
  // Volume and speed are engine settings that outlive a file, so both are carried over. The rest
  // goes back to its defaults.
  PlayerState fresh;
  fresh.volume = state_.volume;
  fresh.rate = state_.rate;
  setState(fresh);
  // Teardown passes false: the state is reset, but listeners get no last round of values before
  // their streams close.
  if (notify) {
    controllers_.playing.add(false);
    controllers_.completed.add(false);
    controllers_.position.add(std::chrono::microseconds(0));
    controllers_.duration.add(std::chrono::microseconds(0));
    controllers_.buffering.add(false);
    controllers_.buffer.add(std::chrono::microseconds(0));
    controllers_.videoParams.add(VideoParams{});
    controllers_.tracks.add(Tracks{});
    controllers_.width.add(std::nullopt);
    controllers_.height.add(std::nullopt);
    // There must be two entries, the main text and the secondary one, because handleProperty
    // writes to index 0 or 1.
    controllers_.subtitle.add(QStringList{QString(), QString()});
  }
}

Future<void> NativePlayer::playBody() {
  auto self = shared_from_this();
  co_await preamble();
  // Listeners hear of the change before the engine confirms it. The flag is raised before the
  // request too, so the pause event it causes is taken as a change of playback.
  state_.playing = true;
  controllers_.playing.add(true);
  isPlayingStateChangeAllowed_ = true;
  stepping_ = false;
  // After the end, playing means starting over: seek to zero, select the first entry again, then
  // unpause. seekBody also clears completed.
  if (state_.completed) {
    co_await seekBody(std::chrono::microseconds(0));
    co_await _setPropertyInt64(0);
  }
  co_await _setPropertyFlag(false);
}

Future<void> NativePlayer::pauseBody() {
  auto self = shared_from_this();
  co_await preamble();
  state_.playing = false;
  controllers_.playing.add(false);
  // playing was set to false just above, so this turns the permission off. Pause events from the
  // engine then go to the frame-step branch of handleProperty.
  isPlayingStateChangeAllowed_ = state_.playing;
  // Pausing makes the core idle, which would otherwise show as buffering. handleProperty ignores
  // that first core-idle event and raises the flag again.
  isBufferingStateChangeAllowed_ = false;
  co_await _setPropertyFlag(true);
}

// Takes an absolute position from the start of the file. state_.position is not touched here; it
// follows when the engine reports time-pos.
Future<void> NativePlayer::seekBody(std::chrono::microseconds position) {
  auto self = shared_from_this();
  co_await preamble();
  {
    const QStringList command{QString::fromUtf8("seek"), seekSecondsText(position), QString::fromUtf8("absolute")};
    co_await _command(command);
  }
  state_.completed = false;
  controllers_.completed.add(false);
}

Future<void> NativePlayer::setRate(double rate) {
  return locked([this, rate]() -> Future<void> {
    auto self = shared_from_this();
    co_await preamble();
    // Written so that NaN is refused too.
    if (!(rate > 0.0)) {
      throw ArgumentError(QString::fromUtf8("Must be greater than 0.0"), QString::fromUtf8("rate"), rate);
    }
    // speed is not among the observed properties, so state and stream are updated here and not by
    // an event.
    state_.rate = rate;
    controllers_.rate.add(rate);
    co_await _setPropertyDouble(QString::fromUtf8("speed"), rate);
  });
}

Future<void> NativePlayer::setVolume(double volume) {
  return locked([this, volume]() -> Future<void> {
    auto self = shared_from_this();
    co_await preamble();
    // volume is observed, so state_ and the stream follow from the engine's own event.
    co_await _setPropertyDouble(QString::fromUtf8("volume"), volume);
  });
}

Future<void> NativePlayer::setAudioTrack(AudioTrack track) {
  return locked([this, track]() -> Future<void> {
    auto self = shared_from_this();
    co_await preamble();
    co_await _setPropertyString(QString::fromUtf8("aid"), track.id);
    // Records what was asked for. If that was auto, the next track-list event puts the track the
    // engine picked in its place.
    state_.track = state_.track.copyWith(track);
  });
}

Future<void> NativePlayer::setSubtitleTrack(SubtitleTrack track) {
  return locked([this, track]() -> Future<void> {
    auto self = shared_from_this();
    co_await preamble();
    // Cleared before the switch, so the last line of the old track does not stay up until the new
    // one has text.
    state_.subtitle = QStringList{QString(), QString()};
    controllers_.subtitle.add(state_.subtitle);
    // A numbered track is chosen through sid. With uri set, id holds the address instead, and
    // sub-add loads it and selects it in one command.
    if (!track.uri) {
      co_await _setPropertyString(QString::fromUtf8("sid"), track.id);
    } else {
      {
        const QStringList command{QString::fromUtf8("sub-add"), track.id, QString::fromUtf8("select"),
                         track.title.value_or(QString::fromUtf8("external")),
                         track.language.value_or(QString::fromUtf8("auto"))};
        co_await _command(command);
      }
    }
    // The empty first argument leaves the audio choice as it was.
    state_.track = state_.track.copyWith(std::nullopt, track);
  });
}

// Writes through the synchronous call and does not look at the status. preamble waits for the
// video output, so code that is part of that output's initialisation has to pass false, and must
// itself come after the handle was made.
Future<void> NativePlayer::setProperty(QString name, QString value, bool waitForInitialization) {
  auto self = shared_from_this();
  if (waitForInitialization) {
    co_await preamble();
  } else if (disposed_) {
    throw AssertionError(QString::fromUtf8("[Player] has been disposed"));
  }
  if (isPinned(name)) {
    co_return;
  }
  const NativeText n = toNativeText(name);
  const NativeText v = toNativeText(value);
  mpv_->mpv_set_property_string(nativeHandle_, n.get(), v.get());
}

Future<QString> NativePlayer::getProperty(QString name) {
  auto self = shared_from_this();
  co_await preamble();
  const NativeText n = toNativeText(name);
  char *value = mpv_->mpv_get_property_string(nativeHandle_, n.get());
  // A property with no value at the moment reads as an empty string, not as an error.
  if (!value) {
    co_return QString();
  }
  QString text;
  // The text belongs to libmpv and must go back through mpv_free on both ways out, since the
  // conversion can throw.
  try {
    text = fromNativeText(value);
  } catch (...) {
    mpv_->mpv_free(value);
    throw;
  }
  mpv_->mpv_free(value);
  co_return text;
}

Future<void> NativePlayer::command(QStringList arguments) {
  auto self = shared_from_this();
  co_await preamble();
  co_await _command(std::move(arguments));
}

Future<qint64> NativePlayer::handle() {
  auto self = shared_from_this();
  // Waits for readiness but not for the video output, so an output that is still initialising can
  // ask for the handle.
  co_await playerInitialized_.future();
  co_return reinterpret_cast<qint64>(nativeHandle_);
}

// ---- events ----

void NativePlayer::completeReply(std::map<std::uint64_t, Completer<int>> &replies, const mpv_event &event,
                                 const char *what) {
  auto it = replies.find(event.reply_userdata);
  if (it == replies.end()) {
    std::fprintf(stderr, "Warning: Received %s with unregistered ID %llu\n", what,
                 static_cast<unsigned long long>(event.reply_userdata));
    return;
  }
  // Taken out of the map before it is completed, because the coroutine that waited may run at once
  // and add new requests to the same map.
  Completer<int> reply = std::move(it->second);
  replies.erase(it);
  reply.complete(event.error);
}

// Handles an event in two stages: readiness and replies first, then the changes a ready player
// reports. libmpv keeps an event and its data only until the next mpv_wait_event on the handle, so
// the caller must not fetch another one before this future has ended.
Future<void> NativePlayer::_handler(mpv_event *event) {
  auto self = shared_from_this();
  if (!event) {
    co_return;
  }
  if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && event->data) {
    const auto *property = static_cast<const mpv_event_property *>(event->data);
    if (property->name && std::strcmp(property->name, "idle-active") == 0 && property->format == MPV_FORMAT_FLAG) {
      try {
        // This wait cannot block creation: idle-active is observed after the property replies are
        // in, and runCreate awaits no further event from there on.
        co_await creation_;
        // Later idle-active events find readiness complete and change nothing, and one that comes
        // after the time limit does not undo the failure. The flag's value is not looked at.
        if (!playerInitialized_.isCompleted()) {
          readinessTimer_.cancel();
          playerInitialized_.complete();
        }
      } catch (...) {
        // Creation failed; readiness already carries that error.
      }
    }
  }
  // Replies are served before the readiness test below because runCreate waits for them in order
  // to become ready.
  if (event->event_id == MPV_EVENT_SET_PROPERTY_REPLY) {
    completeReply(propertyReplies_, *event, "MPV_EVENT_SET_PROPERTY_REPLY");
  }
  if (event->event_id == MPV_EVENT_COMMAND_REPLY) {
    completeReply(commandReplies_, *event, "MPV_EVENT_COMMAND_REPLY");
  }
  const Future<void> ready = playerInitialized_.future();
  if (!ready.isReady() || ready.hasError()) {
    co_return;
  }
  switch (event->event_id) {
    case MPV_EVENT_START_FILE:
      // During an open the permission is off, cleared by stopBody, so a new file shows as
      // buffering but not as playing.
      if (isPlayingStateChangeAllowed_) {
        state_.playing = true;
        state_.completed = false;
        controllers_.playing.add(true);
        controllers_.completed.add(false);
      }
      state_.buffering = true;
      controllers_.buffering.add(true);
      break;
    // Other reasons pass without a change here: a normal end is reported through eof-reached, and
    // a stop resets the state in stopBody.
    case MPV_EVENT_END_FILE:
      // A load that failed is over: nothing plays and nothing is awaited.
      if (event->data &&
          static_cast<const mpv_event_end_file *>(event->data)->reason == MPV_END_FILE_REASON_ERROR) {
        if (isPlayingStateChangeAllowed_ && state_.playing) {
          state_.playing = false;
          controllers_.playing.add(false);
        }
        stepping_ = false;
        isBufferingStateChangeAllowed_ = false;
        if (state_.buffering) {
          state_.buffering = false;
          controllers_.buffering.add(false);
        }
      }
      break;
    case MPV_EVENT_PROPERTY_CHANGE:
      if (event->data) {
        handleProperty(*static_cast<const mpv_event_property *>(event->data));
      }
      break;
    case MPV_EVENT_LOG_MESSAGE:
      if (event->data) {
        handleLog(*static_cast<const mpv_event_log_message *>(event->data));
      }
      break;
    case MPV_EVENT_HOOK:
      if (event->data) {
        handleHook(*static_cast<const mpv_event_hook *>(event->data));
      }
      break;
    default:
      break;
  }
}

void NativePlayer::handleProperty(const mpv_event_property &p) {
  if (!p.name || !p.data) {
    return;  // format none: no value
  }
  const QLatin1StringView name(p.name);
  // These three readers check the format before they cast the data, so a value of another type is
  // passed over and not misread.
  auto flag = [&]() -> std::optional<int> {
    if (p.format != MPV_FORMAT_FLAG) return std::nullopt;
    return *static_cast<const int *>(p.data);
  };
  auto number = [&]() -> std::optional<double> {
    if (p.format != MPV_FORMAT_DOUBLE) return std::nullopt;
    return *static_cast<const double *>(p.data);
  };
  auto node = [&]() -> const mpv_node * {
    return p.format == MPV_FORMAT_NODE ? static_cast<const mpv_node *>(p.data) : nullptr;
  };

  if (name == QLatin1StringView("pause")) {
    if (auto v = flag(); v && isPlayingStateChangeAllowed_) {
      // The property says paused, the state says playing, so 0 becomes true.
      state_.playing = *v == 0;
      controllers_.playing.add(state_.playing);
    } else if (v) {
      // While the user's pause holds, the engine only unpauses to step a frame;
      // pausing again completes the step, which waited for nothing.
      if (*v == 0) {
        stepping_ = true;
      } else if (stepping_) {
        stepping_ = false;
        isBufferingStateChangeAllowed_ = false;
        if (state_.buffering) {
          state_.buffering = false;
          controllers_.buffering.add(false);
        }
      }
    }
  } else if (name == QLatin1StringView("core-idle")) {
    if (auto v = flag()) {
      // The first core-idle event after a pause or stop finds the permission off, so its 1 is not
      // shown as buffering, but it raises the flag. A later 1 then counts. A 0 means the core is
      // running and ends buffering in either case.
      if (*v == 1) {
        if (isBufferingStateChangeAllowed_) {
          state_.buffering = true;
          controllers_.buffering.add(true);
        }
      } else {
        state_.buffering = false;
        controllers_.buffering.add(false);
      }
      isBufferingStateChangeAllowed_ = true;
    }
  } else if (name == QLatin1StringView("paused-for-cache")) {
    if (auto v = flag()) {
      state_.buffering = *v == 1;
      controllers_.buffering.add(state_.buffering);
    }
  } else if (name == QLatin1StringView("demuxer-cache-time")) {
    if (auto v = number()) {
      state_.buffer = secondsToMicros(*v);
      controllers_.buffer.add(state_.buffer);
    }
  } else if (name == QLatin1StringView("time-pos")) {
    if (auto v = number()) {
      state_.position = secondsToMicros(*v);
      controllers_.position.add(state_.position);
    }
  } else if (name == QLatin1StringView("duration")) {
    if (auto v = number()) {
      state_.duration = secondsToMicros(*v);
      controllers_.duration.add(state_.duration);
    }
  } else if (name == QLatin1StringView("volume")) {
    if (auto v = number()) {
      state_.volume = *v;
      controllers_.volume.add(*v);
    }
  } else if (name == QLatin1StringView("track-list")) {
    const mpv_node *n = node();
    if (!n || n->format != MPV_FORMAT_NODE_ARRAY || !n->u.list) {
      return;
    }
    // Built from nothing on each event and then swapped in whole, so tracks that have gone do not
    // linger.
    Tracks tracks;
    std::optional<AudioTrack> selectedAudio;
    std::optional<SubtitleTrack> selectedSubtitle;
    const mpv_node_list &list = *n->u.list;
    for (int i = 0; i < list.num; ++i) {
      const mpv_node &element = list.values[i];
      if (element.format != MPV_FORMAT_NODE_MAP || !element.u.list) {
        continue;
      }
      QString id, kind;
      std::optional<QString> title, language;
      bool selected = false;
      const mpv_node_list &map = *element.u.list;
      for (int k = 0; k < map.num; ++k) {
        // keys and values are parallel arrays, so index k in one belongs to k in the other. Names
        // not listed below are skipped.
        if (!map.keys || !map.keys[k]) continue;
        const QLatin1StringView key(map.keys[k]);
        const mpv_node &value = map.values[k];
        if (key == QLatin1StringView("id")) {
          // The engine's number is kept as text, the form in which the track setters write it back
          // to aid and sid.
          if (auto v = nodeInt(value)) id = QString::number(*v);
        } else if (key == QLatin1StringView("type")) {
          if (auto v = nodeString(value)) kind = *v;
        } else if (key == QLatin1StringView("title")) {
          if (auto v = nodeString(value)) title = *v;
        } else if (key == QLatin1StringView("lang")) {
          if (auto v = nodeString(value)) language = *v;
        } else if (key == QLatin1StringView("selected")) {
          selected = value.format == MPV_FORMAT_FLAG && value.u.flag != 0;
        }
      }
      if (kind == QLatin1StringView("video")) {
        tracks.video.push_back({id, title, language});
      } else if (kind == QLatin1StringView("audio")) {
        tracks.audio.push_back({id, title, language});
        if (selected) selectedAudio = tracks.audio.back();
      } else if (kind == QLatin1StringView("sub")) {
        tracks.subtitle.push_back({id, title, language, false});
        // If two subtitle tracks are marked as selected, the later one in the list is kept.
        if (selected) selectedSubtitle = tracks.subtitle.back();
      }
    }
    // The engine's own choice is the current one: "auto" picks a track, and an
    // added file becomes a numbered track of the list.
    if (selectedAudio) state_.track.audio = *selectedAudio;
    if (selectedSubtitle) {
      // A file that is being added keeps its place until it turns up in the list as a selected
      // track. If any other track was current and none is selected now, the state becomes no
      // track.
      state_.track.subtitle = *selectedSubtitle;
    } else if (!state_.track.subtitle.uri) {
      state_.track.subtitle = SubtitleTrack::noTrack();
    }
    state_.tracks = tracks;
    controllers_.tracks.add(std::move(tracks));
  } else if (name == QLatin1StringView("sub-text") || name == QLatin1StringView("secondary-sub-text")) {
    const mpv_node *n = node();
    if (!n) return;
    auto text = nodeString(*n);
    if (!text) return;
    QStringList subtitle = state_.subtitle;
    // Changes one line and keeps the other: after the main text Hello, a secondary text Bonjour
    // sends both together.
    subtitle[name == QLatin1StringView("sub-text") ? 0 : 1] = *text;
    state_.subtitle = subtitle;
    controllers_.subtitle.add(subtitle);
  } else if (name == QLatin1StringView("eof-reached")) {
    // Only the change to 1 matters. If playing changes are not allowed, as after a pause,
    // completed is not reported, but buffering ends and the tracks are cleared all the same.
    if (auto v = flag(); v && *v == 1) {
      if (isPlayingStateChangeAllowed_) {
        state_.playing = false;
        state_.completed = true;
        controllers_.playing.add(false);
        controllers_.completed.add(true);
      }
      state_.buffering = false;
      state_.tracks = Tracks{};
      state_.track = Track{};
      controllers_.buffering.add(false);
      controllers_.tracks.add(Tracks{});
    }
  } else if (name == QLatin1StringView("video-params")) {
    const mpv_node *n = node();
    if (!n || n->format != MPV_FORMAT_NODE_MAP || !n->u.list) {
      return;
    }
    VideoParams params;
    const mpv_node_list &map = *n->u.list;
    for (int k = 0; k < map.num; ++k) {
      if (!map.keys || !map.keys[k]) continue;
      const QLatin1StringView key(map.keys[k]);
      if (key == QLatin1StringView("dw")) {
        params.dw = nodeInt(map.values[k]);
      } else if (key == QLatin1StringView("dh")) {
        params.dh = nodeInt(map.values[k]);
      } else if (key == QLatin1StringView("rotate")) {
        params.rotate = nodeInt(map.values[k]);
      }
    }
    if (filteredRotation_ != 0 && params.dw && params.dh) {
      // Adds the rotation in filteredRotation_ to the reported one and keeps the sum within a full
      // turn: 270 and 180 make 450, which becomes 90.
      params.rotate = (params.rotate.value_or(0) + filteredRotation_) % 360;
    }
    state_.videoParams = params;
    controllers_.videoParams.add(params);
    if (params.dw && params.dh) {
      const qint64 rotate = params.rotate.value_or(0);
      // A quarter turn swaps the sides: 1920 by 1080 with a rotation of 90 is published as 1080
      // wide and 1920 high. If either side is missing, the earlier width and height stay.
      const bool upright = rotate == 0 || rotate == 180;
      state_.width = upright ? *params.dw : *params.dh;
      state_.height = upright ? *params.dh : *params.dw;
      controllers_.width.add(state_.width);
      controllers_.height.add(state_.height);
    }
  }
}

void NativePlayer::handleLog(const mpv_event_log_message &message) {
  if (!message.prefix || !message.level || !message.text) {
    return;
  }
  const QString prefix = fromNativeText(message.prefix).trimmed();
  const QString level = fromNativeText(message.level).trimmed();
  const QString text = fromNativeText(message.text).trimmed();
  // Asking libmpv for the level error also brings fatal messages, so the exact comparison still
  // sorts some out.
  if (level != QLatin1StringView("error")) {
    return;
  }
  static const QStringList prefixes{QString::fromUtf8("file"), QString::fromUtf8("vd"), QString::fromUtf8("ad"),
                                    QString::fromUtf8("cplayer"), QString::fromUtf8("stream")};
  // FFmpeg's messages pass only when they concern a TCP connection: a text starting with tcp: is
  // sent on, one starting with http: is not.
  if (prefixes.contains(prefix) ||
      (prefix == QLatin1StringView("ffmpeg") && text.startsWith(QLatin1StringView("tcp:")))) {
    controllers_.error.add(text);
  }
}

// Handlers run to their end before the engine is told to continue, so the properties they set are
// in force for the file about to load. A hook name with no handler is simply continued.
void NativePlayer::handleHook(const mpv_event_hook &hook) {
  // libmpv holds the load or unload until it hears back, whatever failed here.
  try {
    if (hook.name && std::strcmp(hook.name, "on_load") == 0) {
      onLoadHook();
    } else if (hook.name && std::strcmp(hook.name, "on_unload") == 0) {
      onUnloadHook();
    } else if (hook.name) {
      auto it = extraHooks_.find(QString::fromUtf8(hook.name));
      if (it != extraHooks_.end()) {
        it->second(*this);
      }
    }
  } catch (...) {
    printError("hook failed", std::current_exception());
  }
  mpv_->mpv_hook_continue(nativeHandle_, hook.id);
}

// Gives the file about to load its request headers and its start position. The two parts catch
// their errors separately, so a failure with the headers does not lose the position.
void NativePlayer::onLoadHook() {
  try {
    const NativeText name = toNativeText(QString::fromUtf8("path"));
    char *raw = mpv_->mpv_get_property_string(nativeHandle_, name.get());
    if (!raw) {
      throw ReelkitError(QString::fromUtf8("Cannot read the engine's path"));
    }
    QString path;
    try {
      path = fromNativeText(raw);
    } catch (...) {
      mpv_->mpv_free(raw);
      throw;
    }
    mpv_->mpv_free(raw);
    // The engine's spelling of the address is normalised first, so that it can match the key under
    // which the headers were registered.
    const std::optional<HttpHeaders> headers = Media::registeredHeaders(Media::normalizeURI(path));
    if (headers && !headers->isEmpty()) {
      std::vector<NativeText> texts;
      for (const auto &[key, value] : *headers) {
        // A line break would smuggle another header into the request.
        if (hasLineBreak(key) || hasLineBreak(value)) {
          continue;
        }
        texts.push_back(toNativeText(key + QString::fromUtf8(": ") + value));
      }
      // The nodes only borrow: texts, values and list stay owned here and must outlive the
      // mpv_set_property call. The extra element keeps the size above zero when all headers were
      // left out.
      std::unique_ptr<mpv_node, NativeFree> values(
          static_cast<mpv_node *>(nativeCalloc(sizeof(mpv_node) * (texts.size() + 1))));
      for (std::size_t i = 0; i < texts.size(); ++i) {
        values.get()[i].format = MPV_FORMAT_STRING;
        values.get()[i].u.string = texts[i].get();
      }
      std::unique_ptr<mpv_node_list, NativeFree> list(static_cast<mpv_node_list *>(nativeCalloc(sizeof(mpv_node_list))));
      list->num = static_cast<int>(texts.size());
      list->values = values.get();
      mpv_node top{};
      top.format = MPV_FORMAT_NODE_ARRAY;
      top.u.list = list.get();
      const NativeText property = toNativeText(QString::fromUtf8("http-header-fields"));
      mpv_->mpv_set_property(nativeHandle_, property.get(), MPV_FORMAT_NODE, &top);
    }
  } catch (...) {
    printError("on_load: request headers", std::current_exception());
  }

  // If the engine gives no position, this stays at -1 and the range test skips the start time.
  std::int64_t position = -1;
  {
    const NativeText name = toNativeText(QString::fromUtf8("playlist-pos"));
    mpv_->mpv_get_property(nativeHandle_, name.get(), MPV_FORMAT_INT64, &position);
  }
  if (position >= 0 && position < static_cast<std::int64_t>(medias_.size())) {
    const Media &media = medias_[static_cast<std::size_t>(position)];
    if (media.start()) {
      try {
        const NativeText name = toNativeText(QString::fromUtf8("start"));
        // A start of 90 seconds is written as 90.000. It is a player-wide property, which is why
        // onUnloadHook resets it for the next file.
        const NativeText value = toNativeText(startSecondsText(*media.start()));
        mpv_->mpv_set_property_string(nativeHandle_, name.get(), value.get());
      } catch (...) {
        printError("on_load: start", std::current_exception());
      }
    }
  }
}

void NativePlayer::onUnloadHook() {
  try {
    // An empty list: libmpv 0.35 ignores a node of format none here, and the
    // previous media's headers would then go out with the next address.
    std::unique_ptr<mpv_node_list, NativeFree> list(static_cast<mpv_node_list *>(nativeCalloc(sizeof(mpv_node_list))));
    // The zeroed list has a count of 0 and no values, which makes it a valid empty array.
    mpv_node empty{};
    empty.format = MPV_FORMAT_NODE_ARRAY;
    empty.u.list = list.get();
    const NativeText name = toNativeText(QString::fromUtf8("http-header-fields"));
    mpv_->mpv_set_property(nativeHandle_, name.get(), MPV_FORMAT_NODE, &empty);
  } catch (...) {
    printError("on_unload: request headers", std::current_exception());
  }
  for (const char *property : {"start", "end"}) {
    // Each property has its own try, so a failure with start does not leave end in place.
    try {
      const NativeText name = toNativeText(QString::fromLatin1(property));
      const NativeText value = toNativeText(QString::fromUtf8("none"));
      mpv_->mpv_set_property_string(nativeHandle_, name.get(), value.get());
    } catch (...) {
      printError("on_unload", std::current_exception());
    }
  }
}

Future<void> NativePlayer::addHook(const QString &name, std::function<void(NativePlayer &)> run) {
  auto self = shared_from_this();
  // Not the whole preamble: the video output adds its hook while it initialises.
  if (disposed_) {
    throw AssertionError(QString::fromUtf8("[Player] has been disposed"));
  }
  co_await playerInitialized_.future();
  // The first handler for a name stays, and later ones are dropped without an error. The names
  // on_load and on_unload do not reach this map, because handleHook serves them first.
  if (extraHooks_.count(name)) {
    co_return;
  }
  // Stored before the engine knows of the hook, so its first event already finds the handler.
  extraHooks_[name] = std::move(run);
  const NativeText text = toNativeText(name);
  mpv_->mpv_hook_add(nativeHandle_, 0, text.get(), 0);
}

// ---- teardown ----

Future<void> NativePlayer::dispose() {
  if (videoOutputAttached) {
    return Future<void>::failed(std::make_exception_ptr(
        UnsupportedError(QString::fromUtf8("Awaited native destruction requires an unattached native embedding"))));
  }
  if (!awaitedDisposal_) {
    // The order matters: stopping needs replies, so events must still flow during quiesce; the
    // streams and release callbacks follow, then event delivery ends, and only then may the handle
    // be destroyed. The object is kept between calls, so another dispose joins the running attempt
    // or resumes a failed one.
    awaitedDisposal_ = std::make_shared<AwaitedNativeDisposal>(
        std::vector<AwaitedNativeDisposal::Step>{[this] { return quiesce(); },
                                                 [this] { return disposePlatform(); },
                                                 [this] { return drainEvents(); },
                                                 // References need no release here.
                                                 [] { return Future<void>::ready(); }},
        [this] { return destroyHandle(); });
  }
  auto self = shared_from_this();
  // The steps use a bare this, so self travels with the body to keep the player alive until the
  // teardown has ended.
  return awaitedDisposal_->dispose([self](std::function<Future<void>()> body) {
    return lock().synchronized([self, body] { return body(); });
  });
}

Future<void> NativePlayer::quiesce() {
  auto self = shared_from_this();
  if (disposed_) {
    throw AssertionError(QString::fromUtf8("[Player] has been disposed"));
  }
  // The whole teardown holds the player lock, so creation has ended by now.
  bool ready = false;
  // The wait is bounded once creation has ended, because the timer fails readiness after ten
  // seconds. A player whose creation failed still goes on to be marked as disposed.
  try {
    co_await creation_;
    co_await playerInitialized_.future();
    ready = true;
  } catch (...) {
    // Never ready: nothing plays, so there is nothing to stop.
  }
  if (ready) {
    co_await stopBody(false);
  }
  // Set only now, because the preamble inside stopBody would refuse a disposed player.
  disposed_ = true;
}

Future<void> NativePlayer::disposePlatform() {
  auto self = shared_from_this();
  // The streams are closed first, so nothing a release callback does can reach a listener. A
  // callback that throws is printed and the next one still runs.
  co_await controllers_.closeAll();
  for (const auto &callback : releaseCallbacks) {
    try {
      co_await callback();
    } catch (...) {
      printError("release callback failed", std::current_exception());
    }
  }
}

Future<void> NativePlayer::drainEvents() {
  auto self = shared_from_this();
  // If creation failed early there may be no handle, or none that is registered for events.
  if (nativeHandle_ && Initializer::instance().isRegistered(nativeHandle_)) {
    co_await Initializer::instance().disposeAndDrain(nativeHandle_);
  }
  // Nothing answers these any more; their waiters fail with a broken promise.
  propertyReplies_.clear();
  commandReplies_.clear();
}

Future<void> NativePlayer::destroyHandle() {
  auto self = shared_from_this();
  if (!nativeHandle_) {
    co_return;
  }
  // The worker thread gets a table of its own. The handle is cleared only after success, and a
  // null handle ends this step at once.
  co_await destroyNativeHandle(mpv_->fresh(), nativeHandle_);
  nativeHandle_ = nullptr;
}

Future<void> AwaitedNativeDisposal::dispose(std::function<Future<void>(std::function<Future<void>()>)> runner) {
  // Callers that come while an attempt runs, or after it succeeded, share its result.
  if (disposeFuture_) {
    return *disposeFuture_;
  }
  Future<void> attempt = runner([this] { return run(); });
  auto shared = std::make_shared<Completer<void>>();
  Future<void> result = shared->future();
  // Stored before the continuation is attached: an attempt that is already over may call back at
  // once, and the reset must then find this future.
  disposeFuture_ = result;
  attempt.then([shared] { shared->complete(); },
               [self = shared_from_this(), shared, result](std::exception_ptr error) {
                 // A failed attempt is forgotten: the next call resumes at the failed step.
                 if (self->disposeFuture_ && self->disposeFuture_->state() == result.state()) {
                   self->disposeFuture_.reset();
                 }
                 shared->completeError(error);
               });
  return result;
}

Future<void> AwaitedNativeDisposal::run() {
  while (nextStep_ < steps_.size()) {
    co_await steps_[nextStep_]();
    // Moves on only after the step succeeded. If the step with index 2 throws, the next dispose
    // starts there and does not repeat 0 and 1.
    ++nextStep_;
  }
  // Destruction is started once at most. Its future is kept even when it failed, so a repeated
  // dispose gets the same result and does not pass the handle to libmpv again.
  if (!destroyFuture_) {
    destroyFuture_ = destroy_();
  }
  co_await *destroyFuture_;
}

// mpv_terminate_destroy blocks until the engine has shut down, so it runs on a thread of its own.
// The future completes on the application object's thread, which needs its event loop running for
// that.
Future<void> destroyNativeHandle(std::shared_ptr<MPV> functions, mpv_handle *handle) {
  struct Job {
    Completer<void> done;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  Future<void> future = job->done.future();
  QThread *thread = QThread::create([job, functions, handle] {
    try {
      functions->mpv_terminate_destroy(handle);
    } catch (...) {
      // An exception that left the thread's function would end the process, so it is carried over
      // in job and reported through the future.
      job->error = std::current_exception();
    }
#ifdef __GLIBC__
    // The engine's caches and frames were spread over its threads' heaps; freed,
    // they stay mapped until trimmed, so a closed player would keep its size.
    malloc_trim(0);
#endif
  });
  thread->setObjectName(QString::fromUtf8("reelkit.native-destroy"));
  QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [thread, job] {
    // finished is emitted shortly before the thread really ends, so it is joined before it is
    // deleted.
    thread->wait();
    thread->deleteLater();
    if (job->error) {
      job->done.completeError(job->error);
    } else {
      job->done.complete();
    }
  });
  thread->start();
  return future;
}

}  // namespace tavro
