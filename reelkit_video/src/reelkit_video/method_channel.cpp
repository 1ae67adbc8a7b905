/*
 * Passes named calls between two handlers in the same process, one for each direction. Both
 * directions go through deliver(), and they differ when the handler is missing: a call to the
 * native half fails, while a call to the client succeeds with an empty reply.
 */
#include "reelkit_video/method_channel.h"

#include "async/timer.h"

#include <map>

#include <memory>

namespace tavro {

MethodChannel &MethodChannel::named(const QString &name) {
  // Alive for the whole process, like the plug-in behind it.
  static std::map<QString, std::unique_ptr<MethodChannel>> channels;
  auto &channel = channels[name];
  if (!channel) {
    // The constructor is private, so std::make_unique could not call it.
    channel.reset(new MethodChannel(name));
  }
  return *channel;
}

// After the swap the parameter holds the old handler. Passing an empty one removes the native
// half.
MethodChannel::Handler MethodChannel::setPlatformHandler(Handler handler) {
  std::swap(platform_, handler);
  return handler;
}

Future<QVariant> MethodChannel::invokeMethod(const QString &method, const QVariant &arguments) {
  if (!platform_) {
    return Future<QVariant>::failed(std::make_exception_ptr(
        ChannelError(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, name_))));
  }
  return deliver(platform_, method, arguments);
}

Future<QVariant> MethodChannel::invokeClientMethod(const QString &method, const QVariant &arguments) {
  if (!client_) {
    return Future<QVariant>::ready(QVariant());
  }
  return deliver(client_, method, arguments);
}

// Everything is taken by value because the coroutine outlives the caller's references. A call
// already waiting keeps its handler even if another is set meanwhile.
Future<QVariant> MethodChannel::deliver(Handler handler, QString method, QVariant arguments) {
  // A turn of the event loop first: a caller never sees its reply inside the call.
  co_await delay(std::chrono::milliseconds(0));
  co_return co_await handler(method, arguments);
}

// A real 3.0, a boolean or the text "3" gives nullopt instead of being converted.
std::optional<qint64> channelInt(const QVariant &value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return value.toLongLong();
    default:
      return std::nullopt;
  }
}

}  // namespace tavro
