/*
 * Turns player state into the texts, rows and numbers that the overlay shows, without touching
 * widgets. Two inputs may be incomplete: engine readings arrive as optional strings and the
 * torrent status as optional JSON. Small helpers reduce a missing, null or wrongly typed value to
 * nothing, so the label and row builders can skip it or fall back. The other functions hold
 * independent rules for panel placement, chapter marks, picture fit, sound presets and the
 * shortcut list.
 */
#include "features/player_ui/player_ui_text.h"

#include "app_localizations.h"

#include <algorithm>
#include <cmath>

namespace tavro::player {

// Works in whole seconds, so 3725900 ms becomes 3725 s and the text 1:02:05. Negative input counts
// as zero and gives 00:00.
QString fmtClock(qint64 milliseconds) {
  const qint64 total = std::max<qint64>(0, milliseconds) / 1000;
  const qint64 hours = total / 3600;
  const qint64 minutes = (total / 60) % 60;
  const qint64 seconds = total % 60;
  const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (hours > 0) {
    return QString::number(hours) + u':' + two(minutes) + u':' + two(seconds);
  }
  return two(minutes) + u':' + two(seconds);
}

// The 'g' format drops trailing zeros and turns 1.0 into 1, hence the added fraction. Text with an
// exponent is left alone, since a suffix there would spoil the number.
QString decimalText(double value) {
  QString text = QString::number(value, 'g', 12);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

QString rateLabel(double rate) { return decimalText(rate) + u'x'; }

namespace {

// A missing key, a null value and a parent that is no object all give nullptr, so callers test
// once. The pointer refers into the given object and must not outlive it.
const json::Json *member(const json::Json &object, const char *name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Accepts the result of member() directly, null included. Numbers written as strings are not
// converted.
std::optional<double> number(const json::Json *value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A number as text that the engine gave, or nothing when it is not one.
std::optional<double> parseNumber(const QString &text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The order of tests matters: a non-empty error text wins over the peer count. A status that is
// not an object has no members and so reads as searching.
std::optional<QString> swarmLabel(const std::optional<json::Json> &status, const AppLocalizations &l10n) {
  if (!status) return std::nullopt;
  if (const json::Json *error = member(*status, "error"); error && error->is_string()) {
    const QString text = QString::fromStdString(error->get<std::string>());
    if (!text.isEmpty()) return text;
  }
  const std::optional<double> peers = number(member(*status, "peers"));
  if (!peers || static_cast<qint64>(*peers) == 0) return l10n.swarmSearching();
  // A missing rate shows as 0.0 and does not suppress the peer count.
  const double mbps = number(member(*status, "downloadMbps")).value_or(0);
  return l10n.swarmPeers(static_cast<qint64>(*peers), fixed(mbps, 1));
}

const QStringList &statsProperties() {
  static const QStringList names{
      QStringLiteral("video-codec"),           QStringLiteral("video-params/w"),
      QStringLiteral("video-params/h"),        QStringLiteral("video-bitrate"),
      QStringLiteral("estimated-vf-fps"),      QStringLiteral("frame-drop-count"),
      QStringLiteral("mistimed-frame-count"),  QStringLiteral("vsync-ratio"),
      QStringLiteral("estimated-display-fps"), QStringLiteral("hwdec-current"),
      QStringLiteral("demuxer-cache-duration")};
  return names;
}

// Engine rows come first, then torrent rows. A reading without a value leaves out its row, so the
// number of rows can differ between calls.
StatsRows statsRows(const StatsReads &reads, const std::optional<json::Json> &status) {
  StatsRows rows;
  const auto read = [&](const QString &name) -> std::optional<QString> {
    auto it = reads.find(name);
    if (it == reads.end() || !it->second || it->second->isEmpty()) return std::nullopt;
    return it->second;
  };
  // A row with the number formatted, or the raw text when it is not a number.
  const auto add = [&](const QString &label, const QString &property, const std::function<QString(double)> &format) {
    const std::optional<QString> text = read(property);
    if (!text) return;
    // An empty format, passed as {}, skips parsing, so codec names and counters appear just as the
    // engine wrote them.
    const std::optional<double> value = format ? parseNumber(*text) : std::nullopt;
    rows.append({label, value ? format(*value) : *text});
  };

  add(QStringLiteral("Video"), QStringLiteral("video-codec"), {});
  // Width alone shows as a bare number, while height alone gives no row.
  if (const auto width = read(QStringLiteral("video-params/w"))) {
    const auto height = read(QStringLiteral("video-params/h"));
    rows.append({QStringLiteral("Size"), height ? *width + QStringLiteral("×") + *height : *width});
  }
  // Decimal units: 4500000 becomes 4.5 Mbps. The torrent rows below divide by 1048576 for MiB
  // instead.
  add(QStringLiteral("Bitrate"), QStringLiteral("video-bitrate"),
      [](double v) { return fixed(v / 1'000'000.0, 1) + QStringLiteral(" Mbps"); });
  add(QStringLiteral("FPS"), QStringLiteral("estimated-vf-fps"), [](double v) { return fixed(v, 1); });
  add(QStringLiteral("Dropped"), QStringLiteral("frame-drop-count"), {});
  add(QStringLiteral("Mistimed"), QStringLiteral("mistimed-frame-count"), {});
  add(QStringLiteral("Vsync ratio"), QStringLiteral("vsync-ratio"), [](double v) { return fixed(v, 2); });
  add(QStringLiteral("Display FPS"), QStringLiteral("estimated-display-fps"), [](double v) { return fixed(v, 1); });
  add(QStringLiteral("HW decode"), QStringLiteral("hwdec-current"), {});
  add(QStringLiteral("Cache"), QStringLiteral("demuxer-cache-duration"),
      [](double v) { return fixed(v, 0) + QStringLiteral(" s"); });

  if (!status || !status->is_object()) return rows;
  const json::Json &s = *status;
  const auto whole = [](double v) { return QString::number(static_cast<qint64>(v)); };
  if (const auto bytes = number(member(s, "contiguousBufferBytes"))) {
    rows.append({QStringLiteral("Torrent ready"), fixed(*bytes / 1048576.0, 1) + QStringLiteral(" MiB")});
  }
  // Shown only while above zero, whereas the worst wait below keeps its row even at 0.
  if (const auto wait = number(member(s, "currentReadWaitMs")); wait && *wait > 0) {
    rows.append({QStringLiteral("Piece wait"), whole(*wait) + QStringLiteral(" ms")});
  }
  if (const auto worst = number(member(s, "maxReadWaitMs"))) {
    rows.append({QStringLiteral("Worst piece wait"), whole(*worst) + QStringLiteral(" ms")});
  }
  if (const auto starvations = number(member(s, "starvationCount"))) {
    rows.append({QStringLiteral("Starvations"), whole(*starvations)});
  }
  const json::Json *playback = member(s, "playback");
  // The remaining rows read the nested playback object and are dropped together without it. Once
  // it exists, the phase row always appears, with "unknown" as the fallback.
  if (playback == nullptr || !playback->is_object()) return rows;
  const json::Json *phase = member(*playback, "phase");
  rows.append({QStringLiteral("Torrent phase"), phase && phase->is_string()
                                                    ? QString::fromStdString(phase->get<std::string>())
                                                    : QStringLiteral("unknown")});
  const json::Json *limit = member(*playback, "downloadLimitBps");
  // A missing and a null limit both arrive as nullptr and read as uncapped. A value of another
  // type, such as a string, gives no row. 2097152 shows as 2.0 MiB/s.
  if (limit == nullptr) {
    rows.append({QStringLiteral("Download limit"), QStringLiteral("Uncapped")});
  } else if (limit->is_number()) {
    rows.append({QStringLiteral("Download limit"), fixed(limit->get<double>() / 1048576.0, 1) + QStringLiteral(" MiB/s")});
  }
  if (const json::Json *pressure = member(*playback, "resourcePressure")) {
    // Strings are taken out with get(), because dump() would keep their JSON quotes.
    if (pressure->is_string()) {
      rows.append({QStringLiteral("Device pressure"), QString::fromStdString(pressure->get<std::string>())});
    } else if (pressure->is_number() || pressure->is_boolean()) {
      rows.append({QStringLiteral("Device pressure"), QString::fromStdString(pressure->dump())});
    }
  }
  if (const auto ratio = number(member(*playback, "throughputRatioP20"))) {
    rows.append({QStringLiteral("Rate headroom"), fixed(*ratio, 2) + QStringLiteral("×")});
  }
  return rows;
}

// The shorter side decides, so turning the window does not change compact. A window of 800 by 500
// is compact: right 16, bottom 72, width min(340, 768) = 340 and, without a top inset, maxHeight
// max(180, 412) = 412. The floor of 180 holds even in a window too short for it.
PanelGeometry panelGeometry(QSize size, int topInset) {
  PanelGeometry g;
  g.compact = std::min(size.width(), size.height()) < 600;
  g.right = g.compact ? 16 : 28;
  g.bottom = g.compact ? 72 : 120;
  g.width = std::min(340, size.width() - 2 * g.right);
  g.maxHeight = std::max(180, size.height() - g.bottom - topInset - 16);
  return g;
}

// Chapter times are in seconds, so the duration is converted first: a chapter at 150 s of 600000
// ms gives 0.25. Chapters at the very start or at or past the end are dropped, so the result can
// be shorter than the input. A single chapter divides nothing and gives no marks.
QList<double> chapterMarks(const QList<Chapter> &chapters, qint64 durationMs) {
  QList<double> marks;
  if (durationMs <= 0 || chapters.size() < 2) return marks;
  const double duration = static_cast<double>(durationMs) / 1000.0;
  for (const Chapter &chapter : chapters) {
    if (chapter.seconds > 0 && chapter.seconds < duration) {
      marks.append(std::clamp(chapter.seconds / duration, 0.0, 1.0));
    }
  }
  return marks;
}

VideoFit nextFit(VideoFit fit) {
  switch (fit) {
    case VideoFit::Contain:
      return VideoFit::Cover;
    case VideoFit::Cover:
      return VideoFit::Fill;
    case VideoFit::Fill:
      return VideoFit::Contain;
  }
  // Gives a defined result for a value outside the enumerators.
  return VideoFit::Contain;
}

QString fitKey(VideoFit fit) {
  switch (fit) {
    case VideoFit::Cover:
      return QStringLiteral("cover");
    case VideoFit::Fill:
      return QStringLiteral("fill");
    case VideoFit::Contain:
      break;
  }
  return QStringLiteral("contain");
}

// Each band is an FFmpeg equalizer: centre frequency f in Hz, width w as a Q factor, gain g in dB.
// The dialog preset lowers 300 Hz by 2 dB and raises 2200 Hz by 4 dB.
QString eqFilterChain(const QString &preset) {
  if (preset == QLatin1StringView("dialog")) {
    return QStringLiteral("lavfi=[equalizer=f=300:t=q:w=1:g=-2,equalizer=f=2200:t=q:w=1:g=4]");
  }
  if (preset == QLatin1StringView("bass")) return QStringLiteral("lavfi=[equalizer=f=80:t=q:w=1.2:g=5]");
  if (preset == QLatin1StringView("treble")) return QStringLiteral("lavfi=[equalizer=f=8000:t=q:w=1.2:g=4]");
  return {};
}

QString subDelayFlash(double delay) {
  if (delay == 0) delay = 0;  // no "-0.0"
  // Number formatting writes a minus by itself but no plus, so the plus is added by hand.
  return QStringLiteral("Subs ") + (delay > 0 ? QStringLiteral("+") : QString()) + fixed(delay, 1) +
         QStringLiteral(" s");
}

// The key caps are fixed text and only the descriptions are translated, so a changed key binding
// needs its cap changed here too.
QList<QPair<QString, QString>> shortcutRows(const AppLocalizations &l10n) {
  return {
      {QStringLiteral("Space · K"), l10n.shortcutPlayPause()},
      {QStringLiteral("← →"), l10n.shortcutSeek()},
      {QStringLiteral("J · L"), l10n.shortcutSeek30()},
      {QStringLiteral("↑ ↓"), l10n.shortcutVolume()},
      {QStringLiteral("F"), l10n.shortcutFullscreen()},
      {QStringLiteral("N"), l10n.shortcutNext()},
      {QStringLiteral("M"), l10n.shortcutMute()},
      {QStringLiteral("Z · X"), l10n.shortcutSubDelay()},
      {QStringLiteral(", · ."), l10n.shortcutFrameStep()},
      {QStringLiteral("B"), l10n.shortcutAbLoop()},
      {QStringLiteral("S"), l10n.shortcutScreenshot()},
      {QStringLiteral("D"), l10n.shortcutStats()},
      {QStringLiteral("Esc"), l10n.shortcutExit()},
      {QStringLiteral("?"), l10n.shortcutHelp()},
  };
}

}  // namespace tavro::player
