#pragma once
// Makes this client the per-user opener of links in its own scheme "tavro" and,
// when the user allows it, of "stremio" links, and gives those back. The steps
// are written once over five primitives of the system's handler store
// (`LinkHandlers`): the registry on Windows, desktop entries and mimeapps.list
// on Linux. Two settings remember the user's choice and the displaced handler.
//
// Unlike a naive "write and hope", only an explicit absence counts as "no
// handler": a store that cannot be read fails the operation and changes
// nothing. Every write is checked, the first failure stops, and a setting is
// written only after the change it records is confirmed.
#include <QString>

#include "async/future.h"
#include "async/lock.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavro::links {

// A reading of, or a change to, the system's handlers that failed.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One scheme's handler as a view of the system holds it.
struct LinkHandler {
  // Windows: the registry value's kind ("String", "ExpandString", ...).
  // Linux: "desktop".
  QString kind;
  // Windows: the open command, unexpanded. Linux: the desktop id.
  QString value;
  // What the handler runs: on Windows the value; on Linux the entry's Exec.
  QString command;

  bool operator==(const LinkHandler &) const = default;
};

// The primitives. Queries answer none only for an explicit absence and throw
// `LinkError` for anything they cannot read; changes throw unless confirmed.
class LinkHandlers {
 public:
  virtual ~LinkHandlers() = default;
  // This client's open command for the executable the store was made for.
  virtual QString ownCommand() const = 0;
  // Holds for a handler that names this client by identity rather than by
  // command (the desktop id "tavro.desktop").
  virtual bool isOwnEntry(const LinkHandler &handler) const = 0;
  virtual Future<void> registerScheme(QString scheme) = 0;
  virtual Future<void> setCommand(QString scheme, LinkHandler handler) = 0;
  // Removes the per-user stremio entry, uncovering a system-wide one.
  virtual Future<void> deleteStremio() = 0;
  // The per-user view, or with `merged` what the system applies.
  virtual Future<std::optional<LinkHandler>> query(QString scheme, bool merged) = 0;
};

using SettingsRead = std::function<Future<std::optional<QString>>(const QString &key)>;
using SettingsWrite = std::function<Future<void>(const QString &key, const QString &value)>;

class WindowsProtocolLinks {
 public:
  // `lock` serialises every operation; instances that edit the same store
  // share one.
  WindowsProtocolLinks(QString executable, std::shared_ptr<LinkHandlers> handlers, SettingsRead read,
                       SettingsWrite write, std::shared_ptr<AsyncLock> lock = std::make_shared<AsyncLock>());

  // The running executable, the platform's store, the core's settings and
  // one process-wide lock.
  static WindowsProtocolLinks system();

  // The start-up registration: "tavro" always, "stremio" as the settings and
  // the present handler allow. Never writes "links.stremio".
  Future<void> refresh();
  // Gives stremio links to this client (true) or back (false).
  Future<void> setStremio(bool on);
  // Whether the handler the system applies to stremio links is this client.
  Future<bool> stremioOpensTavro();
  // The command of the handler the system applies to stremio links.
  Future<std::optional<QString>> commandFor();

  bool isTavro(const QString &command) const;
  QString command() const;
  // The displaced handler a stored "links.stremio.previous" names; none for
  // nothing to put back.
  static std::optional<LinkHandler> previous(const std::optional<QString> &stored);
  // The text stored for a displaced handler: {"kind":…,"value":…}.
  static QString previousText(const LinkHandler &handler);

  struct Shared;

 private:
  std::shared_ptr<Shared> d_;
};

}  // namespace tavro::links
