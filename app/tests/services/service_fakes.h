#pragma once
// Stand-ins for the core operations a service is built with: a settings store
// whose reads can be held, and add-on streams the test drives by hand.
#include "async/future.h"
#include "model/addon_stream.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavro::testing {

class FakeSettings {
 public:
  QHash<QString, QString> values;
  int gets = 0;
  int sets = 0;
  bool failSets = false;
  // While set, reads wait until release() answers them (with the value at that time).
  bool holdGets = false;

  Future<std::optional<QString>> get(const QString &key) {
    ++gets;
    if (!holdGets) return Future<std::optional<QString>>::ready(lookup(key));
    held_.push_back({key, {}});
    return held_.back().second.future();
  }
  Future<void> set(const QString &key, const QString &value) {
    ++sets;
    if (failSets) return Future<void>::failed(std::make_exception_ptr(std::runtime_error("store refused")));
    values.insert(key, value);
    return Future<void>::ready();
  }
  // Answers the oldest held read.
  bool releaseOne() {
    if (held_.empty()) return false;
    auto [key, completer] = std::move(held_.front());
    held_.pop_front();
    completer.complete(lookup(key));
    return true;
  }
  std::size_t heldCount() const { return held_.size(); }

 private:
  std::optional<QString> lookup(const QString &key) const {
    const auto it = values.constFind(key);
    return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
  }
  std::deque<std::pair<QString, Completer<std::optional<QString>>>> held_;
};

// One listened stream the test feeds; events after a cancel still reach the
// handlers, as queued events can.
template <class T>
struct ScriptedStream {
  std::function<void(const T &)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  bool cancelled = false;
  Completer<void> cancelDone;
  bool holdCancel = false;

  void send(const T &value) { onData(value); }
  void fail() { onError(std::make_exception_ptr(std::runtime_error("stream failed"))); }
  void end() { onDone(); }
};

template <class T>
class ScriptedStreams {
 public:
  std::vector<std::shared_ptr<ScriptedStream<T>>> opened;
  bool holdCancels = false;

  AddonStream<T> open() {
    return AddonStream<T>([this](std::function<void(const T &)> onData, std::function<void(std::exception_ptr)> onError,
                                 std::function<void()> onDone) {
      auto s = std::make_shared<ScriptedStream<T>>();
      s->onData = std::move(onData);
      s->onError = std::move(onError);
      s->onDone = std::move(onDone);
      s->holdCancel = holdCancels;
      opened.push_back(s);
      return AddonSubscription(std::make_shared<Control>(s));
    });
  }
  ScriptedStream<T> &last() { return *opened.back(); }

 private:
  struct Control : ::tavro::detail::AddonStreamControl {
    explicit Control(std::shared_ptr<ScriptedStream<T>> s) : stream(std::move(s)) {}
    void pause() override {}
    void resume() override {}
    bool isPaused() const override { return false; }
    Future<void> cancel() override {
      stream->cancelled = true;
      if (!stream->holdCancel && !stream->cancelDone.isCompleted()) stream->cancelDone.complete();
      return stream->cancelDone.future();
    }
    std::shared_ptr<ScriptedStream<T>> stream;
  };
};

}  // namespace tavro::testing
