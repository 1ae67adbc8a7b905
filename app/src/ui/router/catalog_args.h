#pragma once
// The argument object of the "/catalog" route: one catalogue of one add-on, the
// page's heading and the genre choices it offers.
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro::ui {

struct CatalogArgs {
  QString transportUrl;
  QString mediaType;
  QString catalogId;
  QString title;
  QStringList genres;

  // A "stremio:///discover/{add-on address}/{type}/{catalogue}?genre=…" link as
  // arguments; none for any other address.
  static std::optional<CatalogArgs> fromDiscoverLink(const QString &address, const QString &title);

  bool operator==(const CatalogArgs &) const = default;
};

}  // namespace tavro::ui
