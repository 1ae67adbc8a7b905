/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the containing folder when
 * there is no bus or the call fails. The call is asynchronous, so the interface does not wait for
 * the answer.
 */
#include "features/library/show_in_folder.h"

#include "trace/trace.h"
#include "ui/overlay/external_link.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>

namespace tavro::library {
namespace {

// A file manager that does not answer within this time counts as failed, and the folder is opened
// instead.
constexpr int kCallTimeoutMs = 5000;

void openContainingFolder(const QString &filePath, const std::function<bool(const QUrl &)> &openFolder) {
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(filePath).absolutePath());
  // A given openFolder replaces the application's link launcher.
  const bool opened = openFolder ? openFolder(folder) : ui::externalLinkLauncher()(folder);
  if (!opened) Trace::log(QStringLiteral("library"), QStringLiteral("library: no opener took the download folder"));
}

}  // namespace

void showInFolder(const QString &filePath, std::function<bool(const QUrl &)> openFolder) {
  showInFolderOn(QDBusConnection::sessionBus(), filePath, std::move(openFolder));
}

void showInFolderOn(const QDBusConnection &bus, const QString &filePath,
                    std::function<bool(const QUrl &)> openFolder) {
  if (!bus.isConnected()) {
    openContainingFolder(filePath, openFolder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                     QString::fromLatin1(kFileManagerPath),
                                                     QString::fromLatin1(kFileManagerService),
                                                     QStringLiteral("ShowItems"));
  // The method takes URIs, not paths, so special characters are percent-encoded: a space becomes
  // %20.
  call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
  auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, filePath, openFolder = std::move(openFolder)] {
                     if (watcher->isError()) openContainingFolder(filePath, openFolder);
                     // The watcher has no parent and frees itself after either outcome.
                     watcher->deleteLater();
                   });
}

}  // namespace tavro::library
