#pragma once
// The options sheet of a continue-watching card (home and library pages): mark
// watched or unwatched, remove from continue watching, go to details.
#include <QWidget>

#include "async/future.h"
#include "model/models_library.h"

#include <functional>

namespace tavro {

class LibraryService;

// Completes when the chosen action is done; a closed sheet does nothing. The
// details entry pushes through `push` only while `context` still lives.
Future<void> showContinueWatchingMenu(QWidget *context, WatchProgress entry, LibraryService *library,
                                      std::function<void(const QString &location)> push);

}  // namespace tavro
