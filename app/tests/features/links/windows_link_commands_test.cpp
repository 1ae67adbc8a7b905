// The Windows handler store as data: the registry tool's argument lists, the
// PowerShell script, and how its answer is read (only exit code 3 is "absent").
#include "features/links/windows_link_commands.h"

#include <gtest/gtest.h>

namespace tavro::links::windows {
namespace {

// Pins the exact text exchanged with the registry tool and PowerShell by comparing each returned
// argument list, script and parsed answer with a literal. An answer is judged by its exit code
// first; only then are its lines read, the value's kind before the value itself. The script test
// and the answer test therefore describe two ends of one format and have to change together.
TEST(WindowsLinkCommands, RegistryToolArgumentsItemByItem) {
  const QList<QStringList> registration = registerArguments(QStringLiteral("tavro"));
  ASSERT_EQ(registration.size(), 2);
  EXPECT_EQ(registration[0], (QStringList{"add", R"(HKCU\Software\Classes\tavro)", "/ve", "/d", "URL:tavro protocol",
                                          "/f"}));
  // The empty item after /d has to stay an argument of its own. Were it dropped, /f would stand
  // where the data belongs.
  EXPECT_EQ(registration[1],
            (QStringList{"add", R"(HKCU\Software\Classes\tavro)", "/v", "URL Protocol", "/d", "", "/f"}));
  const QString command = ownCommand(QStringLiteral(R"(C:\Program Files\Tavro\tavro.exe)"));
  EXPECT_EQ(command, R"("C:\Program Files\Tavro\tavro.exe" "%1")");
  const struct {
    QString kind;
    QString type;
  } kinds[] = {{"String", "REG_SZ"}, {"ExpandString", "REG_EXPAND_SZ"}, {"MultiString", "REG_SZ"}, {"", "REG_SZ"}};
  // ExpandString is the one kind written as REG_EXPAND_SZ, which keeps variables such as
  // %LOCALAPPDATA% expandable. MultiString and an empty kind both fall back to REG_SZ.
  for (const auto &k : kinds) {
    EXPECT_EQ(setCommandArguments(QStringLiteral("stremio"), k.kind, command),
              (QStringList{"add", R"(HKCU\Software\Classes\stremio\shell\open\command)", "/ve", "/t", k.type, "/d",
                           command, "/f"}))
        << k.kind.toStdString();
  }
  EXPECT_EQ(deleteStremioArguments(), (QStringList{"delete", R"(HKCU\Software\Classes\stremio)", "/f"}));
}

TEST(WindowsLinkCommands, QueryScriptForBothViews) {
  const QString common1 = "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)";
  // A missing key and a missing default value both end in exit code 3. DoNotExpandEnvironmentNames
  // returns the stored text, so a value can be written back later without its variables being
  // replaced.
  const QString tail =
      "if ($k -eq $null) { exit 3 }\n"
      "$v = $k.GetValue('', $null, [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames)\n"
      "if ($v -eq $null) { exit 3 }\n"
      "Write-Output $k.GetValueKind('')\n"
      "Write-Output $v";
  EXPECT_EQ(queryScript("stremio", false),
            common1 + "\n$k = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey('Software\\Classes\\stremio\\shell\\"
                      "open\\command')\n" +
                tail);
  // The merged view opens ClassesRoot, where the path has no Software\Classes prefix.
  EXPECT_EQ(queryScript("stremio", true),
            common1 + "\n$k = [Microsoft.Win32.Registry]::ClassesRoot.OpenSubKey('stremio\\shell\\open\\command')\n" +
                tail);
  const QStringList arguments = queryArguments("tavro", true);
  ASSERT_EQ(arguments.size(), 4);
  EXPECT_EQ(arguments.mid(0, 3), (QStringList{"-NoProfile", "-NonInteractive", "-Command"}));
  EXPECT_EQ(arguments[3], queryScript("tavro", true));
}

TEST(WindowsLinkCommands, OnlyExitCodeThreeIsAbsent) {
  using Outcome = QueryAnswer::Outcome;
  // Code 3 is absent even with a full answer, and code 1 fails even with one. With code 0 a second
  // line must exist, though it may be empty: "String\r\n\r\n" is found with an empty value, while
  // "String\r\n" fails.
  const struct {
    int exitCode;
    QByteArray output;
    Outcome outcome;
    QString kind;
    QString value;
  } cases[] = {
      {3, "", Outcome::Absent, {}, {}},
      {3, "String\r\nx\r\n", Outcome::Absent, {}, {}},
      {0, "String\r\n\"C:\\x.exe\" \"%1\"\r\n", Outcome::Found, "String", "\"C:\\x.exe\" \"%1\""},
      {0, "ExpandString\n%LOCALAPPDATA%\\y.exe \"%1\"", Outcome::Found, "ExpandString",
       "%LOCALAPPDATA%\\y.exe \"%1\""},
      {0, " String \r\n  padded  \r\n\r\n", Outcome::Found, "String", "padded"},
      {0, "String\r\n\r\n", Outcome::Found, "String", ""},
      {0, "String\r\n", Outcome::Failed, {}, {}},
      {0, "", Outcome::Failed, {}, {}},
      {1, "String\r\nx\r\n", Outcome::Failed, {}, {}},
      {-1, "", Outcome::Failed, {}, {}},
      {-196608, "", Outcome::Failed, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output.toStdString() + " exit " + std::to_string(c.exitCode));
    const QueryAnswer answer = readQueryAnswer(c.exitCode, c.output);
    EXPECT_EQ(answer.outcome, c.outcome);
    // The handler's fields are compared for a found answer only; the other outcomes promise
    // nothing about them.
    if (c.outcome == Outcome::Found) {
      EXPECT_EQ(answer.handler.kind, c.kind);
      EXPECT_EQ(answer.handler.value, c.value);
      EXPECT_EQ(answer.handler.command, c.value);
    }
  }
}

}  // namespace
}  // namespace tavro::links::windows
