#include "features/home/continue_watching_menu.h"

#include "features/home/home_logic.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "ui/overlay/options_sheet.h"

#include <QPointer>

namespace tavro {

Future<void> showContinueWatchingMenu(QWidget *context, WatchProgress entry, LibraryService *library,
                                      std::function<void(const QString &location)> push) {
  QPointer<QWidget> alive(context);
  const AppLocalizations &t = L10nX::t(context);
  std::vector<ui::OptionItem<QString>> items{
      {QStringLiteral("watched"), entry.watched ? t.markUnwatched() : t.markWatched(),
       entry.watched ? ui::Icon::CheckCircle : ui::Icon::CheckCircleOutline, entry.watched, false},
      {QStringLiteral("dismiss"), t.removeFromCw(), ui::Icon::VisibilityOff, false, false},
      {QStringLiteral("details"), t.goToDetails(), ui::Icon::Info, false, false},
  };
  const QString title = home::titleOf(entry.name, entry.metaId);
  const std::optional<QString> choice = co_await ui::showOptions(context, items, title);
  if (!choice) co_return;
  if (*choice == QLatin1String("watched")) {
    co_await library->setProgressWatched(entry, !entry.watched);
  } else if (*choice == QLatin1String("dismiss")) {
    co_await library->dismiss(entry.videoId);
  } else if (*choice == QLatin1String("details") && alive && push) {
    push(episodeOrDetailsPath(entry));
  }
}

}  // namespace tavro
