/*
 * Makes up films and pages, and gives the catalogue page a source that holds its answers back. The
 * function from source() records a request, queues it with a completer and returns the open
 * future. answer() and fail() then settle the oldest one and run the event loop briefly so that
 * the page can react. Both, like next(), need an open request, so check waiting() first.
 */
#pragma once
// A scripted page source for the catalogue page: every request waits until the
// test answers it, so the exact order of answers is the test's.
#include "async/future.h"
#include "features/catalog/catalog_paging.h"
#include "model/errors.h"
#include "testing/wait.h"

#include <QString>

#include <deque>
#include <memory>
#include <vector>

namespace tavro::testing {

// The values follow from the number: film 3 gets the year 1950 + 21 = 1971 and the rating 111 % 90
// / 10 = 2.1. A rating passed in replaces the computed one.
inline MetaPreview film(int i, std::optional<QString> rating = std::nullopt) {
  MetaPreview item;
  item.id = QStringLiteral("tt%1").arg(i);
  item.name = QStringLiteral("Film %1").arg(i);
  item.type = QStringLiteral("movie");
  item.releaseInfo = QString::number(1950 + (i * 7) % 70);
  item.imdbRating = rating ? rating : std::optional<QString>(QString::number((i * 37) % 90 / 10.0, 'f', 1));
  return item;
}

inline CatalogPageResult pageOf(int from, int count, bool hasMore) {
  CatalogPageResult page;
  for (int i = from; i < from + count; ++i) page.items.append(film(i));
  page.hasMore = hasMore;
  return page;
}

class ScriptedPages {
 public:
  struct Pending {
    CatalogPageRequest request;
    Completer<CatalogPageResult> reply;
  };

  CatalogPageSource source() {
    auto self = state_;
    // Sharing the state by shared_ptr keeps the function usable even if it outlives the
    // ScriptedPages object.
    return [self](const CatalogPageRequest &request) {
      self->requests.push_back(request);
      self->open.push_back(Pending{request, Completer<CatalogPageResult>()});
      return self->open.back().reply.future();
    };
  }
  const std::vector<CatalogPageRequest> &requests() const { return state_->requests; }
  std::size_t waiting() const { return state_->open.size(); }
  const CatalogPageRequest &next() const { return state_->open.front().request; }

  // Answers the oldest open request and lets the page handle it.
  void answer(CatalogPageResult page) {
    // Taken off the queue before it is completed, because the page may ask for its next page in
    // response and so push onto the same queue.
    Pending pending = std::move(state_->open.front());
    state_->open.pop_front();
    pending.reply.complete(std::move(page));
    settle();
  }
  void fail(const char *error = R"(tavro-err:{"code":"http","msg":"HTTP 500","status":500})") {
    Pending pending = std::move(state_->open.front());
    state_->open.pop_front();
    pending.reply.completeError(std::make_exception_ptr(std::runtime_error(error)));
    settle();
  }
  // The condition is never true, so this runs the loop for the full 5 ms.
  static void settle() { detail::spinUntil([] { return false; }, std::chrono::milliseconds(5)); }

 private:
  struct State {
    std::vector<CatalogPageRequest> requests;
    std::deque<Pending> open;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavro::testing
