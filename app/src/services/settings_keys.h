#pragma once
// Every key of the core's settings store that the client reads or writes, and
// the readers that turn a stored text into a value. A missing value and a
// failed read are the same here: the caller passes std::nullopt for both.
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro::keys {

inline constexpr QLatin1StringView addonDirectories{"addon.directories"};
inline constexpr QLatin1StringView animeBridgeEnabled{"animeBridge.enabled"};
inline constexpr QLatin1StringView audioLangs{"audio.langs"};
inline constexpr QLatin1StringView boardHiddenCatalogs{"board.hiddenCatalogs"};
inline constexpr QLatin1StringView boardOrder{"board.order"};
inline constexpr QLatin1StringView catalogSort{"catalog.sort"};
inline constexpr QLatin1StringView discoverSort{"discover.sort"};
inline constexpr QLatin1StringView linksStremio{"links.stremio"};
inline constexpr QLatin1StringView linksStremioPrevious{"links.stremio.previous"};
inline constexpr QLatin1StringView perfLastBoardPaintMs{"perf.lastBoardPaintMs"};
inline constexpr QLatin1StringView perfLastColdStartMs{"perf.lastColdStartMs"};
inline constexpr QLatin1StringView perfLastTtffMs{"perf.lastTtffMs"};
// Followed by a title's meta id.
inline constexpr QLatin1StringView playerAudioLangPrefix{"player.audioLang."};
inline constexpr QLatin1StringView playerEq{"player.eq"};
inline constexpr QLatin1StringView playerFit{"player.fit"};
inline constexpr QLatin1StringView playerLastAudioLang{"player.lastAudioLang"};
// Followed by the unpadded base64url form of a video id's UTF-8 bytes.
inline constexpr QLatin1StringView playerLastSourcePrefix{"player.lastSource."};
inline constexpr QLatin1StringView playerLastSubLang{"player.lastSubLang"};
inline constexpr QLatin1StringView playerSpeed{"player.speed"};
inline constexpr QLatin1StringView playerSubBack{"player.subBack"};
// Followed by a title's meta id.
inline constexpr QLatin1StringView playerSubLangPrefix{"player.subLang."};
inline constexpr QLatin1StringView playerSubScale{"player.subScale"};
inline constexpr QLatin1StringView playerVolume{"player.volume"};
inline constexpr QLatin1StringView remoteEnabled{"remote.enabled"};
inline constexpr QLatin1StringView searchRecent{"search.recent"};
inline constexpr QLatin1StringView subLangs{"sub.langs"};
inline constexpr QLatin1StringView tmdbApiKey{"tmdb.apiKey"};
inline constexpr QLatin1StringView uiLocale{"ui.locale"};
inline constexpr QLatin1StringView uiLocaleResolved{"ui.localeResolved"};
inline constexpr QLatin1StringView uiPerfOverlay{"ui.perfOverlay"};
inline constexpr QLatin1StringView uiReduceEffects{"ui.reduceEffects"};
inline constexpr QLatin1StringView uiSourcesGuideDismissed{"ui.sourcesGuideDismissed"};
inline constexpr QLatin1StringView uiTraceNav{"ui.traceNav"};
inline constexpr QLatin1StringView updateCheck{"update.check"};
inline constexpr QLatin1StringView updateDismissedBuild{"update.dismissedBuild"};
inline constexpr QLatin1StringView windowBounds{"window.bounds"};

QString playerAudioLang(const QString &metaId);
QString playerSubLang(const QString &metaId);

// How booleans are stored.
QString flagText(bool on);

// The "ui.*" flags and the other "1"/"0" values that are off when missing:
// only "1" counts ("true" or " 1" is off).
bool flagOn(const std::optional<QString> &stored);

// "update.check": on unless the value is exactly "0" ("false" is on).
bool updateCheckOn(const std::optional<QString> &stored);

// Switches that default on ("animeBridge.enabled"): `defaultValue` when
// missing; off exactly when the trimmed text is "0", "false" or "off", compared
// with case kept ("Off" and "no" are on). The core reads its keys by this rule too.
bool switchOn(const std::optional<QString> &stored, bool defaultValue = true);

// A JSON array of strings: members that are not strings are dropped; a value
// that is not JSON or not an array is the empty list.
QStringList stringListOf(const std::optional<QString> &stored);

}  // namespace tavro::keys
