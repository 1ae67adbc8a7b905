#pragma once
// The texts and numbers the player's layers show, as plain functions.
#include "features/player_ui/player_ui_state.h"

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <map>
#include <optional>

namespace tavro {
class AppLocalizations;
}

namespace tavro::player {

// Clock text: "mm:ss" under an hour, else "h:mm:ss"; whole, truncated parts.
QString fmtClock(qint64 milliseconds);

// A rate or scale as a decimal with at least one fractional digit: 1.0, 1.25.
QString decimalText(double value);
// The speed button and rows: "1.0x".
QString rateLabel(double rate);

// The line under the buffering ring of a torrent, or none.
std::optional<QString> swarmLabel(const std::optional<json::Json> &status, const AppLocalizations &l10n);

// The engine properties the statistics box reads, in reading order.
const QStringList &statsProperties();
using StatsReads = std::map<QString, std::optional<QString>>;
using StatsRows = QList<QPair<QString, QString>>;
// The rows of the statistics box from the engine reads and the torrent status.
StatsRows statsRows(const StatsReads &reads, const std::optional<json::Json> &status);

// Where a side panel sits in a window of `size`.
struct PanelGeometry {
  bool compact = false;
  int right = 28;
  int bottom = 120;
  int width = 340;
  int maxHeight = 180;
};
PanelGeometry panelGeometry(QSize size, int topInset = 0);

// The fractions of the seek bar that carry chapter marks.
QList<double> chapterMarks(const QList<Chapter> &chapters, qint64 durationMs);

inline constexpr double speedSteps[] = {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// contain → cover → fill → contain.
VideoFit nextFit(VideoFit fit);
QString fitKey(VideoFit fit);

// The "af" value of a sound preset; empty for "off" and unknown names.
QString eqFilterChain(const QString &preset);
inline const QStringList eqPresets{QStringLiteral("off"), QStringLiteral("dialog"), QStringLiteral("bass"),
                                   QStringLiteral("treble")};

// The file name template of saved frames.
inline const QString screenshotTemplate = QStringLiteral("tavro-%tY%tm%td-%tH%tM%tS");

// "Subs +0.3 s", "Subs -0.1 s", "Subs 0.0 s".
QString subDelayFlash(double delay);

// One row of the shortcuts overlay: the key cap and its description.
QList<QPair<QString, QString>> shortcutRows(const AppLocalizations &l10n);

}  // namespace tavro::player
