#pragma once
// The add-ons page's small dialogs: a yes/no confirmation and the home-shelves
// switches. Their texts are read when shown and on every language change.
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "l10n/l10n.h"
#include "model/models_addon.h"

#include <functional>
#include <optional>
#include <QSet>

namespace tavro::addons {

using TextOf = std::function<QString(const AppLocalizations &)>;

struct ConfirmTexts {
  TextOf title;
  TextOf body;
  TextOf confirm;
  // The confirming button in the error colour (a removal).
  bool destructive = false;
  QString name;
};

// Cancel answers false, the confirming button true; a tap beside it, Escape
// or the back action none.
Future<std::optional<bool>> showConfirm(QWidget *context, ConfirmTexts texts);

// One switch row per home catalogue, on while its key is not hidden. A flip
// changes the dialog's own copy at once and reports the catalogue and whether
// it is now hidden; the dialog never waits for the store.
Future<std::optional<bool>> showShelvesDialog(QWidget *context, QList<HomeCatalogView> catalogs,
                                               QSet<QString> hidden,
                                               std::function<void(const QString &key, bool hidden)> toggle);

}  // namespace tavro::addons
