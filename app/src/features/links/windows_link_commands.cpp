/*
 * Builds the argument lists for reading and changing a scheme's handler in the registry, and turns
 * the query's exit code and output into an answer. The script and the reader form a pair: exit
 * code 3, the UTF-8 encoding and the order of the two output lines have to change on both sides
 * together.
 */
#include "features/links/windows_link_commands.h"

#include <QRegularExpression>

namespace tavro::links::windows {

QString key(const QString &scheme) { return QStringLiteral("HKCU\\Software\\Classes\\") + scheme; }

QString ownCommand(const QString &executable) {
  return QLatin1Char('"') + executable + QStringLiteral("\" \"%1\"");
}

// Windows treats a class key as a link scheme when it holds a value named "URL Protocol", whose
// data may be empty. The /f switch overwrites without asking.
QList<QStringList> registerArguments(const QString &scheme) {
  return {
      {QStringLiteral("add"), key(scheme), QStringLiteral("/ve"), QStringLiteral("/d"),
       QStringLiteral("URL:") + scheme + QStringLiteral(" protocol"), QStringLiteral("/f")},
      {QStringLiteral("add"), key(scheme), QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/d"),
       QString(), QStringLiteral("/f")},
  };
}

QStringList setCommandArguments(const QString &scheme, const QString &kind, const QString &command) {
  // Keeping the expandable type lets a restored command with a variable such as %ProgramFiles%
  // still work; other kinds are written as plain strings.
  const bool expand = kind == QLatin1String("ExpandString");
  return {QStringLiteral("add"),
          key(scheme) + QStringLiteral("\\shell\\open\\command"),
          QStringLiteral("/ve"),
          QStringLiteral("/t"),
          expand ? QStringLiteral("REG_EXPAND_SZ") : QStringLiteral("REG_SZ"),
          QStringLiteral("/d"),
          command,
          QStringLiteral("/f")};
}

QStringList deleteStremioArguments() {
  return {QStringLiteral("delete"), key(QStringLiteral("stremio")), QStringLiteral("/f")};
}

// The value is read unexpanded, so what is remembered and later put back is the text as it was
// stored.
QString queryScript(const QString &scheme, bool merged) {
  const QString open =
      merged ? QStringLiteral("[Microsoft.Win32.Registry]::ClassesRoot.OpenSubKey('") + scheme +
                   QStringLiteral("\\shell\\open\\command')")
             : QStringLiteral("[Microsoft.Win32.Registry]::CurrentUser.OpenSubKey('Software\\Classes\\") + scheme +
                   QStringLiteral("\\shell\\open\\command')");
  return QStringList{
      QStringLiteral("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)"),
      QStringLiteral("$k = ") + open,
      QStringLiteral("if ($k -eq $null) { exit 3 }"),
      QStringLiteral("$v = $k.GetValue('', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)"),
      QStringLiteral("if ($v -eq $null) { exit 3 }"),
      QStringLiteral("Write-Output $k.GetValueKind('')"),
      QStringLiteral("Write-Output $v"),
  }
      .join(QLatin1Char('\n'));
}

QStringList queryArguments(const QString &scheme, bool merged) {
  return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
          queryScript(scheme, merged)};
}

QueryAnswer readQueryAnswer(int exitCode, const QByteArray &output) {
  QueryAnswer answer;
  if (exitCode == 3) {
    answer.outcome = QueryAnswer::Outcome::Absent;
    return answer;
  }
  // The outcome starts as Failed, so this and the short-output return below report a failure.
  if (exitCode != 0) return answer;
  static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
  // "String", a line break, the command and a line break split into three parts; the empty last
  // one is dropped and two remain. An empty command still leaves two lines and counts as found.
  QStringList lines = QString::fromUtf8(output).split(lineBreak);
  // A final line break ends the last line; it starts none.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  if (lines.size() < 2) return answer;
  answer.outcome = QueryAnswer::Outcome::Found;
  const QString value = lines[1].trimmed();
  answer.handler = LinkHandler{lines[0].trimmed(), value, value};
  return answer;
}

}  // namespace tavro::links::windows
