// The diagnostics report's pure parts: engine figures as rows and text, add-on
// health, the report and its redaction, line colours, saving with log copies.
#include "features/diagnostics/diagnostics_report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavro::diagnostics {
namespace {

// Lets the case tables hold engine figures as literal JSON, so a failing case can print the exact
// input that caused it.
json::Json parse(const char *text) { return json::Json::parse(text); }

// One string per row, label and value together, so a single list comparison also catches a
// missing, extra or misplaced row.
QStringList rowTexts(const json::Json &engine) {
  QStringList out;
  for (const EngineRow &row : engineRows(engine)) out.append(row.label + " = " + row.value);
  return out;
}

// `ms` and `ok` are optional because "not known" is a state of its own: no result reads
// "untested", while false reads "failing".
AddonView addon(const QString &name, bool enabled, std::optional<qint64> ms, std::optional<bool> ok) {
  AddonView a;
  a.name = name;
  a.enabled = enabled;
  a.lastMs = ms;
  a.lastOk = ok;
  return a;
}

// An absent file gives "<missing>" instead of an empty string, so it cannot pass for an empty
// file. There is no text mode, so line endings are compared as they are on disk.
QString readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// WriteOnly truncates, so writing a path again replaces its content, and the QFile closes on
// return. A failed ASSERT leaves only this helper; the calling test runs on.
void write(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(EngineRows, TheCardsRows) {
  struct Case {
    const char *engine;
    QStringList rows;
  };
  // Byte counts are cut down to whole megabytes: 1999999 shows as 1, 3000000 as 3. A figure of the
  // wrong type counts as 0, as with peers "x", a null speed or "1e9" bytes, and an "active" that
  // is no list reads as none. Ids may be text or numbers.
  const Case cases[] = {
      {"{}", {"session = -", "listen = -", "local endpoint = -", "active torrents = none"}},
      {R"({"session":"lt 2.0","listen":"0.0.0.0:6881","httpPort":41234,"active":[]})",
       {"session = lt 2.0", "listen = 0.0.0.0:6881", "local endpoint = 127.0.0.1:41234", "active torrents = none"}},
      {R"({"active":"many"})", {"session = -", "listen = -", "local endpoint = -", "active torrents = none"}},
      {R"({"active":[{"id":"ab12","peers":7,"downloadMbps":1.5,"progressBytes":1999999,"totalBytes":3000000}]})",
       {"session = -", "listen = -", "local endpoint = -", "torrent #ab12 = peers 7 · 1.50 MB/s · 1 / 3 MB"}},
      {R"({"active":[{"id":3,"peers":"x","downloadMbps":null,"progressBytes":"1e9","finished":true,"error":"disk full"}]})",
       {"session = -", "listen = -", "local endpoint = -",
        "torrent #3 = peers 0 · 0.00 MB/s · 0 / 0 MB · done · error: disk full"}},
      // One item stays one line.
      {R"({"session":"a\nb","active":[{"id":"x\ny","error":"bad\r\nthing"}]})",
       {"session = a\\nb", "listen = -", "local endpoint = -",
        "torrent #x\\ny = peers 0 · 0.00 MB/s · 0 / 0 MB · error: bad\\r\\nthing"}},
  };
  for (const Case &c : cases) EXPECT_EQ(rowTexts(parse(c.engine)), c.rows) << c.engine;
}

TEST(EngineText, MapsListsNumbersAndNull) {
  struct Case {
    const char *json;
    const char *text;
  };
  // Keys keep the order they were written in and strings lose their quotes. Numbers take their
  // shortest form: 3.0 becomes 3, while 1e21 keeps an exponent. A line break inside a string is
  // written as backslash and n, which keeps the whole value on one line.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"session":"lt","n":3,"f":2.5,"whole":3.0,"big":1e21,"neg":-0.25,"t":true,"z":null})",
       "{session: lt, n: 3, f: 2.5, whole: 3, big: 1e+21, neg: -0.25, t: true, z: null}"},
      {R"({"active":[{"id":"a","peers":[1,2]},{"id":"b"}],"nested":{"deep":{"x":[]}}})",
       "{active: [{id: a, peers: [1, 2]}, {id: b}], nested: {deep: {x: []}}}"},
      {R"({"text":"two\nlines"})", "{text: two\\nlines}"},
  };
  for (const Case &c : cases) EXPECT_EQ(valueText(parse(c.json)).toStdString(), c.text) << c.json;
}

TEST(AddonHealth, CardValuesAndReportLines) {
  struct Case {
    AddonView addon;
    const char *card;
    const char *line;
  };
  // The switch, the time and the result are independent: a disabled add-on still shows its last
  // 9000 ms and "failing", and a result can come without a time. The name appears only in the
  // report line, where its line break must be escaped.
  const Case cases[] = {
      {addon("Cinemeta", true, std::nullopt, std::nullopt), "on · — · untested",
       "  Cinemeta enabled=true lastMs=- lastOk=-"},
      {addon("Subs", true, 120, true), "on · 120 ms · ok", "  Subs enabled=true lastMs=120 lastOk=true"},
      {addon("Broken", false, 9000, false), "off · 9000 ms · failing", "  Broken enabled=false lastMs=9000 lastOk=false"},
      {addon("Two\nLines", true, std::nullopt, false), "on · — · failing",
       "  Two\\nLines enabled=true lastMs=- lastOk=false"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(addonHealth(c.addon).toStdString(), c.card);
    EXPECT_EQ(addonReportLine(c.addon).toStdString(), c.line);
  }
}

TEST(Report, LinesInOrderWithTheTimelineCount) {
  ReportInput input;
  // Time, system and folder come in through the input, which is what lets the whole text be
  // compared literally.
  input.time = "2026-12-17T23:59:58.123Z";
  input.osLine = "linux Debian GNU/Linux 12";
  input.dataDir = "/home/u/.local/share/tavro";
  input.paths = parse(R"({"file":"/d/tavro.log","dir":"/d"})");
  input.engine = parse(R"({"session":"lt"})");
  input.addons = {addon("Cinemeta", true, 80, true)};
  input.lines = {"2026 INFO  ui/app: one", "2026 WARN  ui/app: two"};
  EXPECT_EQ(buildReport(input).toStdString(),
            "Tavro diagnostics report 2026-12-17T23:59:58.123Z\n"
            "OS: linux Debian GNU/Linux 12\n"
            "data dir: /home/u/.local/share/tavro\n"
            "trace file: /d/tavro.log\n"
            "\n"
            "engine: {session: lt}\n"
            "\n"
            "addons:\n"
            "  Cinemeta enabled=true lastMs=80 lastOk=true\n"
            "\n"
            "timeline (last 2 lines):\n"
            "2026 INFO  ui/app: one\n"
            "2026 WARN  ui/app: two\n");
  // Paths without a "file" entry give "-", and with no lines the report still ends in its heading,
  // counting 0.
  input.paths = json::Json::object();
  input.lines.clear();
  const QString bare = buildReport(input);
  EXPECT_TRUE(bare.contains("\ntrace file: -\n"));
  EXPECT_TRUE(bare.endsWith("timeline (last 0 lines):\n"));
}

TEST(Report, EverythingIsRedactedAndLongLinesStayWhole) {
  ReportInput input;
  // Secrets enter through the engine figures, an add-on name and the timeline. Redacting the
  // timeline alone would let S0 through.
  input.engine = parse(R"({"listen":"token=S0"})");
  input.addons = {addon("http://127.0.0.1:7000/S4key/manifest.json", true, std::nullopt, std::nullopt)};
  input.lines = {"token=S1", R"({"access_token":"S2"})", "Authorization: Bearer S3abcdefgh",
                 "addon http://127.0.0.1:7000/S4key/manifest.json failed", "pairCode=S5", "pin: 4711",
                 "authKey=S6", "auth_key: S7", "deviceCode=S8", QString(100000, QLatin1Char('x'))};
  const QString report = buildReport(input);
  // S3 and S4 are only the beginnings of the planted "S3abcdefgh" and "S4key", so a secret that
  // was merely shortened fails too.
  for (const char *secret : {"S0", "S1", "S2", "S3", "S4", "S5", "4711", "S6", "S7", "S8"}) {
    EXPECT_FALSE(report.contains(QLatin1String(secret))) << secret;
  }
  EXPECT_TRUE(report.contains(QString(100000, QLatin1Char('x'))));
  // "spin" and "mapping" are no PIN.
  input.lines = {"spin: 3 mapping: 4"};
  // "spin: 3" contains the text "pin: 3", so a pattern not tied to the start of a word would blot
  // out harmless figures.
  EXPECT_TRUE(buildReport(input).contains("spin: 3 mapping: 4"));
}

TEST(LineTone, LevelsBetweenSpaces) {
  struct Case {
    const char *line;
    LineTone tone;
  };
  // A level counts only with a space on both sides: "ERRORS", "NO_ERROR" and "WARNING" each miss
  // one. It may stand anywhere in the line, and when both levels occur, as in the last case, the
  // error tone wins.
  const Case cases[] = {
      {"2026-12-17T10:00:00.000Z ERROR core/x: boom", LineTone::Error},
      {"2026-12-17T10:00:00.000Z PANIC core/x: boom", LineTone::Error},
      {"2026-12-17T10:00:00.000Z WARN  ui/x: careful", LineTone::Warn},
      {"2026-12-17T10:00:00.000Z INFO  ui/x: ERRORS happen", LineTone::Plain},
      {"2026-12-17T10:00:00.000Z INFO  ui/x: NO_ERROR here", LineTone::Plain},
      {"2026-12-17T10:00:00.000Z DEBUG ui/x: WARNING", LineTone::Plain},
      {"x ERROR and WARN y", LineTone::Error},
  };
  for (const Case &c : cases) EXPECT_EQ(lineTone(c.line), c.tone) << c.line;
}

TEST(SaveReport, ReportAndRedactedLogCopiesReplacedOnEverySave) {
  QTemporaryDir dir;
  const QString logs = dir.filePath("logs");
  QDir().mkpath(logs);
  const QString log = logs + "/tavro.log";
  write(log, "a token=S1\nb pin: 4711\n");
  // Goes in with a Windows line ending; the copy is expected with a plain one.
  write(log + ".1", "c pairCode=S5\r\n");
  const QString folder = dir.filePath("data/diagnostics");
  // Neither "data" nor "diagnostics" exists yet, so saving has to create the whole path. Only the
  // main log is named; the ".1" file is found from it.
  saveReport(folder, "first report\n", log);
  EXPECT_EQ(readAll(folder + "/tavro-report.txt"), "first report\n");
  // The separator is rewritten as well: "pin: 4711" comes out as "pin=<redacted>".
  EXPECT_EQ(readAll(folder + "/tavro.log"), "a token=<redacted>\nb pin=<redacted>\n");
  EXPECT_EQ(readAll(folder + "/tavro.log.1"), "c pairCode=<redacted>\n");
  EXPECT_FALSE(QFile::exists(folder + "/tavro.log.2"));

  // Again, with a third file: everything replaced.
  write(log, "new\n");
  // Has no final line break, and the copy must not gain one.
  write(log + ".2", "old token=S9");
  saveReport(folder, "second report\n", log);
  EXPECT_EQ(readAll(folder + "/tavro-report.txt"), "second report\n");
  EXPECT_EQ(readAll(folder + "/tavro.log"), "new\n");
  EXPECT_EQ(readAll(folder + "/tavro.log.2"), "old token=<redacted>");

  // Without a log file only the report: old copies go.
  saveReport(folder, "third\n", QString());
  // Leftover copies would put an earlier log beside a newer report.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"tavro-report.txt"});
}

TEST(SaveReport, AFileInTheWayFails) {
  QTemporaryDir dir;
  write(dir.filePath("diagnostics"), "not a folder");
  EXPECT_THROW(saveReport(dir.filePath("diagnostics"), "r\n", QString()), std::runtime_error);
  write(dir.filePath("plain"), "x");
  // Here a parent of the folder is a plain file, so the path cannot be created at all; above, the
  // folder's own name was taken.
  EXPECT_THROW(saveReport(dir.filePath("plain/diagnostics"), "r\n", QString()), std::runtime_error);
}

}  // namespace
}  // namespace tavro::diagnostics
