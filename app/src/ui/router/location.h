#pragma once
// A location of the client: a path with an optional query, parsed once.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tavro::ui {

// The standard query encoding: letters, digits and "-._~" stay, a space becomes
// "+", everything else "%XX" (upper case) per UTF-8 byte.
QString formEncode(const QString &value);
// Its reverse: "+" is a space, "%XX" a byte; invalid UTF-8 becomes U+FFFD.
QString formDecode(const QString &value);

struct Location {
  // Normalised text: the encoded path, then "?" and the encoded query when there is one.
  QString text;
  // The encoded path; an empty path is "/".
  QString path;
  // Each path segment percent-decoded on its own, so "%2F" stays inside its segment.
  QStringList segments;
  QList<std::pair<QString, QString>> query;
  // Lower-cased by parsing; empty for plain paths.
  QString scheme;
  // The whole address as parsed, fully encoded (for links in other schemes).
  QString parsedAddress;

  static Location parse(const QString &text);
  std::optional<QString> queryValue(const QString &key) const;
};

// The route values read from a location's query.
std::optional<QString> installValue(const Location &location);
// A whole decimal number, else none ("x", "3.5" and "" give none).
std::optional<qint64> seasonValue(const Location &location);
// True only for exactly "1".
bool autoplayValue(const Location &location);

// Links in the client's own scheme or the "stremio" scheme go to the add-ons page
// with the whole link as the install value.
std::optional<QString> linkRedirect(const Location &location);
QString installLocation(const QString &link);

// Path builders: each id becomes one path segment, whatever it holds.
QString detailsPath(const QString &type, const QString &id);
QString episodePath(const QString &type, const QString &id, const QString &videoId);

}  // namespace tavro::ui
