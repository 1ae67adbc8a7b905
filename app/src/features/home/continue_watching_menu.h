#pragma once
// Continue watching as the home and library pages show it: the card, its options
// sheet (mark watched or unwatched, remove from continue watching, go to
// details), and the helpers that keep a rebuilt shelf's focus in place.
#include <QList>
#include <QWidget>

#include "async/future.h"
#include "model/models_library.h"

#include <functional>

namespace tavro {

class LibraryService;

namespace ui {
class PosterCard;
class RowShelf;
}  // namespace ui

// Completes when the chosen action is done; a closed sheet does nothing. The
// details entry pushes through `push` only while `context` still lives.
Future<void> showContinueWatchingMenu(QWidget *context, WatchProgress entry, LibraryService *library,
                                      std::function<void(const QString &location)> push);

struct ContinueCardOps {
  LibraryService *library = nullptr;
  std::function<void(const QString &location)> push;
  // The card's own remove button dismisses the entry (the home page's card).
  bool removable = false;
};

// The card of one entry: poster, title (name, else meta id), "S1 · E4 · 10 min
// left", progress. It opens the episode or details page; its menu is the sheet
// above, opened over `context`.
ui::PosterCard *continueWatchingCard(QWidget *context, const WatchProgress &entry, qreal width,
                                     const ContinueCardOps &ops, bool autofocus);

// Equal in everything a card shows, so an unchanged list keeps its shelf.
bool sameProgress(const QList<WatchProgress> &a, const QList<WatchProgress> &b);

// The index of the shelf entry holding the keyboard focus, or -1.
int focusedShelfEntry(const ui::RowShelf *shelf);
// Gives the focus to entry `index` of a rebuilt shelf (the nearest one left of it).
void focusShelfEntry(ui::RowShelf *shelf, int index);

}  // namespace tavro
