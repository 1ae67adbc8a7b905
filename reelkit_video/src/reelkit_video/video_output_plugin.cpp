/*
 * Answers the client's calls on the video channel by keeping one renderer and one texture for each
 * engine handle. The dispatcher passes Create, SetSize and Dispose to coroutines that share the
 * outputs_ map; the generation stored there tells a message for the present output from one meant
 * for an earlier output of the same handle. Render callbacks are posted to the interface thread
 * before they use the channel or the map, which has no lock. Dispose takes an output out of the
 * map first and then awaits the renderer's stop on a separate thread, so the interface thread
 * keeps running meanwhile.
 */
#include "reelkit_video/video_output_plugin.h"

#include "async/worker.h"
#include "reelkit/errors.h"
#include "reelkit/native_library.h"

#include <QCoreApplication>
#include <QThread>

namespace tavro {
namespace {

// Returns a reference to the pointer so that ensureInstalled() can assign through it; null until
// then, and so is instance().
VideoOutputPlugin *&installed() {
  static VideoOutputPlugin *plugin = nullptr;
  return plugin;
}

// Accepts decimal text alone: the string "12" gives 12, while "12px", an empty string or an
// integer variant gives nothing.
std::optional<qint64> decimal(const QVariant &value) {
  if (value.typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 v = value.toString().toLongLong(&ok);
  return ok ? std::optional<qint64>(v) : std::nullopt;
}

// The identity pair that starts the Create, SetSize and Dispose replies and both events, so the
// client can match each to its output.
QVariantMap receipt(qint64 handle, qint64 generation) {
  return QVariantMap{{QStringLiteral("handle"), QVariant::fromValue<qint64>(handle)},
                     {QStringLiteral("generation"), QVariant::fromValue<qint64>(generation)}};
}

// Runs a blocking job on a thread of its own and completes on the interface thread.
Future<void> offInterfaceThread(std::function<void()> job) {
  struct Shared {
    Completer<void> done;
  };
  // Shared with the finished handler, because the completer must outlive this function's return.
  auto shared = std::make_shared<Shared>();
  Future<void> future = shared->done.future();
  QThread *thread = QThread::create(std::move(job));
  thread->setObjectName(QStringLiteral("reelkit.video-dispose"));
  // With the application as context, the handler is queued to the application's thread instead of
  // running on the ending one. It is connected before start(), so even a very short job cannot
  // finish unnoticed.
  QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), [thread, shared] {
    // finished is emitted just before the thread really ends; wait() covers that gap before the
    // object is deleted.
    thread->wait();
    thread->deleteLater();
    shared->done.complete();
  });
  thread->start();
  return future;
}

}  // namespace

VideoOutputPlugin &VideoOutputPlugin::ensureInstalled() {
  if (!installed()) {
    installed() = new VideoOutputPlugin();  // lives as long as the process
  }
  MethodChannel &channel = MethodChannel::named(kVideoChannelName);
  if (!channel.hasPlatformHandler()) {
    channel.setPlatformHandler([](const QString &method, const QVariant &arguments) {
      return installed()->handle(method, arguments);
    });
  }
  return *installed();
}

VideoOutputPlugin *VideoOutputPlugin::instance() { return installed(); }

Future<QVariant> VideoOutputPlugin::handle(const QString &method, const QVariant &arguments) {
  // Answered before the argument check, so this query needs no map.
  if (method == QLatin1StringView("VideoOutputManager.Capabilities")) {
    return Future<QVariant>::ready(QVariantMap{{QStringLiteral("acknowledgedDispose"), QVariant::fromValue<qint64>(1)},
                                               {QStringLiteral("generationIdentity"), QVariant::fromValue<qint64>(1)}});
  }
  if (arguments.typeId() != QMetaType::QVariantMap) {
    return Future<QVariant>::failed(
        std::make_exception_ptr(ChannelError(QStringLiteral("%1 needs a map of arguments").arg(method))));
  }
  const QVariantMap map = arguments.toMap();
  if (method == QLatin1StringView("VideoOutputManager.Create")) return create(map);
  if (method == QLatin1StringView("VideoOutputManager.SetSize")) return setSize(map);
  if (method == QLatin1StringView("VideoOutputManager.Dispose")) return dispose(map);
  return Future<QVariant>::failed(
      std::make_exception_ptr(ChannelError(QStringLiteral("Unknown method %1").arg(method))));
}

Future<QVariant> VideoOutputPlugin::create(QVariantMap arguments) {
  const auto handle = decimal(arguments.value(QStringLiteral("handle")));
  const auto generation = channelInt(arguments.value(QStringLiteral("generation")));
  // Zero is refused because the handle is turned into the engine's pointer below.
  if (!handle || !generation || *handle == 0) {
    throw ChannelError(QStringLiteral("Create needs a handle and a generation"));
  }
  // The generation plays no part here: a handle must be disposed of before it can get another
  // output.
  if (outputs_.count(*handle)) {
    throw ChannelError(QStringLiteral("An output exists already for handle %1").arg(*handle));
  }
  auto *engine = reinterpret_cast<mpv_handle *>(*handle);
  std::shared_ptr<MPV> mpv = MPV::open(NativeLibrary::path());
  // The view keeps the picture's shape; the engine fills whatever size it is given.
  mpv->mpv_set_property_string(engine, "keepaspect", "no");

  // References into a std::map survive later insertions, so this one stays good while the entry
  // exists.
  Output &output = outputs_[*handle];
  output.generation = *generation;
  output.texture = VideoTextureRegistry::create();
  // Plain copies for the callbacks, which outlive this coroutine's locals.
  const qint64 h = *handle;
  const qint64 g = *generation;
  VideoRenderer::Callbacks callbacks;
  callbacks.firstFrame = [h, g] {
    postToUiThread([h, g] {
      MethodChannel::named(kVideoChannelName)
          .invokeClientMethod(QStringLiteral("VideoOutput.FrameRendered"), receipt(h, g))
          .then([](const QVariant &) {}, [](std::exception_ptr) {});
    });
  };
  // Carries only the identity and the reason; sendFailure() looks the output up again, as it may
  // be gone by the time the post runs.
  callbacks.failure = [this, h, g](QString reason) {
    postToUiThread([this, h, g, reason] { sendFailure(h, g, reason); });
  };
  if (videoRenderMode() == VideoRenderMode::OpenGL) {
    output.renderer = std::make_unique<GlVideoRenderer>(mpv, engine, output.texture, std::move(callbacks));
  } else {
    output.renderer = std::make_unique<SwVideoRenderer>(mpv, engine, output.texture, std::move(callbacks));
  }
  VideoRenderer *renderer = output.renderer.get();
  // The raw pointer holds because dispose() clears this callback before it lets the renderer go.
  output.texture->setWakeCallback([renderer] { renderer->wake(); });

  QVariantMap reply = receipt(h, g);
  reply.insert(QStringLiteral("created"), true);
  reply.insert(QStringLiteral("textureId"), QVariant::fromValue<qint64>(output.texture->id()));
  // A placeholder size until SetSize; Video::textureRect() shows nothing for a one-pixel
  // rectangle.
  reply.insert(QStringLiteral("width"), QVariant::fromValue<qint64>(1));
  reply.insert(QStringLiteral("height"), QVariant::fromValue<qint64>(1));
  co_return reply;
}

Future<QVariant> VideoOutputPlugin::setSize(QVariantMap arguments) {
  const auto handle = decimal(arguments.value(QStringLiteral("handle")));
  const auto generation = channelInt(arguments.value(QStringLiteral("generation")));
  const auto width = decimal(arguments.value(QStringLiteral("width")));
  const auto height = decimal(arguments.value(QStringLiteral("height")));
  if (!handle || !generation || !width || !height || *width <= 0 || *height <= 0) {
    throw ChannelError(QStringLiteral("SetSize needs a handle, a generation and a size"));
  }
  auto it = outputs_.find(*handle);
  // A stale generation is treated like a missing output: with generation 5 stored, a SetSize for 4
  // fails and leaves the size alone.
  if (it == outputs_.end() || it->second.generation != *generation) {
    throw ChannelError(QStringLiteral("No output for handle %1").arg(*handle));
  }
  it->second.renderer->setVideoSize(QSize(static_cast<int>(*width), static_cast<int>(*height)));
  QVariantMap reply = receipt(*handle, *generation);
  reply.insert(QStringLiteral("textureId"), QVariant::fromValue<qint64>(it->second.texture->id()));
  reply.insert(QStringLiteral("width"), QVariant::fromValue<qint64>(*width));
  reply.insert(QStringLiteral("height"), QVariant::fromValue<qint64>(*height));
  co_return reply;
}

Future<QVariant> VideoOutputPlugin::dispose(QVariantMap arguments) {
  const auto handle = decimal(arguments.value(QStringLiteral("handle")));
  const auto generation = channelInt(arguments.value(QStringLiteral("generation")));
  if (!handle || !generation) {
    throw ChannelError(QStringLiteral("Dispose needs a handle and a generation"));
  }
  QVariantMap reply = receipt(*handle, *generation);
  reply.insert(QStringLiteral("closed"), true);
  auto it = outputs_.find(*handle);
  // Nothing to close still counts as closed, so a repeated Dispose succeeds. A Dispose with an old
  // generation leaves the present output running.
  if (it == outputs_.end() || it->second.generation != *generation) {
    reply.insert(QStringLiteral("disposition"), QStringLiteral("notCreated"));
    co_return reply;
  }
  // Shared ownership because std::function needs a copyable callable, which a captured unique_ptr
  // would prevent.
  std::shared_ptr<VideoRenderer> renderer(std::move(it->second.renderer));
  std::shared_ptr<VideoTexture> texture = it->second.texture;
  texture->setWakeCallback({});
  // Erased before the await: other calls may change the map while this one is suspended, and a
  // late failure report then finds no entry.
  outputs_.erase(it);
  // Freeing the render context waits for the engine to drop its VO: never on
  // the interface thread.
  // Named: GCC 12 destroys a lambda temporary of a co_await expression twice.
  std::function<void()> stop = [renderer] { renderer->stop(); };
  Future<void> stopped = offInterfaceThread(std::move(stop));
  co_await stopped;
  // Only after the stop, so the id remains findable while the renderer may still draw. Holders of
  // the shared pointer keep the texture itself.
  VideoTextureRegistry::remove(texture->id());
  reply.insert(QStringLiteral("disposition"), QStringLiteral("closed"));
  co_return reply;
}

void VideoOutputPlugin::sendFailure(qint64 handle, qint64 generation, const QString &reason) {
  auto it = outputs_.find(handle);
  // Reports at most one failure per output, and none for an output that was replaced or disposed
  // of.
  if (it == outputs_.end() || it->second.generation != generation || it->second.failureSent) {
    return;
  }
  it->second.failureSent = true;
  QVariantMap arguments = receipt(handle, generation);
  arguments.insert(QStringLiteral("reason"), reason);
  MethodChannel::named(kVideoChannelName)
      .invokeClientMethod(QStringLiteral("VideoOutput.SurfaceFailure"), arguments)
      .then([](const QVariant &) {}, [](std::exception_ptr) {});
}

void VideoOutputPlugin::failSurfaceForTesting(qint64 handle) {
  auto it = outputs_.find(handle);
  if (it != outputs_.end() && it->second.renderer) {
    it->second.renderer->failForTesting();
  }
}

std::shared_ptr<VideoTexture> VideoOutputPlugin::textureOf(qint64 handle) const {
  auto it = outputs_.find(handle);
  return it == outputs_.end() ? nullptr : it->second.texture;
}

}  // namespace tavro
