#pragma once
// The diagnostics page's logic that needs no widget: the engine figures as
// rows and as text, add-on health, the report text, line colours and saving the
// report with copies of the logs. Everything that leaves here for a screen, a
// clipboard or a file has been through the logger's redaction: the core writes
// its own lines unredacted, and add-on errors carry addresses with keys.
#include <QList>
#include <QString>
#include <QStringList>

#include "model/models_addon.h"
#include "model/models_json.h"

#include <vector>

namespace tavro::diagnostics {

struct EngineRow {
  QString label;
  QString value;
};

// The torrent engine card: session, listen, local endpoint, then one row per
// active torrent or "active torrents: none". Values redacted, one line each.
std::vector<EngineRow> engineRows(const json::Json &engine);
// A value written as report text: maps "{k: v, …}", lists "[a, b]", texts
// unquoted (line breaks escaped), numbers in shortest form, null as "null".
QString valueText(const json::Json &value);

// "on · 120 ms · ok": enabled, last response time ("—" untimed), health.
QString addonHealth(const AddonView &addon);
// "  Name enabled=true lastMs=120 lastOk=true" (unredacted; the report redacts).
QString addonReportLine(const AddonView &addon);

struct ReportInput {
  QString time;  // ISO-8601 in UTC with milliseconds
  QString osLine;
  QString dataDir;
  json::Json paths = json::Json::object();
  json::Json engine = json::Json::object();
  QList<AddonView> addons;
  QStringList lines;
};
// The report, every line redacted and ending with a line feed.
QString buildReport(const ReportInput &input);

enum class LineTone { Error, Warn, Plain };
// Red for " ERROR " or " PANIC ", amber for " WARN ", grey otherwise.
LineTone lineTone(const QString &line);

// The log file named by the paths, or empty.
QString traceFile(const json::Json &paths);
// The log folder named by the paths, or empty.
QString traceDir(const json::Json &paths);

// Writes "tavro-report.txt" and redacted copies of the log file and its rotated
// ".1" and ".2" (those that exist) as "tavro.log", ".1", ".2" into `folder`,
// made with its parents; copies of an earlier save that this one has no file
// for are removed, so the folder holds one report. Blocking: run it on a worker.
// Throws std::runtime_error with the reason on failure.
void saveReport(const QString &folder, const QString &report, const QString &logFile);

}  // namespace tavro::diagnostics
