/*
 * Decides who opens stremio links by comparing the handler the system applies with this client's
 * own command, then taking the scheme, leaving it alone or putting the former handler back. The
 * four asynchronous operations pass the shared state to a coroutine that takes the lock first and
 * reads the merged view before it decides about stremio. Changes go to the handler store first and
 * to the settings after that, so a step that throws leaves the later settings as they were. The
 * displaced handler travels as a small JSON text from the moment of displacing to the moment of
 * giving back.
 */
#include "features/links/protocol_links.h"

#include "features/links/platform_link_handlers.h"
#include "model/core_native.h"
#include "model/models_json.h"
#include "services/settings_keys.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace tavro::links {

// The coroutines below take this by shared pointer and by value, so an operation under way keeps
// its state even when the WindowsProtocolLinks that started it is gone.
struct WindowsProtocolLinks::Shared {
  QString executable;
  std::shared_ptr<LinkHandlers> handlers;
  SettingsRead read;
  SettingsWrite write;
  std::shared_ptr<AsyncLock> lock;

  QString command() const { return handlers->ownCommand(); }

  // Recognises this client under another path by the file name of the quoted first word. With
  // `"D:\Old\Tavro.exe" "%1"` the capture is D:\Old\Tavro.exe, its last part in lower case is
  // tavro.exe, and that matches. A command that does not begin with a quote matches only when it
  // equals the own command exactly.
  bool isTavro(const QString &text) const {
    if (text == command()) return true;
    static const QRegularExpression quoted(QStringLiteral("^\"([^\"]+)\""));
    const QRegularExpressionMatch match = quoted.match(text);
    if (!match.hasMatch()) return false;
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QString name = match.captured(1).split(separators).last().toLower();
    const QString own = executable.split(separators).last().toLower();
    return name == own || name == QLatin1String("tavro.exe");
  }

  bool isTavroHandler(const LinkHandler &handler) const {
    return handlers->isOwnEntry(handler) || isTavro(handler.command);
  }
};

namespace {

using Shared = WindowsProtocolLinks::Shared;
const QString kTavro = QStringLiteral("tavro");
const QString kStremio = QStringLiteral("stremio");

// The kind is "String" on Linux too: the store there recognises its own command by value and
// writes the desktop id instead.
LinkHandler ownHandler(const Shared &d) { return {QStringLiteral("String"), d.command(), d.command()}; }

// A stored handler: what it runs is its value, except for a desktop id.
LinkHandler storedHandler(const QString &kind, const QString &value) {
  return {kind, value, kind == QLatin1String("desktop") ? QString() : value};
}

// Every awaited future is built in a named local first: GCC 12 destroys
// temporaries made inside an awaited expression twice.

Future<void> registerScheme(std::shared_ptr<Shared> d, QString scheme) {
  // The scheme's own entry comes before its command; if registering throws, the command is not
  // touched.
  Future<void> added = d->handlers->registerScheme(scheme);
  co_await added;
  Future<void> set = d->handlers->setCommand(scheme, ownHandler(*d));
  co_await set;
}

Future<void> store(std::shared_ptr<Shared> d, QString key, QString value) {
  Future<void> written = d->write(key, value);
  co_await written;
}

Future<std::optional<LinkHandler>> query(std::shared_ptr<Shared> d, bool merged) {
  Future<std::optional<LinkHandler>> found = d->handlers->query(kStremio, merged);
  co_return co_await found;
}

Future<void> takeStremio(std::shared_ptr<Shared> d) {
  // Looks at the per-user view, not the merged one: a system-wide handler alone leaves no per-user
  // entry to change, so the scheme is registered in full. Where an entry exists, its command alone
  // is replaced.
  const std::optional<LinkHandler> user = co_await query(d, false);
  if (!user) {
    co_await registerScheme(d, kStremio);
  } else {
    Future<void> set = d->handlers->setCommand(kStremio, ownHandler(*d));
    co_await set;
  }
}

// What "links.stremio.previous" will record for the per-user handler about to
// be displaced; stored only once the scheme is taken.
Future<QString> previousToRemember(std::shared_ptr<Shared> d) {
  const std::optional<LinkHandler> user = co_await query(d, false);
  // Remembering this client as its own predecessor would make giving back a no-op, so that case is
  // recorded as nothing to put back.
  if (!user || d->isTavroHandler(*user)) co_return QString();
  co_return WindowsProtocolLinks::previousText(*user);
}

// Takes the scheme over another program's handler, then records that handler.
Future<void> displace(std::shared_ptr<Shared> d) {
  // Has to be read before takeStremio overwrites the per-user handler it describes.
  const QString previous = co_await previousToRemember(d);
  co_await takeStremio(d);
  co_await store(d, keys::linksStremioPrevious, previous);
}

Future<void> takeFromNobody(std::shared_ptr<Shared> d) {
  co_await registerScheme(d, kStremio);
  co_await store(d, keys::linksStremioPrevious, QString());
}

Future<void> refreshLocked(std::shared_ptr<Shared> d) {
  // The lock is held in a local until the coroutine ends, so no other operation can change the
  // handler between the reading and the writes based on it.
  auto held = co_await d->lock->acquire();
  co_await registerScheme(d, kTavro);
  Future<std::optional<QString>> read = d->read(keys::linksStremio);
  const std::optional<QString> choice = co_await read;
  // The user has refused stremio links. The client's own scheme is registered above this point
  // because it does not depend on that choice.
  if (choice == QLatin1String("0")) co_return;
  const std::optional<LinkHandler> current = co_await query(d, true);
  if (current && current->command == d->command()) co_return;
  // With no handler at all the scheme is taken even when the user has not chosen yet, since nobody
  // is displaced.
  if (!current) {
    co_await takeFromNobody(d);
  } else if (d->isTavroHandler(*current)) {
    // This client under another path or other quoting.
    co_await takeStremio(d);
  } else if (choice == QLatin1String("1")) {
    // The user chose this client and another program has taken the scheme since; it is taken back
    // and that program becomes the one to restore.
    co_await displace(d);
  }
  // Another program's handler, not decided: left alone.
}

Future<void> setStremioLocked(std::shared_ptr<Shared> d, bool on) {
  auto held = co_await d->lock->acquire();
  const std::optional<LinkHandler> current = co_await query(d, true);
  if (on) {
    if (!current) {
      co_await takeFromNobody(d);
    } else if (d->isTavroHandler(*current)) {
      // A mere change of path or quoting keeps the recorded previous handler, which still names
      // the program to restore.
      if (current->command != d->command()) co_await takeStremio(d);
    } else {
      co_await displace(d);
    }
    // Written last, so a failed takeover does not leave a "1" that the next refresh would act on.
    co_await store(d, keys::linksStremio, QStringLiteral("1"));
    co_return;
  }
  // Another program's handler stays as it is.
  if (current && d->isTavroHandler(*current)) {
    Future<std::optional<QString>> read = d->read(keys::linksStremioPrevious);
    const std::optional<QString> stored = co_await read;
    const std::optional<LinkHandler> previous = WindowsProtocolLinks::previous(stored);
    // With nothing usable recorded, the per-user entry is removed, which lets a system-wide
    // handler show through again.
    if (!previous || d->isTavroHandler(*previous)) {
      Future<void> removed = d->handlers->deleteStremio();
      co_await removed;
    } else {
      Future<void> putBack = d->handlers->setCommand(kStremio, *previous);
      co_await putBack;
    }
  }
  // Stored even when another program holds the scheme, so that refresh does not take it later.
  co_await store(d, keys::linksStremio, QStringLiteral("0"));
}

Future<std::optional<QString>> commandForLocked(std::shared_ptr<Shared> d) {
  auto held = co_await d->lock->acquire();
  const std::optional<LinkHandler> current = co_await query(d, true);
  if (!current) co_return std::nullopt;
  co_return current->command;
}

Future<bool> opensTavroLocked(std::shared_ptr<Shared> d) {
  auto held = co_await d->lock->acquire();
  const std::optional<LinkHandler> current = co_await query(d, true);
  co_return current && d->isTavroHandler(*current);
}

}  // namespace

WindowsProtocolLinks::WindowsProtocolLinks(QString executable, std::shared_ptr<LinkHandlers> handlers,
                                           SettingsRead read, SettingsWrite write, std::shared_ptr<AsyncLock> lock)
    : d_(std::make_shared<Shared>(
          Shared{std::move(executable), std::move(handlers), std::move(read), std::move(write), std::move(lock)})) {}

// The lock's pointer is allocated once and not deleted, so it stays valid for coroutines that
// still run while static objects are being destroyed.
WindowsProtocolLinks WindowsProtocolLinks::system() {
  // The start-up registration and the add-ons page's switch edit one store.
  static const auto lock = new std::shared_ptr<AsyncLock>(std::make_shared<AsyncLock>());
  const QString executable = QCoreApplication::applicationFilePath();
  return WindowsProtocolLinks(
      executable, platformLinkHandlers(executable),
      [](const QString &key) { return TavroCore::settingsGet(key); },
      [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); }, *lock);
}

Future<void> WindowsProtocolLinks::refresh() { return refreshLocked(d_); }

Future<void> WindowsProtocolLinks::setStremio(bool on) { return setStremioLocked(d_, on); }

Future<bool> WindowsProtocolLinks::stremioOpensTavro() { return opensTavroLocked(d_); }

Future<std::optional<QString>> WindowsProtocolLinks::commandFor() { return commandForLocked(d_); }

bool WindowsProtocolLinks::isTavro(const QString &command) const { return d_->isTavro(command); }

QString WindowsProtocolLinks::command() const { return d_->command(); }

std::optional<LinkHandler> WindowsProtocolLinks::previous(const std::optional<QString> &stored) {
  if (!stored || stored->isEmpty()) return std::nullopt;
  // Parsing without exceptions turns broken JSON into a value that is not an object, which then
  // falls through to the plain form. That matters because an old command such as `"C:\a.exe" "%1"`
  // is not valid JSON.
  const json::Json document = json::Json::parse(stored->toStdString(), nullptr, false);
  if (document.is_object()) {
    const auto kind = document.find("kind");
    const auto value = document.find("value");
    // A missing kind means "String"; a kind of another type rejects the object, and the whole text
    // is then read as a command.
    const bool kindOk = kind == document.end() || kind->is_string();
    if (kindOk && value != document.end() && value->is_string()) {
      const QString kindText =
          kind == document.end() ? QStringLiteral("String") : QString::fromStdString(kind->get<std::string>());
      return storedHandler(kindText, QString::fromStdString(value->get<std::string>()));
    }
  }
  // An older plain form: the whole text is the command.
  return storedHandler(QStringLiteral("String"), *stored);
}

QString WindowsProtocolLinks::previousText(const LinkHandler &handler) {
  const json::Json object{{"kind", handler.kind.toStdString()}, {"value", handler.value.toStdString()}};
  return QString::fromStdString(object.dump());
}

}  // namespace tavro::links
