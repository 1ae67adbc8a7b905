/*
 * Builds the continue-watching cards with their options menu, and offers helpers for a shelf that
 * has to be refreshed without losing the user's place. A card's tap, remove and menu handlers
 * carry their own copy of the entry and act through the library or the `push` callback. For a
 * refresh, sameProgress() tells whether two lists differ, while focusedShelfEntry() yields an
 * index that focusShelfEntry() can take afterwards.
 */
#include "features/home/continue_watching_menu.h"

#include "features/home/home_logic.h"
#include "l10n/l10n.h"
#include "services/library_service.h"
#include "ui/overlay/options_sheet.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QApplication>
#include <QPointer>

#include <algorithm>

namespace tavro {

// `entry` is taken by value because the coroutine sleeps while the sheet is open. `library` is a
// plain pointer used after that, so it must be valid until the chosen action is done.
Future<void> showContinueWatchingMenu(QWidget *context, WatchProgress entry, LibraryService *library,
                                      std::function<void(const QString &location)> push) {
  QPointer<QWidget> alive(context);
  // Used only to build the items before the first co_await; don't read it after the sheet closes,
  // when the context may be gone.
  const AppLocalizations &t = L10nX::t(context);
  std::vector<ui::OptionItem<QString>> items{
      {QStringLiteral("watched"), entry.watched ? t.markUnwatched() : t.markWatched(),
       entry.watched ? ui::Icon::CheckCircle : ui::Icon::CheckCircleOutline, entry.watched, false},
      {QStringLiteral("dismiss"), t.removeFromCw(), ui::Icon::VisibilityOff, false, false},
      {QStringLiteral("details"), t.goToDetails(), ui::Icon::Info, false, false},
  };
  const QString title = home::titleOf(entry.name, entry.metaId);
  const std::optional<QString> choice = co_await ui::showOptions(context, items, title);
  // Closing the sheet without a choice changes nothing.
  if (!choice) co_return;
  if (*choice == QLatin1String("watched")) {
    co_await library->setProgressWatched(entry, !entry.watched);
  } else if (*choice == QLatin1String("dismiss")) {
    co_await library->dismiss(entry.videoId);
  } else if (*choice == QLatin1String("details") && alive && push) {
    push(episodeOrDetailsPath(entry));
  }
}

ui::PosterCard *continueWatchingCard(QWidget *context, const WatchProgress &entry, qreal width,
                                     const ContinueCardOps &ops, bool autofocus) {
  ui::PosterCardConfig config;
  config.poster = entry.poster;
  config.title = home::titleOf(entry.name, entry.metaId);
  config.subtitle = home::continueWatchingLine(entry, L10nX::t(context));
  config.width = width;
  config.aspectRatio = 2.0 / 3.0;
  config.progress = entry.fraction();
  config.watched = false;
  config.onTap = [push = ops.push, entry] {
    if (push) push(episodeOrDetailsPath(entry));
  };
  // Without `removable` the card gets no remove handler, though the menu still offers the removal.
  if (ops.removable) {
    config.onRemove = [library = ops.library, entry] { library->dismiss(entry.videoId); };
  }
  const QPointer<QWidget> menuContext(context);
  config.onMenu = [menuContext, entry, library = ops.library, push = ops.push](QPoint) {
    if (menuContext) showContinueWatchingMenu(menuContext, entry, library, push);
  };
  config.autofocus = autofocus;
  // Created without a parent, so the caller must place it in a widget or delete it.
  auto *card = new ui::PosterCard(std::move(config));
  card->setObjectName(QStringLiteral("continue-") + entry.videoId);
  return card;
}

// Compares by position, so the same entries in another order count as different: [A, B] against
// [B, A] gives false.
bool sameProgress(const QList<WatchProgress> &a, const QList<WatchProgress> &b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const WatchProgress &x = a[i];
    const WatchProgress &y = b[i];
    if (x.videoId != y.videoId || x.metaId != y.metaId || x.mediaType != y.mediaType || x.name != y.name ||
        x.poster != y.poster || x.season != y.season || x.episode != y.episode ||
        x.positionSecs != y.positionSecs || x.durationSecs != y.durationSecs || x.watched != y.watched) {
      return false;
    }
  }
  return true;
}

int focusedShelfEntry(const ui::RowShelf *shelf) {
  QWidget *focused = QApplication::focusWidget();
  if (!shelf || !focused || !shelf->isAncestorOf(focused)) return -1;
  for (int i = 0; i < shelf->entryCount(); ++i) {
    QWidget *entry = shelf->entry(i);
    // Focus may sit on the entry itself or on a control inside it; both give that entry's index.
    if (entry && (entry == focused || entry->isAncestorOf(focused))) return i;
  }
  return -1;
}

void focusShelfEntry(ui::RowShelf *shelf, int index) {
  if (!shelf || index < 0) return;
  // Starts at the wanted place, or at the last entry if the shelf has shrunk, and moves left until
  // something takes focus. With 3 entries, index 5 tries 2, 1, 0; an empty shelf starts at -1 and
  // does nothing.
  for (int i = std::min(index, shelf->entryCount() - 1); i >= 0; --i) {
    QWidget *entry = shelf->entry(i);
    // A WatchStatePoster is a wrapper, so the focus check and the focus go to its current card.
    if (auto *poster = qobject_cast<ui::WatchStatePoster *>(entry)) entry = poster->current();
    if (entry && entry->focusPolicy() != Qt::NoFocus) {
      entry->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

}  // namespace tavro
