#pragma once
// "Show in folder" for a downloaded file: the file manager's ShowItems call on
// the session bus, else the containing folder through the URL opener.
#include <QString>
#include <QUrl>

#include <functional>

class QDBusConnection;

namespace tavro::library {

inline constexpr const char *kFileManagerService = "org.freedesktop.FileManager1";
inline constexpr const char *kFileManagerPath = "/org/freedesktop/FileManager1";

// Not awaited: the call answers later, and a failed call (no bus, no such
// service, an error reply) opens the folder. `openFolder` defaults to the
// process-wide URL opener. The file and folder are the client's own download,
// so they go out as file URLs built from the path, never as text of a command.
void showInFolder(const QString &filePath, std::function<bool(const QUrl &)> openFolder = {});
void showInFolderOn(const QDBusConnection &bus, const QString &filePath,
                    std::function<bool(const QUrl &)> openFolder = {});

}  // namespace tavro::library
