#pragma once
// A stand-in for the core's remote-control client, shared by the play-on dialog's
// and the remote page's tests: discovery answers as the test says, connect opens a
// stream the test feeds, send and cancel are recorded.
#include "model/core_native.h"
#include "model/models_addon.h"

#include <QApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>

namespace tavro::testing {

inline void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

inline DiscoveredDevice device(const QString &name, const QString &host, qint64 port) {
  DiscoveredDevice d;
  d.name = name;
  d.host = host;
  d.port = port;
  return d;
}

// An error as the core raises it, with its code.
inline std::exception_ptr coreError(const char *code) {
  return std::make_exception_ptr(std::runtime_error(
      QStringLiteral(R"(CoreCallException(tavro-err:{"code":"%1","msg":"x"}))").arg(code).toStdString()));
}

struct RemoteStandIn {
  std::deque<Completer<QList<DiscoveredDevice>>> scans;
  std::map<QString, StreamController<QString>> streams;
  int reserves = 0;
  QStringList sent;
  QStringList pins;
  QStringList hosts;
  QStringList cancelled;
  std::exception_ptr sendFailure;

  std::function<Future<QList<DiscoveredDevice>>()> discover() {
    return [this] {
      scans.emplace_back();
      return scans.back().future();
    };
  }
  RemoteClientApi client() {
    RemoteClientApi client;
    client.reserve = [this] { return Future<QString>::ready(QStringLiteral("op%1").arg(++reserves)); };
    client.connect = [this](const QString &id, const QString &host, const QString &pin, qint64 port) {
      pins.append(pin);
      hosts.append(QStringLiteral("%1:%2").arg(host).arg(port));
      return streams[id].stream();
    };
    client.send = [this](const QString &, const QString &text) {
      sent.append(text);
      return sendFailure ? Future<void>::failed(sendFailure) : Future<void>::ready();
    };
    client.cancel = [this](const QString &id) {
      cancelled.append(id);
      streams[id].close();
      return Future<void>::ready();
    };
    return client;
  }
  // Answers the oldest open scan.
  void answer(QList<DiscoveredDevice> devices) {
    ASSERT_FALSE(scans.empty());
    scans.front().complete(std::move(devices));
    scans.pop_front();
    settle();
  }
  void fail(std::exception_ptr error) {
    ASSERT_FALSE(scans.empty());
    scans.front().completeError(error);
    scans.pop_front();
    settle();
  }
  StreamController<QString> &stream(int n) { return streams[QStringLiteral("op%1").arg(n)]; }
};

}  // namespace tavro::testing
