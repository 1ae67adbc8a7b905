#include "ui/router/catalog_args.h"

#include "ui/router/location.h"

#include <QUrl>

namespace tavro::ui {

std::optional<CatalogArgs> CatalogArgs::fromDiscoverLink(const QString &address, const QString &title) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("stremio")) return std::nullopt;
  // The segments after the leading slash, each decoded on its own so an
  // encoded add-on address stays one segment.
  QString path = url.path(QUrl::FullyEncoded);
  if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  if (path.isEmpty()) return std::nullopt;
  QStringList segments;
  for (const QString &raw : path.split(QLatin1Char('/'))) {
    segments.append(QUrl::fromPercentEncoding(raw.toUtf8()));
  }
  if (segments.size() < 4 || segments[0] != QLatin1String("discover") ||
      !segments[1].startsWith(QLatin1String("http"))) {
    return std::nullopt;
  }
  CatalogArgs args;
  args.transportUrl = segments[1];
  args.mediaType = segments[2];
  args.catalogId = segments[3];
  args.title = title;
  if (url.hasQuery()) {
    for (const QString &pair : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf(QLatin1Char('='));
      const QString key = formDecode(eq < 0 ? pair : pair.left(eq));
      if (key != QLatin1String("genre")) continue;
      // A repeated key: the last value counts.
      args.genres = {eq < 0 ? QString() : formDecode(pair.mid(eq + 1))};
    }
  }
  return args;
}

}  // namespace tavro::ui
