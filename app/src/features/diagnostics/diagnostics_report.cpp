/*
 * Turns engine state, addon results and trace lines into display rows and a plain-text report, and
 * saves that report beside redacted copies of the logs. JSON is read leniently: a missing or
 * mistyped field becomes a dash, a zero or an empty string instead of an exception. Text bound for
 * the rows or the report body passes through the Trace helpers, which is also how log lines are
 * copied. Saving is the part that throws, with a message naming the path concerned.
 */
#include "features/diagnostics/diagnostics_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include "trace/trace.h"

#include <cmath>
#include <stdexcept>

namespace tavro::diagnostics {

namespace {

// Whole numbers up to this size are exact in a double, and the bound keeps the conversion to
// qint64 in range.
constexpr double kMaxExact = 9007199254740992.0;  // 2^53

// Returns a pointer into the object, valid only while that object lives unchanged; null when the
// key is absent or the value is no object.
const json::Json *member(const json::Json &object, const char *name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A figure from the engine as a whole number; anything but a finite number is 0.
qint64 whole(const json::Json *value) {
  if (value == nullptr || !value->is_number()) return 0;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return 0;
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
  return qint64(std::trunc(std::clamp(number, -kMaxExact, kMaxExact)));
}

double decimal(const json::Json *value) {
  if (value == nullptr || !value->is_number()) return 0;
  const double number = value->get<double>();
  return std::isfinite(number) ? number : 0;
}

QString numberText(const json::Json &value) {
  if (value.is_number_integer()) {
    // Unsigned values are read as such, because those above the qint64 maximum would come out
    // negative.
    return value.is_number_unsigned() ? QString::number(value.get<quint64>()) : QString::number(value.get<qint64>());
  }
  // The shortest digits that still read back as the same double, so 0.1 stays 0.1.
  return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
}

// A scalar for a row: texts as they are, everything else as report text.
QString shown(const json::Json *value) {
  if (value == nullptr || value->is_null()) return QStringLiteral("-");
  return valueText(*value);
}

// Escapes first, so the redaction works on the text as it will be shown; buildReport() keeps the
// same order.
QString oneLine(const QString &text) { return Trace::redact(Trace::escapeControls(text)); }

}  // namespace

// Recurses through arrays and objects and leaves strings and keys unquoted: {"a":[1,"x"]} becomes
// {a: [1, x]}. The result is for reading and can't be parsed back as JSON.
QString valueText(const json::Json &value) {
  switch (value.type()) {
    case json::Json::value_t::null:
    case json::Json::value_t::discarded:
      return QStringLiteral("null");
    case json::Json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case json::Json::value_t::string:
      return Trace::escapeControls(QString::fromStdString(value.get<std::string>()));
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      return numberText(value);
    case json::Json::value_t::array: {
      QStringList items;
      for (const json::Json &item : value) items.append(valueText(item));
      return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case json::Json::value_t::object: {
      QStringList items;
      for (auto it = value.begin(); it != value.end(); ++it) {
        items.append(Trace::escapeControls(QString::fromStdString(it.key())) + QStringLiteral(": ") +
                     valueText(it.value()));
      }
      return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case json::Json::value_t::binary:
      return QStringLiteral("null");
  }
  return QStringLiteral("null");
}

// Three fixed rows come first, then one per active torrent or a single "none" row, so the result
// is never empty.
std::vector<EngineRow> engineRows(const json::Json &engine) {
  std::vector<EngineRow> rows;
  rows.push_back({QStringLiteral("session"), oneLine(shown(member(engine, "session")))});
  rows.push_back({QStringLiteral("listen"), oneLine(shown(member(engine, "listen")))});
  const json::Json *port = member(engine, "httpPort");
  rows.push_back({QStringLiteral("local endpoint"),
                  port == nullptr || port->is_null() ? QStringLiteral("-")
                                                     : oneLine(QStringLiteral("127.0.0.1:") + valueText(*port))});
  const json::Json *active = member(engine, "active");
  if (active == nullptr || !active->is_array() || active->empty()) {
    rows.push_back({QStringLiteral("active torrents"), QStringLiteral("none")});
    return rows;
  }
  for (const json::Json &torrent : *active) {
    const json::Json *id = member(torrent, "id");
    // Byte counts use integer division by a million: 1500000 shows as 1 MB.
    QString value = QStringLiteral("peers %1 · %2 MB/s · %3 / %4 MB")
                        .arg(whole(member(torrent, "peers")))
                        .arg(QString::number(decimal(member(torrent, "downloadMbps")), 'f', 2))
                        .arg(whole(member(torrent, "progressBytes")) / 1000000)
                        .arg(whole(member(torrent, "totalBytes")) / 1000000);
    const json::Json *finished = member(torrent, "finished");
    // The type is checked first because get<bool>() throws on a value that isn't a boolean.
    if (finished && finished->is_boolean() && finished->get<bool>()) value += QStringLiteral(" · done");
    const json::Json *error = member(torrent, "error");
    // Appended after the arg() calls, so a "%1" inside an error message stays literal.
    if (error && !error->is_null()) value += QStringLiteral(" · error: ") + valueText(*error);
    rows.push_back({oneLine(QStringLiteral("torrent #") + (id ? valueText(*id) : QString())), oneLine(value)});
  }
  return rows;
}

QString addonHealth(const AddonView &addon) {
  const QString ms = addon.lastMs ? QString::number(*addon.lastMs) + QStringLiteral(" ms") : QStringLiteral("—");
  // lastOk has three states: unset means untested, and only a set value is read as ok or failing.
  const QString health = !addon.lastOk ? QStringLiteral("untested")
                         : *addon.lastOk ? QStringLiteral("ok")
                                         : QStringLiteral("failing");
  return (addon.enabled ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(" · ") + ms +
         QStringLiteral(" · ") + health;
}

// Yields a line such as "  Name enabled=true lastMs=120 lastOk=-", with a dash for each result not
// yet known.
QString addonReportLine(const AddonView &addon) {
  const QString ms = addon.lastMs ? QString::number(*addon.lastMs) : QStringLiteral("-");
  const QString ok = !addon.lastOk ? QStringLiteral("-") : *addon.lastOk ? QStringLiteral("true") : QStringLiteral("false");
  return QStringLiteral("  ") + Trace::escapeControls(addon.name) + QStringLiteral(" enabled=") +
         (addon.enabled ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" lastMs=") + ms +
         QStringLiteral(" lastOk=") + ok;
}

// An empty result stands for both a missing and a non-string entry; buildReport() prints it as a
// dash.
QString traceFile(const json::Json &paths) {
  const json::Json *file = member(paths, "file");
  return file && file->is_string() ? QString::fromStdString(file->get<std::string>()) : QString();
}

QString traceDir(const json::Json &paths) {
  const json::Json *dir = member(paths, "dir");
  return dir && dir->is_string() ? QString::fromStdString(dir->get<std::string>()) : QString();
}

QString buildReport(const ReportInput &input) {
  QStringList lines;
  lines.append(QStringLiteral("Tavro diagnostics report ") + input.time);
  lines.append(QStringLiteral("OS: ") + input.osLine);
  lines.append(QStringLiteral("data dir: ") + input.dataDir);
  const QString file = traceFile(input.paths);
  lines.append(QStringLiteral("trace file: ") + (file.isEmpty() ? QStringLiteral("-") : file));
  lines.append(QString());
  lines.append(QStringLiteral("engine: ") + valueText(input.engine));
  lines.append(QString());
  lines.append(QStringLiteral("addons:"));
  for (const AddonView &addon : input.addons) lines.append(addonReportLine(addon));
  lines.append(QString());
  lines.append(QStringLiteral("timeline (last %1 lines):").arg(input.lines.size()));
  lines.append(input.lines);
  QString out;
  qsizetype size = 0;
  // Only an estimate for the reservation, one extra per line for the newline; escaping and
  // redaction may change the lengths.
  for (const QString &line : lines) size += line.size() + 1;
  out.reserve(size);
  for (const QString &line : lines) {
    // Every line goes through here, including the caller's own, so the appends above can add raw
    // text. Values from valueText() are escaped a second time.
    out += Trace::redact(Trace::escapeControls(line));
    out += QLatin1Char('\n');
  }
  return out;
}

LineTone lineTone(const QString &line) {
  // Matching is case-sensitive and needs a space on both sides. Errors are tested first, so a line
  // holding both " WARN " and " ERROR " gets the error tone.
  if (line.contains(QLatin1String(" ERROR ")) || line.contains(QLatin1String(" PANIC "))) return LineTone::Error;
  if (line.contains(QLatin1String(" WARN "))) return LineTone::Warn;
  return LineTone::Plain;
}

namespace {

[[noreturn]] void fail(const QString &what) { throw std::runtime_error(what.toStdString()); }

// QSaveFile writes to a temporary file until the commit; leaving earlier through fail() discards
// it and keeps the previous target.
void commit(QSaveFile &out) {
  if (!out.commit()) fail(out.fileName() + QStringLiteral(": ") + out.errorString());
}

// Copies a log line by line through the redaction; the copy replaces the old one whole.
void copyRedacted(const QString &source, const QString &target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) fail(source + QStringLiteral(": ") + in.errorString());
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly)) fail(target + QStringLiteral(": ") + out.errorString());
  while (!in.atEnd()) {
    QByteArray line = in.readLine();
    // The line ending is taken off before redaction and put back as a plain newline. A last line
    // without one stays so: "a\r\nb" is written as "a\nb".
    const bool ended = line.endsWith('\n');
    if (ended) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    QByteArray redacted = Trace::redact(QString::fromUtf8(line)).toUtf8();
    if (ended || !in.atEnd()) redacted += '\n';
    if (out.write(redacted) != redacted.size()) fail(target + QStringLiteral(": ") + out.errorString());
  }
  // A read error can end the loop just as the end of the file does, so it is checked before the
  // commit; otherwise a cut-off copy would replace the old one.
  if (in.error() != QFileDevice::NoError) fail(source + QStringLiteral(": ") + in.errorString());
  commit(out);
}

}  // namespace

// Throws std::runtime_error on the first failure. Files are committed one by one, the report
// first, so a failing log copy leaves the new report and any earlier copies in place.
void saveReport(const QString &folder, const QString &report, const QString &logFile) {
  const QFileInfo info(folder);
  if (info.exists() && !info.isDir()) fail(folder + QStringLiteral(" is not a folder"));
  if (!QDir().mkpath(folder)) fail(QStringLiteral("cannot create ") + folder);
  const QDir dir(folder);
  QSaveFile out(dir.filePath(QStringLiteral("tavro-report.txt")));
  if (!out.open(QIODevice::WriteOnly)) fail(out.fileName() + QStringLiteral(": ") + out.errorString());
  const QByteArray bytes = report.toUtf8();
  if (out.write(bytes) != bytes.size()) fail(out.fileName() + QStringLiteral(": ") + out.errorString());
  commit(out);
  // The current log and its two numbered siblings keep their suffixes: with logFile "x.log",
  // "x.log.1" is copied to "tavro.log.1".
  for (const QString &suffix : {QString(), QStringLiteral(".1"), QStringLiteral(".2")}) {
    const QString target = dir.filePath(QStringLiteral("tavro.log") + suffix);
    // Without a log file the source stays empty; adding the suffix would name a file ".1" in the
    // working directory.
    const QString source = logFile.isEmpty() ? QString() : logFile + suffix;
    // When a source is gone, the copy from an earlier save is removed, so the folder never pairs
    // this report with an old log.
    if (!source.isEmpty() && QFileInfo(source).isFile()) {
      copyRedacted(source, target);
    } else if (QFileInfo::exists(target) && !QFile::remove(target)) {
      fail(QStringLiteral("cannot remove ") + target);
    }
  }
}

}  // namespace tavro::diagnostics
