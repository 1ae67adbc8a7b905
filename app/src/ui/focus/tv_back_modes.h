#pragma once
// The registry of back closers: transient modes (an open menu, an editing mode)
// register one, and the back action offers itself to them, oldest first.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace tavro::ui {

class TvBackModes {
 public:
  // Returns true when it closed its mode.
  using Closer = std::function<bool()>;

  // A closer is identified by its owner and tag.
  static void registerCloser(QObject *owner, const Closer &closer, const QString &tag = {});
  // Removes the first closer of `owner` with `tag`; nothing when there is none.
  static void unregisterCloser(const QObject *owner, const QString &tag = {});
  // Calls the closers of a copy of the registry in registration order; true at
  // the first that closed its mode.
  static bool closeActive();
  static int count();
  static void resetForTesting();

 private:
  struct Entry {
    QPointer<QObject> owner;
    const QObject *identity;
    QString tag;
    Closer closer;
  };
  static std::vector<Entry> &closers();
};

}  // namespace tavro::ui
