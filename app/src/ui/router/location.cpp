/*
 * Turns address text into a Location and back into paths the router can open. Parsing goes through
 * QUrl, then splits the still-encoded path and query before decoding each piece, so an escaped
 * separator never splits a value. The value readers work on the decoded query, and the builders
 * encode what they are given so that parsing returns it whole.
 */
#include "ui/router/location.h"

#include "model/models_library.h"

#include <QUrl>

namespace tavro::ui {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QString formEncode(const QString &value) {
  static const char *digits = "0123456789ABCDEF";
  const QByteArray utf8 = value.toUtf8();
  QString out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.append(QChar(c));
    } else if (c == ' ') {
      out.append(QChar('+'));
    } else {
      out.append(QChar('%'));
      out.append(QChar(digits[c >> 4]));
      out.append(QChar(digits[c & 15]));
    }
  }
  return out;
}

// Bytes are gathered first and read as UTF-8 once at the end, because one character may span
// several escapes: "%C3%A9" is two bytes but one "é". A "%" without two hex digits after it stays
// as a literal "%".
QString formDecode(const QString &value) {
  QByteArray bytes;
  bytes.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const char16_t c = value.at(i).unicode();
    if (c == '+') {
      bytes.append(' ');
    } else if (c == '%' && i + 2 < value.size() && hexValue(value.at(i + 1).unicode()) >= 0 &&
               hexValue(value.at(i + 2).unicode()) >= 0) {
      bytes.append(char(hexValue(value.at(i + 1).unicode()) * 16 + hexValue(value.at(i + 2).unicode())));
      i += 2;
    } else {
      bytes.append(QString(QChar(c)).toUtf8());
    }
  }
  return QString::fromUtf8(bytes);
}

Location Location::parse(const QString &text) {
  Location l;
  const QUrl url(text, QUrl::TolerantMode);
  l.scheme = url.scheme();
  l.parsedAddress = url.toString(QUrl::FullyEncoded);
  QString path = url.path(QUrl::FullyEncoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  l.path = path;
  if (path != QLatin1String("/")) {
    // The leading slash is dropped so that "/details/movie" gives two segments, not three. "/"
    // itself gives none, and a trailing slash leaves an empty last segment.
    const QStringList raw = path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0).split(QLatin1Char('/'));
    for (const QString &segment : raw) l.segments.append(QUrl::fromPercentEncoding(segment.toUtf8()));
  }
  const QString query = url.query(QUrl::FullyEncoded);
  if (url.hasQuery()) {
    for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      // A pair without "=" keeps its key with an empty value, and only the first "=" splits, so
      // "a=b=c" is "a" with "b=c".
      l.query.append(eq < 0 ? std::pair(formDecode(pair), QString())
                            : std::pair(formDecode(pair.left(eq)), formDecode(pair.mid(eq + 1))));
    }
  }
  // Scheme, host and fragment are left out here; parsedAddress is what keeps them.
  l.text = url.hasQuery() ? path + QLatin1Char('?') + query : path;
  return l;
}

// The first pair wins when a key is repeated.
std::optional<QString> Location::queryValue(const QString &key) const {
  for (const auto &[k, v] : query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<QString> installValue(const Location &location) { return location.queryValue(QStringLiteral("install")); }

std::optional<qint64> seasonValue(const Location &location) {
  const auto text = location.queryValue(QStringLiteral("season"));
  if (!text || text->isEmpty()) return std::nullopt;
  qsizetype i = (text->startsWith(QLatin1Char('-')) || text->startsWith(QLatin1Char('+'))) ? 1 : 0;
  if (i == text->size()) return std::nullopt;
  for (; i < text->size(); ++i) {
    // toLongLong alone would accept surrounding spaces, so each character after the sign must be
    // an ASCII digit.
    if (!text->at(i).isDigit() || text->at(i).unicode() > 127) return std::nullopt;
  }
  bool ok = false;
  const qint64 value = text->toLongLong(&ok, 10);
  // A number too large for 64 bits clears ok and gives none.
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool autoplayValue(const Location &location) {
  return location.queryValue(QStringLiteral("autoplay")) == QStringLiteral("1");
}

// Encoding keeps the link's own "?" and "&" inside the install value: "a?b&c" becomes "a%3Fb%26c".
QString installLocation(const QString &link) { return QStringLiteral("/addons?install=") + formEncode(link); }

std::optional<QString> linkRedirect(const Location &location) {
  if (location.scheme == QLatin1String("tavro") || location.scheme == QLatin1String("stremio")) {
    return installLocation(location.parsedAddress);
  }
  return std::nullopt;
}

QString detailsPath(const QString &type, const QString &id) {
  return QStringLiteral("/details/") + encodePathSegment(type) + QLatin1Char('/') + encodePathSegment(id);
}

QString episodePath(const QString &type, const QString &id, const QString &videoId) {
  return detailsPath(type, id) + QStringLiteral("/episode/") + encodePathSegment(videoId);
}

}  // namespace tavro::ui
