#pragma once
// What the browse pages (catalogue and discover) share around their grids: the
// loading row in its two forms, the page gate's second look when the page is
// uncovered, and the reading of the stored sort order.
#include <QString>

#include "async/future.h"
#include "features/catalog/discover_sort.h"

#include <functional>
#include <optional>

class QBoxLayout;
class QWidget;

namespace tavro {

namespace ui {
class BrowseLoadingIndicator;
}

// "Loading titles…" and "Loading more…", at most one of them shown.
class BrowseLoadingRows {
 public:
  // Both forms go into `column`, a layout of `content`.
  BrowseLoadingRows(QWidget *content, QBoxLayout *column);
  void show(bool shown, bool more);
  // The form shown, or null.
  ui::BrowseLoadingIndicator *current() const;

 private:
  QWidget *content_;
  ui::BrowseLoadingIndicator *first_;
  ui::BrowseLoadingIndicator *more_;
};

// Calls `schedule` whenever `page` becomes the current route again (a covering
// page was popped), once the router has placed it.
void scheduleWhenUncovered(QWidget *page, std::function<void()> schedule);

// The order stored under `key`; none when nothing is stored or the read fails.
Future<std::optional<DiscoverSort>> readStoredSort(
    std::function<Future<std::optional<QString>>(const QString &key)> settingsGet, QString key);

}  // namespace tavro
