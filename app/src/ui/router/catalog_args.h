#pragma once
// The argument object of the "/catalog" route: which catalogue of which add-on
// the page shows, its heading and the genres it offers as chips.
#include <QString>
#include <QStringList>

namespace tavro::ui {

struct CatalogArgs {
  QString transportUrl;
  QString mediaType;
  QString catalogId;
  QString title;
  QStringList genres;
};

}  // namespace tavro::ui
