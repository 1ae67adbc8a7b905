/*
 * Shows one of two loading rows in a page's column, runs a callback each time a page becomes the
 * current route again, and turns a stored setting into a sort order. The three parts are
 * independent and share no state.
 */
#include "features/catalog/browse_page.h"

#include "ui/focus/route_scope.h"
#include "ui/widgets/skeleton_loading.h"

#include <QBoxLayout>
#include <QMetaObject>
#include <QPointer>

namespace tavro {

BrowseLoadingRows::BrowseLoadingRows(QWidget *content, QBoxLayout *column) : content_(content) {
  first_ = new ui::SliverBrowseLoadingIndicator(false, content);
  first_->setObjectName(QStringLiteral("loadingTitles"));
  column->addWidget(first_);
  more_ = new ui::SliverBrowseLoadingIndicator(true, content);
  more_->setObjectName(QStringLiteral("loadingMore"));
  column->addWidget(more_);
}

void BrowseLoadingRows::show(bool shown, bool more) {
  first_->setVisible(shown && !more);
  more_->setVisible(shown && more);
}

ui::BrowseLoadingIndicator *BrowseLoadingRows::current() const {
  // isVisibleTo leaves the state of content_ and its parents out, so the answer holds while the
  // page itself is not on screen yet.
  if (first_->isVisibleTo(content_)) return first_;
  if (more_->isVisibleTo(content_)) return more_;
  return nullptr;
}

void scheduleWhenUncovered(QWidget *page, std::function<void()> schedule) {
  // The route scope exists only once the router has placed the page.
  QMetaObject::invokeMethod(
      page,
      [page, schedule = std::move(schedule)] {
        if (auto *scope = ui::RouteScope::of(page)) {
          QObject::connect(scope, &ui::RouteScope::currentChanged, page, [schedule](bool current) {
            if (current) schedule();
          });
        }
      },
      Qt::QueuedConnection);
}

Future<std::optional<DiscoverSort>> readStoredSort(
    std::function<Future<std::optional<QString>>(const QString &key)> settingsGet, QString key) {
  if (!settingsGet) co_return std::nullopt;
  std::optional<QString> stored;
  try {
    // The call sits inside the try as well, so a throw before there is a future ends like a failed
    // read.
    Future<std::optional<QString>> pending = settingsGet(key);
    stored = co_await std::move(pending);
  } catch (...) {
    // Unreadable: the page keeps its default order.
    co_return std::nullopt;
  }
  if (!stored) co_return std::nullopt;
  // An unknown name gives Curated, not none, so the caller still applies an order.
  co_return discoverSortFromName(*stored);
}

}  // namespace tavro
