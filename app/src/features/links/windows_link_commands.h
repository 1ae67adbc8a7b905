#pragma once
// The Windows handler store as data: the registry tool's argument lists, the
// PowerShell query and the reading of its answer. Pure, so they are checked on
// any platform; only the runner that starts the programs is Windows-only.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "features/links/protocol_links.h"

#include <optional>

namespace tavro::links::windows {

// "HKCU\Software\Classes\" + scheme.
QString key(const QString &scheme);
// `"<executable>" "%1"`.
QString ownCommand(const QString &executable);

// The registry tool's runs, each list one process.
QList<QStringList> registerArguments(const QString &scheme);
QStringList setCommandArguments(const QString &scheme, const QString &kind, const QString &command);
QStringList deleteStremioArguments();

// PowerShell's arguments for a query of the per-user or the merged view.
QString queryScript(const QString &scheme, bool merged);
QStringList queryArguments(const QString &scheme, bool merged);

struct QueryAnswer {
  enum class Outcome { Absent, Found, Failed };
  Outcome outcome = Outcome::Failed;
  LinkHandler handler;
};
// Exit code 3: absent. Exit code 0 with two lines: kind and value. Anything
// else (another code, short output) is a failure, never "absent".
QueryAnswer readQueryAnswer(int exitCode, const QByteArray &output);

}  // namespace tavro::links::windows
