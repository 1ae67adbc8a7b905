/*
 * Connects an engine player's video to a texture made by the native output plugin. VideoController
 * starts a WindowsVideoController, which configures the engine, registers itself under the engine
 * handle and asks the plugin over a method channel to create the output. The reply and later
 * resize messages carry the texture id and size, which travel back through signals.
 * WindowsControllerLifetime orders this work: initialization first, then queued resizes one after
 * another, then the close. A generation number sent with the handle lets both sides tell one
 * controller from another that used the same handle.
 */
#include "reelkit_video/video_controller.h"

#include "async/microtask.h"
#include "async/timer.h"
#include "reelkit/errors.h"
#include "reelkit/native_library.h"
#include "reelkit_video/gl_video_renderer.h"
#include "reelkit_video/video_output_plugin.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <vector>

namespace tavro {
namespace {

// Starts at 1 and only grows, so two controllers in one process never share a generation, even
// when the engine reuses a handle value.
qint64 nextGeneration() {
  static qint64 counter = 0;
  return ++counter;
}

// Engine player -> its controller, without keeping either alive.
std::vector<std::pair<std::weak_ptr<NativePlayer>, std::weak_ptr<WindowsVideoController>>> &owners() {
  // Both sides are weak, so entries go stale when a player or controller dies. create() sweeps
  // them out before it searches, while controllerOf() just gets null from them.
  static std::vector<std::pair<std::weak_ptr<NativePlayer>, std::weak_ptr<WindowsVideoController>>> map;
  return map;
}

// Routes plugin messages, which carry just a handle number, to the controller that registered it.
// initializeBody() adds the entry and closeBody() removes it once the plugin has confirmed the
// close.
std::map<qint64, std::weak_ptr<WindowsVideoController>> &byHandle() {
  static std::map<qint64, std::weak_ptr<WindowsVideoController>> map;
  return map;
}

// Installs the handler on first use, before the caller can send anything, so a message the plugin
// sends in answer to Create already finds onMethod() in place. The flag keeps later calls from
// installing it again.
MethodChannel &channel() {
  static bool handlerInstalled = false;
  MethodChannel &c = MethodChannel::named(kVideoChannelName);
  if (!handlerInstalled) {
    handlerInstalled = true;
    c.setMethodCallHandler([](const QString &method, const QVariant &arguments) {
      return WindowsVideoController::onMethod(method, arguments);
    });
  }
  return c;
}

// The pointer must hold an exception, since rethrowing a null one is undefined. The callers pass
// what a catch block or a failed future gave them.
QString text(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// A value that channelInt cannot read counts as a mismatch, so a reply lacking its handle or
// generation is refused in the same way as one with the wrong number.
bool matches(const QVariantMap &map, const QString &key, qint64 expected) {
  const auto value = channelInt(map.value(key));
  return value && *value == expected;
}

// Integers are tried first, then floating-point values; infinity and NaN give nothing. Without
// that, a NaN size would pass the "<= 0" test in applyTexture(), because comparisons with NaN are
// false.
std::optional<double> finiteNumber(const QVariant &value) {
  if (auto i = channelInt(value)) return static_cast<double>(*i);
  if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
    const double d = value.toDouble();
    if (std::isfinite(d)) return d;
  }
  return std::nullopt;
}

// What the hook before the decoders start needs of the file's first video track.
struct VideoTrackFacts {
  // Degrees as the file states them, possibly negative or above 360; uprightRotation() brings them
  // into range. A width or height left at 0 means unknown, and the users of these facts then fall
  // back.
  std::int64_t rotation = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double pixelAspect = 0;  // 0: not stated
};

VideoTrackFacts firstVideoTrack(MPV &mpv, mpv_handle *handle) {
  VideoTrackFacts facts;
  mpv_node node{};
  // On failure nothing was put in the node, so there is nothing to free and the default facts go
  // back.
  if (mpv.mpv_get_property(handle, "track-list", MPV_FORMAT_NODE, &node) < 0) return facts;
  if (node.format == MPV_FORMAT_NODE_ARRAY && node.u.list) {
    for (int i = 0; i < node.u.list->num; ++i) {
      const mpv_node &track = node.u.list->values[i];
      if (track.format != MPV_FORMAT_NODE_MAP || !track.u.list) continue;
      bool video = false;
      // Collected apart from the result because the keys can come in any order: the size may be
      // read before "type" shows whether this is a video track. The values of an audio or subtitle
      // track are dropped with it.
      VideoTrackFacts found;
      for (int k = 0; k < track.u.list->num; ++k) {
        const char *key = track.u.list->keys[k];
        const mpv_node &value = track.u.list->values[k];
        if (std::strcmp(key, "type") == 0 && value.format == MPV_FORMAT_STRING) {
          video = std::strcmp(value.u.string, "video") == 0;
        } else if (value.format == MPV_FORMAT_INT64) {
          if (std::strcmp(key, "demux-rotation") == 0) found.rotation = value.u.int64;
          if (std::strcmp(key, "demux-w") == 0) found.width = value.u.int64;
          if (std::strcmp(key, "demux-h") == 0) found.height = value.u.int64;
        } else if (value.format == MPV_FORMAT_DOUBLE && std::strcmp(key, "demux-par") == 0) {
          found.pixelAspect = value.u.double_;
        }
      }
      if (video) {
        facts = found;
        break;
      }
    }
  }
  // The engine allocated the node's lists and strings, so they must be freed through it. The facts
  // hold plain numbers and stay valid afterwards.
  mpv.mpv_free_node_contents(&node);
  return facts;
}

// libmpv 0.35's software renderer crops the source by the rotated size and
// aborts on a rotated picture. Before the decoders start, a rotation in the file
// is undone at the decoder and done by a filter instead, so frames arrive
// upright with no rotation left for the renderer.
void uprightRotation(NativePlayer &player, std::int64_t demuxRotation) {
  MPV &mpv = *player.functions();
  mpv_handle *handle = player.nativeHandle();
  // C++ keeps the sign of the left operand in a remainder, hence the added turn: -90 gives -90,
  // then 270, then 270. 450 gives 90. Angles other than 90, 180 and 270 are treated as no
  // rotation.
  std::int64_t rotation = ((demuxRotation % 360) + 360) % 360;
  const char *filter = "";
  switch (rotation) {
    case 90:
      filter = "lavfi=[transpose=clock]";
      break;
    case 180:
      filter = "lavfi=[hflip,vflip]";
      break;
    case 270:
      filter = "lavfi=[transpose=cclock]";
      break;
    default:
      rotation = 0;
      break;
  }
  // Compares with what was last set on this player, not with zero. After a file turned by 90, an
  // upright one differs, so it goes on and sets video-rotate to 0 and an empty filter list;
  // otherwise the old turn would stay on.
  if (rotation == player.filteredRotation()) {
    return;  // nothing to change: most files have no rotation at all
  }
  // The opposite angle cancels the file's own: for 90 this is 270, and 90 + 270 is a full turn.
  // For 0 the outer remainder turns 360 into 0.
  const QByteArray undo = QByteArray::number((360 - rotation) % 360);
  mpv.mpv_set_property_string(handle, "video-rotate", undo.constData());
  mpv.mpv_set_property_string(handle, "vf", filter);
  player.setFilteredRotation(rotation);
}

// Each frame thread of the software decoder holds frames of its own, and the
// first picture comes out only once every thread has one: at start the engine
// allocates and clears them all before anything shows. Up to 1080p four
// threads decode far faster than real time and show the first frame sooner;
// larger pictures keep the engine's choice (one per core).
QString decoderThreadsFor(std::int64_t width, std::int64_t height) {
  // The height is 1088 rather than 1080 because coded heights are often rounded up to a multiple
  // of 16. The limit is on the area, so 1080x1920 counts as small too, while 3840x2160 gets "0".
  // With 2 cores a small picture gets 3 threads, with 8 cores it gets 4.
  constexpr std::int64_t kSmallPicture = 1920 * 1088;
  if (width <= 0 || height <= 0 || width * height > kSmallPicture) return QStringLiteral("0");
  return QString::number(std::min(4, QThread::idealThreadCount() + 1));
}

// The picture's display size as the file states it, in the shape the engine
// reports once decoding has begun (stretched by a stated pixel aspect, and
// with the rotation the filter does).
VideoParams statedPicture(const VideoTrackFacts &track, std::int64_t filteredRotation) {
  VideoParams params;
  if (track.width <= 0 || track.height <= 0) return params;
  std::int64_t width = track.width;
  std::int64_t height = track.height;
  // Only one side is ever enlarged, so no pixels are lost. 1440x1080 with an aspect of 4/3 becomes
  // 1920x1080; 720x576 with 0.9 becomes 720x640, as 576 / 0.9 is 640. An unstated aspect (0) or
  // exactly 1 leaves the size alone.
  if (track.pixelAspect > 1.0) {
    width = std::llround(static_cast<double>(width) * track.pixelAspect);
  } else if (track.pixelAspect > 0.0 && track.pixelAspect < 1.0) {
    height = std::llround(static_cast<double>(height) / track.pixelAspect);
  }
  params.dw = width;
  params.dh = height;
  // Width and height stay unswapped here; resize() exchanges them for a quarter turn. Swapping
  // them here as well would cancel that out.
  params.rotate = filteredRotation;
  return params;
}

// A linear search by address, since the hook is handed only a reference to the player. An expired
// owner locks to null and so cannot match. The result is null when the controller is gone, and
// callers must check it.
std::shared_ptr<WindowsVideoController> controllerOf(const NativePlayer &player) {
  for (const auto &[owner, controller] : owners()) {
    if (owner.lock().get() == &player) return controller.lock();
  }
  return nullptr;
}

// Runs from the engine's on_preloaded hook, when the tracks are known but decoding has not begun.
// The rotation must be settled first, because the stated size below reads the filteredRotation()
// that uprightRotation() stores.
void prepareVideoDecoding(NativePlayer &player) {
  const VideoTrackFacts track = firstVideoTrack(*player.functions(), player.nativeHandle());
  uprightRotation(player, track.rotation);
  // Runs at once (no wait for readiness); a disposed player has nothing to decode.
  player.setProperty(QStringLiteral("vd-lavc-threads"), decoderThreadsFor(track.width, track.height), false)
      .then([] {}, [](std::exception_ptr) {});
  // The engine holds its first frame until it is rendered (up to 0.2 s) and
  // may report the picture's size only once that frame is shown. Sized now,
  // the output renders the first frame as it comes; a size that turns out
  // otherwise is corrected by the engine's own report.
  if (auto controller = controllerOf(player); controller && !controller->closing()) {
    const VideoParams stated = statedPicture(track, player.filteredRotation());
    if (stated.dw) controller->queueResize(stated);
  }
}

}  // namespace

// ---- WindowsControllerLifetime ----

Future<void> WindowsControllerLifetime::initialize(Action action) {
  // Later callers share the first attempt and its outcome, a failure included; initialization is
  // not tried again.
  if (initializeFuture_) {
    return *initializeFuture_;
  }
  Completer<void> done;
  initializeFuture_ = done.future();
  initializeFuture_->state()->markObserved();
  // The body starts after the caller has returned, which leaves room for a close() in the same
  // turn. In that case the action is skipped and the future still succeeds, so callers must check
  // closing() themselves.
  scheduleMicrotask([self = shared_from_this(), action = std::move(action), done]() mutable {
    if (self->closing_) {
      done.complete();
      return;
    }
    action().then([done]() mutable { done.complete(); }, [done](std::exception_ptr e) mutable { done.completeError(e); });
  });
  return *initializeFuture_;
}

Future<void> WindowsControllerLifetime::run(Action action) {
  if (closing_) {
    return Future<void>::failed(std::make_exception_ptr(StateError(QStringLiteral("Video output closing"))));
  }
  Completer<void> step;
  Future<void> result = step.future();
  // Each step receives the current tail of the chain and becomes the new tail, so actions run one
  // at a time in call order. The caller gets the step's own future and not the chain's.
  chain_ = runStep(shared_from_this(), chain_, std::move(action), step);
  return result;
}

Future<void> WindowsControllerLifetime::runStep(std::shared_ptr<WindowsControllerLifetime> self, Future<void> previous,
                                                Action action, Completer<void> step) {
  co_await previous;  // never fails
  std::exception_ptr failure;
  try {
    // A failed initialization is rethrown here and fails this step without running its action. If
    // closing began while the step waited, the action is skipped but the step completes normally.
    if (self->initializeFuture_) {
      co_await *self->initializeFuture_;
    }
    if (!self->closing_) {
      co_await action();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The chain goes on whatever this step did; only the step's own future fails.
  if (failure) {
    step.completeError(failure);
  } else {
    step.complete();
  }
}

Future<void> WindowsControllerLifetime::close(Action action) {
  // Set at once, before any waiting, so run() refuses new work and steps still in the queue skip
  // their actions. It is never set back, even when the close fails.
  closing_ = true;
  if (closeFuture_) {
    return *closeFuture_;
  }
  Completer<void> done;
  closeFuture_ = done.future();
  auto self = shared_from_this();
  // Starts the close on a later turn of the event loop, so that loop must still be running. The
  // captured pointer keeps this object alive until then.
  QTimer::singleShot(0, QCoreApplication::instance(), [self, action = std::move(action), done]() mutable {
    runClose(self, std::move(action), done);
  });
  return *closeFuture_;
}

Future<void> WindowsControllerLifetime::runClose(std::shared_ptr<WindowsControllerLifetime> self, Action action,
                                                 Completer<void> done) {
  std::exception_ptr failure;
  try {
    if (self->initializeFuture_) {
      try {
        co_await *self->initializeFuture_;
      } catch (...) {
        // A failed initialisation still gets its close.
      }
    }
    // Steps that were already running finish before the close action starts, so a resize and a
    // dispose never overlap. The chain itself cannot fail, as runStep() puts errors into the
    // step's own future.
    co_await self->chain_;
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->closeFuture_.reset();  // the next close runs again
    done.completeError(failure);
  } else {
    done.complete();
  }
}

// ---- PlatformVideoController ----

PlatformVideoController::PlatformVideoController() { firstFrameRendered_.future().state()->markObserved(); }

void PlatformVideoController::setTexture(qint64 id, QRectF rect) {
  // The rectangle first: a listener of the id sees the matching size.
  rect_ = rect;
  emit rectChanged();
  id_ = id;
  emit idChanged();
}

void PlatformVideoController::clearTexture() {
  // Both values are emptied before either signal goes out, so a listener of one never sees the
  // other still set.
  id_.reset();
  rect_.reset();
  emit idChanged();
  emit rectChanged();
}

// ---- WindowsVideoController ----

WindowsVideoController::WindowsVideoController(std::shared_ptr<NativePlayer> player)
    : player_(std::move(player)), generation_(nextGeneration()) {
  // Hardware decoding straight to the GPU only when the GPU also renders.
  if (videoRenderMode() == VideoRenderMode::OpenGL) {
    configuration_.hwdec = QStringLiteral("auto");
  }
  decoderQuery_ = [](qint64 handle) { return queryDecoders(handle); };
  std::weak_ptr<NativePlayer> weak = player_;
  // Holds the player weakly, so this stored function does not keep it alive. Once the player is
  // gone, a set counts as done without doing anything.
  propertySetter_ = [weak](QString name, QString value) -> Future<void> {
    auto p = weak.lock();
    if (!p) return Future<void>::ready();
    return p->setProperty(std::move(name), std::move(value), false);
  };
}

WindowsVideoController::~WindowsVideoController() = default;

// Gives one controller per engine player: a second call returns the live one, and throws while
// that one is closing. The map holds it weakly, so the caller's pointer is what keeps it alive.
std::shared_ptr<WindowsVideoController> WindowsVideoController::create(Player &player) {
  const std::shared_ptr<NativePlayer> &engine = player.platform();
  auto &map = owners();
  std::erase_if(map, [](const auto &entry) { return entry.first.expired() || entry.second.expired(); });
  for (const auto &[owner, controller] : map) {
    if (owner.lock() == engine) {
      auto existing = controller.lock();
      if (existing->closing()) {
        throw StateError(QStringLiteral("Video output closing"));
      }
      return existing;
    }
  }
  std::shared_ptr<WindowsVideoController> controller(new WindowsVideoController(engine));
  engine->awaitedDisposalRequired = true;
  map.emplace_back(engine, controller);
  return controller;
}

Future<void> WindowsVideoController::initialize() {
  std::weak_ptr<WindowsVideoController> weak = weak_from_this();
  return lifetime_->initialize([weak]() -> Future<void> {
    if (auto self = weak.lock()) return self->initializeBody();
    return Future<void>::ready();
  });
}

// A close can begin at any wait, so closing() is checked again after the waits up to registration.
// Those early returns are not errors here; VideoController looks at closing() afterwards and turns
// that case into a failure.
Future<void> WindowsVideoController::initializeBody() {
  auto self = shared_from_this();
  co_await player_->creation();
  if (closing()) co_return;
  handle_ = co_await player_->handle();
  if (closing()) co_return;

  VideoOutputPlugin::ensureInstalled();
  const QVariant capabilities =
      co_await channel().invokeMethod(QString::fromUtf8("VideoOutputManager.Capabilities"));
  const QVariantMap caps = capabilities.toMap();
  if (capabilities.typeId() != QMetaType::QVariantMap || !matches(caps, QString::fromUtf8("acknowledgedDispose"), 1) ||
      !matches(caps, QString::fromUtf8("generationIdentity"), 1)) {
    throw UnsupportedError(QString::fromUtf8("Acknowledged Windows video plugin required"));
  }
  if (closing()) co_return;

  const QSet<QString> decoders = co_await decoderQuery_(*handle_);
  // H.264 serves as the probe for a library built with video decoders; without it, setup stops
  // before any engine property is changed.
  if (!decoders.contains(QString::fromUtf8("h264"))) {
    throw UnsupportedError(QString::fromUtf8("Video-capable reelkit library required"));
  }
  // Applied in this order, one by one: the output and the hardware decoding mode are in place
  // before "vid" lets the engine pick a video track. A timing offset of 0 asks for frames at their
  // display time rather than ahead of it.
  const std::pair<QString, QString> properties[] = {
      {QString::fromUtf8("vo"), configuration_.vo},
      {QString::fromUtf8("hwdec"), configuration_.hwdec},
      {QString::fromUtf8("vid"), QString::fromUtf8("auto")},
      {QString::fromUtf8("video-sync"), QString::fromUtf8("audio")},
      {QString::fromUtf8("video-timing-offset"), QString::fromUtf8("0")},
  };
  for (const auto &[name, value] : properties) {
    if (closing()) co_return;
    co_await propertySetter_(name, value);
  }
  if (closing()) co_return;
  co_await player_->addHook(QString::fromUtf8("on_preloaded"), prepareVideoDecoding);
  if (closing()) co_return;

  auto &owned = byHandle();
  // An entry whose controller has died is simply overwritten; a live one belonging to another
  // controller stops this one, since two outputs must not share a handle.
  if (auto it = owned.find(*handle_); it != owned.end()) {
    auto other = it->second.lock();
    if (other && other.get() != this) {
      throw StateError(QString::fromUtf8("Native video handle already owned"));
    }
  }
  owned[*handle_] = weak_from_this();

  std::weak_ptr<WindowsVideoController> weak = weak_from_this();
  // Sizes reported while Create is still pending are not lost: queueResize() goes through the
  // lifetime, whose steps wait for initialization to end.
  videoParamsSubscription_ = player_->stream().videoParams.stream().listen([weak](const VideoParams &params) {
    if (auto controller = weak.lock()) controller->queueResize(params);
  });

  // Set before the request is sent, so that closeBody() asks for a dispose even if Create fails or
  // its reply is refused. The plugin may then answer "notCreated", which counts as a valid close.
  created_ = true;
  QVariantMap configuration{{QString::fromUtf8("width"), QString::fromUtf8("1")},
                            {QString::fromUtf8("height"), QString::fromUtf8("1")},
                            {QString::fromUtf8("enableHardwareAcceleration"),
                             configuration_.enableHardwareAcceleration}};
  QVariantMap arguments{{QString::fromUtf8("handle"), QString::number(*handle_)},
                        {QString::fromUtf8("generation"), QVariant::fromValue<qint64>(generation_)},
                        {QString::fromUtf8("configuration"), configuration}};
  const QVariant reply = co_await channel().invokeMethod(QString::fromUtf8("VideoOutputManager.Create"), arguments);
  const QVariantMap map = reply.toMap();
  if (reply.typeId() != QMetaType::QVariantMap || !matches(map, QString::fromUtf8("handle"), *handle_) ||
      !matches(map, QString::fromUtf8("generation"), generation_) ||
      map.value(QString::fromUtf8("created")).typeId() != QMetaType::Bool ||
      !map.value(QString::fromUtf8("created")).toBool()) {
    throw StateError(QString::fromUtf8("Missing or mismatched Windows video creation receipt"));
  }
  // A close that began during Create will clear the texture, so there is no point in announcing it
  // first.
  if (!closing()) {
    applyTexture(map.value(QString::fromUtf8("textureId")), map.value(QString::fromUtf8("width")),
                 map.value(QString::fromUtf8("height")));
  }
}

// Checks everything before changing anything, so bad metadata leaves the previous texture and size
// in place. An id of 0 is valid; a zero or negative size is not.
void WindowsVideoController::applyTexture(const QVariant &textureId, const QVariant &width, const QVariant &height) {
  const auto id = channelInt(textureId);
  const auto w = finiteNumber(width);
  const auto h = finiteNumber(height);
  if (!id || *id < 0 || !w || !h || *w <= 0 || *h <= 0) {
    throw StateError(QStringLiteral("Invalid Windows texture metadata"));
  }
  setTexture(*id, QRectF(0, 0, *w, *h));
}

// Can be called at any time; the work waits its turn in the lifetime. Failures during a close,
// including the refusal by run(), are expected and dropped, while others are written to stderr.
void WindowsVideoController::queueResize(VideoParams params) {
  std::weak_ptr<WindowsVideoController> weak = weak_from_this();
  lifetime_->run([weak, params]() -> Future<void> {
    if (auto c = weak.lock()) return c->resize(params);
    return Future<void>::ready();
  }).then([] {}, [weak](std::exception_ptr error) {
    auto c = weak.lock();
    if (c && !c->closing()) {
      std::fprintf(stderr, "Windows video resize failed: %s\n", qPrintable(text(error)));
    }
  });
}

// Must run as a lifetime step: that guarantees initialization has ended without failure or
// closing, and so that handle_ is set before it is dereferenced below.
Future<void> WindowsVideoController::resize(VideoParams params) {
  auto self = shared_from_this();
  if (!params.dw || !params.dh || *params.dw <= 0 || *params.dh <= 0) {
    co_return;
  }
  // An absent rotation is none, as for the player's own width and height.
  const qint64 rotate = params.rotate.value_or(0);
  const bool upright = rotate == 0 || rotate == 180;
  // A quarter turn swaps the sides: 1920x1080 with a rotation of 90 asks for a 1080x1920 output.
  // An unchanged size sends nothing, so the engine's report after a correct early size costs no
  // round trip.
  const qint64 width = upright ? *params.dw : *params.dh;
  const qint64 height = upright ? *params.dh : *params.dw;
  if (width == width_ && height == height_) {
    co_return;
  }
  width_ = width;
  height_ = height;
  QVariantMap arguments{{QString::fromUtf8("handle"), QString::number(*handle_)},
                        {QString::fromUtf8("generation"), QVariant::fromValue<qint64>(generation_)},
                        {QString::fromUtf8("width"), QString::number(width)},
                        {QString::fromUtf8("height"), QString::number(height)}};
  const QVariant reply = co_await channel().invokeMethod(QString::fromUtf8("VideoOutputManager.SetSize"), arguments);
  const QVariantMap map = reply.toMap();
  if (reply.typeId() != QMetaType::QVariantMap || !matches(map, QString::fromUtf8("handle"), *handle_) ||
      !matches(map, QString::fromUtf8("generation"), generation_)) {
    throw StateError(QString::fromUtf8("Missing or mismatched Windows resize receipt"));
  }
  if (!closing()) {
    applyTexture(map.value(QString::fromUtf8("textureId")), map.value(QString::fromUtf8("width")),
                 map.value(QString::fromUtf8("height")));
  }
}

Future<QVariant> WindowsVideoController::onMethod(const QString &method, const QVariant &arguments) {
  const bool known = method == QLatin1StringView("VideoOutput.Resize") ||
                     method == QLatin1StringView("VideoOutput.FrameRendered") ||
                     method == QLatin1StringView("VideoOutput.SurfaceFailure");
  if (!known || arguments.typeId() != QMetaType::QVariantMap) {
    co_return QVariant();
  }
  const QVariantMap map = arguments.toMap();
  const auto handle = channelInt(map.value(QString::fromUtf8("handle")));
  if (!handle) co_return QVariant();
  auto it = byHandle().find(*handle);
  if (it == byHandle().end()) co_return QVariant();
  // The handle alone is not enough, as its value may be reused: a late message for an earlier
  // controller carries another generation and is dropped with an empty reply.
  auto controller = it->second.lock();
  if (!controller || controller->closing() ||
      !matches(map, QString::fromUtf8("generation"), controller->generation_)) {
    co_return QVariant();
  }
  if (method == QLatin1StringView("VideoOutput.FrameRendered")) {
    // A completer can be completed once, so further frame messages must be ignored.
    if (!controller->firstFrameRendered_.isCompleted()) controller->firstFrameRendered_.complete();
  } else if (method == QLatin1StringView("VideoOutput.SurfaceFailure")) {
    controller->player_->reportError(QString::fromUtf8("[native-surface-failure] ") +
                                     map.value(QString::fromUtf8("reason")).toString());
  } else {
    const QVariant rect = map.value(QString::fromUtf8("rect"));
    if (rect.typeId() == QMetaType::QVariantMap) {
      const QVariantMap r = rect.toMap();
      controller->applyTexture(map.value(QString::fromUtf8("id")), r.value(QString::fromUtf8("width")),
                               r.value(QString::fromUtf8("height")));
    }
  }
  co_return QVariant();
}

Future<void> WindowsVideoController::close() {
  // Releases anyone waiting for the first frame straight away, before the close has to wait for
  // initialization and queued resizes.
  if (!firstFrameRendered_.isCompleted()) {
    firstFrameRendered_.completeError(
        std::make_exception_ptr(StateError(QStringLiteral("Video output closed before its first rendered frame"))));
  }
  std::weak_ptr<WindowsVideoController> weak = weak_from_this();
  auto self = shared_from_this();
  // The strong capture keeps the controller alive until the plugin has answered, even if its owner
  // lets go right after calling this.
  return lifetime_->close([self]() { return self->closeBody(); });
}

Future<void> WindowsVideoController::closeBody() {
  auto self = shared_from_this();
  if (videoParamsSubscription_) {
    // Stops new sizes first. The subscription is then reset, so a repeated close after a failure
    // skips this part.
    co_await videoParamsSubscription_->cancel();
    videoParamsSubscription_.reset();
  }
  if (created_) {
    QVariantMap arguments{{QString::fromUtf8("handle"), QString::number(*handle_)},
                          {QString::fromUtf8("generation"), QVariant::fromValue<qint64>(generation_)}};
    const QVariant reply = co_await channel().invokeMethod(QString::fromUtf8("VideoOutputManager.Dispose"), arguments);
    // Throws unless the plugin confirms the close. The handle then stays registered and the
    // texture set, and as created_ is still true, the next close() sends the dispose again.
    requireWindowsCloseReceipt(reply, *handle_, generation_);
  }
  if (handle_) {
    auto it = byHandle().find(*handle_);
    // Removes only its own entry: a controller refused because the handle was already owned also
    // gets here, and must not unregister the real owner.
    if (it != byHandle().end() && it->second.lock().get() == this) byHandle().erase(it);
  }
  player_->videoOutputAttached = false;
  clearTexture();
  // The notifiers are done: nobody hears from this controller again.
  disconnect(this, nullptr, nullptr, nullptr);
}

// Accepts three outcomes that all leave no output behind; a repeated dispose may report
// "alreadyClosed". The types are checked as well as the values, because QVariant would convert
// other types, such as a non-empty string, to true.
void requireWindowsCloseReceipt(const QVariant &reply, qint64 handle, qint64 generation) {
  const QVariantMap map = reply.toMap();
  const QVariant closed = map.value(QStringLiteral("closed"));
  const QVariant disposition = map.value(QStringLiteral("disposition"));
  static const QStringList dispositions{QStringLiteral("closed"), QStringLiteral("alreadyClosed"),
                                        QStringLiteral("notCreated")};
  if (reply.typeId() != QMetaType::QVariantMap || !matches(map, QStringLiteral("handle"), handle) ||
      !matches(map, QStringLiteral("generation"), generation) || closed.typeId() != QMetaType::Bool ||
      !closed.toBool() || disposition.typeId() != QMetaType::QString ||
      !dispositions.contains(disposition.toString())) {
    throw StateError(QStringLiteral("Missing or mismatched acknowledged video close receipt"));
  }
}

// ---- VideoController ----

VideoController::VideoController(Player &player, QObject *parent)
    : QObject(parent), player_(player), windows_(WindowsVideoController::create(player)) {
  platformController_.future().state()->markObserved();
  // Set before initialization starts. The future of initializeBody() can be dropped, since it
  // catches its errors and reports them through platformController_ and stderr.
  player_.platform()->videoOutputAttached = true;
  initializeBody();
}

VideoController::~VideoController() = default;

Future<void> VideoController::initializeBody() {
  // This object may be deleted during the wait below. The guard shows whether it still exists, and
  // the local copies keep what is needed afterwards usable without touching members.
  QPointer<VideoController> guard(this);
  std::shared_ptr<WindowsVideoController> windows = windows_;
  std::shared_ptr<NativePlayer> engine = player_.platform();
  Completer<std::shared_ptr<WindowsVideoController>> completer = platformController_;
  std::exception_ptr failure;
  try {
    co_await windows->initialize();
    if (windows->closing()) {
      throw StateError(QString::fromUtf8("Video output closed during initialization"));
    }
    if (guard) {
      completer.complete(windows);
      notifier_ = windows.get();
      id_ = windows->id();
      rect_ = windows->rect();
      auto copyId = connect(windows.get(), &PlatformVideoController::idChanged, this, [this] {
        id_ = notifier_ ? notifier_->id() : std::nullopt;
        emit idChanged();
      });
      auto copyRect = connect(windows.get(), &PlatformVideoController::rectChanged, this, [this] {
        rect_ = notifier_ ? notifier_->rect() : std::nullopt;
        emit rectChanged();
      });
      // The engine runs this on release, which ends the forwarding of texture changes. The
      // callback holds just the two connections, so it can run after this object is gone.
      engine->releaseCallbacks.push_back([copyId, copyRect]() {
        QObject::disconnect(copyId);
        QObject::disconnect(copyRect);
        return Future<void>::ready();
      });
      // The texture was set during initialization, before the connections above existed, so its
      // signals were missed and are sent by hand here.
      emit notifierChanged();
      emit rectChanged();
      emit idChanged();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!completer.isCompleted()) completer.completeError(failure);
    std::fprintf(stderr, "reelkit_video: video output initialization failed: %s\n", qPrintable(text(failure)));
  }
  // Player operations stop waiting for the output, whatever happened.
  if (!engine->videoOutputInitialized.isCompleted()) engine->videoOutputInitialized.complete();
}

Future<void> VideoController::disposeAndDetach() { return windows_->close(); }

// Lists the codecs the library can decode. The lock makes simultaneous callers wait for the first
// query and then use its cache, which is shared by all handles. An empty result is not kept, so
// the next call asks again.
Future<QSet<QString>> queryDecoders(qint64 handle) {
  static AsyncLock queryLock;
  static QSet<QString> cache;
  auto held = co_await queryLock.acquire();
  if (!cache.isEmpty()) co_return cache;
  std::shared_ptr<MPV> mpv = MPV::open(NativeLibrary::path());
  if (!cache.isEmpty()) co_return cache;
  const NativeText name = toNativeText(QString::fromUtf8("decoder-list"));
  // Zeroed memory reads as MPV_FORMAT_NONE, so if the property cannot be read, the loop is skipped
  // and freeing the contents does nothing.
  std::unique_ptr<mpv_node, NativeFree> node(static_cast<mpv_node *>(nativeCalloc(sizeof(mpv_node))));
  mpv->mpv_get_property(reinterpret_cast<mpv_handle *>(handle), name.get(), MPV_FORMAT_NODE, node.get());
  QSet<QString> found;
  if (node->format == MPV_FORMAT_NODE_ARRAY && node->u.list) {
    for (int i = 0; i < node->u.list->num; ++i) {
      const mpv_node &element = node->u.list->values[i];
      if (element.format != MPV_FORMAT_NODE_MAP || !element.u.list) continue;
      for (int k = 0; k < element.u.list->num; ++k) {
        const char *key = element.u.list->keys[k];
        const mpv_node &value = element.u.list->values[k];
        if (key && (std::strcmp(key, "codec") == 0 || std::strcmp(key, "driver") == 0) &&
            value.format == MPV_FORMAT_STRING && value.u.string) {
          found.insert(QString::fromUtf8(value.u.string));
          // Takes one name per decoder, from whichever of the two keys comes first in its entry.
          break;
        }
      }
    }
  }
  // Frees what the engine put in the node; the node's own memory is released by its unique_ptr.
  // The names were copied into QStrings before this.
  mpv->mpv_free_node_contents(node.get());
  cache = found;
  co_return found;
}

}  // namespace tavro
