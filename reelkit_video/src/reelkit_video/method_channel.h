#pragma once
// An in-process named channel between the video output's client side and its
// native half. Arguments and replies are QVariants (maps, texts, qint64, reals,
// booleans); integers stay integers. Replies arrive later, never inside the call.
#include "async/future.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace tavro {

class ChannelError : public std::runtime_error {
 public:
  explicit ChannelError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

class MethodChannel {
 public:
  using Handler = std::function<Future<QVariant>(const QString &method, const QVariant &arguments)>;

  // The process-wide channel of that name.
  static MethodChannel &named(const QString &name);

  const QString &name() const { return name_; }

  // Client to native half. Fails with ChannelError when no native half is there.
  Future<QVariant> invokeMethod(const QString &method, const QVariant &arguments = {});
  // Native half to client.
  Future<QVariant> invokeClientMethod(const QString &method, const QVariant &arguments = {});

  // The native half that answers invokeMethod; returns the previous one (tests
  // script a native half this way).
  Handler setPlatformHandler(Handler handler);
  bool hasPlatformHandler() const { return static_cast<bool>(platform_); }
  void setMethodCallHandler(Handler handler) { client_ = std::move(handler); }

 private:
  explicit MethodChannel(QString name) : name_(std::move(name)) {}
  static Future<QVariant> deliver(Handler handler, QString method, QVariant arguments);

  QString name_;
  Handler platform_;
  Handler client_;
};

// Reading channel values: integers only when they arrived as integers.
std::optional<qint64> channelInt(const QVariant &value);

}  // namespace tavro
