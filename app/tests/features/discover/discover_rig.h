/*
 * Builder functions make catalogues, add-ons, titles and pages, and a scripted page source turns
 * each request into an open entry whose future the caller gets at once. A test hands that source
 * to the page, looks at what is open, then completes or fails entries. Each answer leaves the
 * queue before it is completed, and the event loop is then pumped so that the page's reaction can
 * run before the call returns. The queue and counters sit in one shared state, which the source
 * also holds, so the source stays usable after the rig object is gone.
 */
#pragma once
// Scripted catalogues for the discover page: every page request waits until the
// test answers it, by catalogue, in any order; the rig counts what was in flight.
#include "async/future.h"
#include "features/catalog/catalog_paging.h"
#include "model/models_addon.h"
#include "testing/wait.h"

#include <QApplication>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavro::testing {

inline HomeCatalogView catalogOf(const QString &url, const QString &id, QStringList genres = {},
                                 const QString &type = QStringLiteral("movie")) {
  HomeCatalogView view;
  view.key = url + "|" + type + "|" + id;
  view.mediaType = type;
  view.catalogId = id;
  view.name = id.toUpper();
  view.genres = std::move(genres);
  return view;
}

inline AddonView addonOf(const QString &name, const QString &url, QList<HomeCatalogView> catalogs,
                         bool enabled = true) {
  AddonView view;
  view.transportUrl = url;
  view.name = name;
  view.enabled = enabled;
  view.homeCatalogs = std::move(catalogs);
  // Counted from the stored list, because the parameter was moved from just above.
  view.catalogCount = view.homeCatalogs.size();
  return view;
}

// A title with the facts the filters read.
inline MetaPreview titleOf(const QString &id, QStringList genres = {}, std::optional<QString> releaseInfo = {},
                           std::optional<QString> rating = {}) {
  MetaPreview item;
  item.id = id;
  item.type = QStringLiteral("movie");
  item.name = QStringLiteral("Title ") + id;
  item.genres = std::move(genres);
  item.releaseInfo = std::move(releaseInfo);
  item.imdbRating = std::move(rating);
  return item;
}

// `count` titles "<prefix><from>"… with a year and a rating each.
inline CatalogPageResult pageOfTitles(const QString &prefix, int from, int count, bool hasMore = true) {
  CatalogPageResult page;
  for (int i = from; i < from + count; ++i) {
    // Year and rating follow from the number alone: title 10 gets 1970 (70 % 60 = 10) and "1.0"
    // (370 % 90 = 10). Years run from 1960 to 2019 and repeat after 60 titles, ratings from 0.0 to
    // 8.9 and repeat after 90.
    page.items.append(titleOf(prefix + QString::number(i), {QStringLiteral("Drama")},
                              QString::number(1960 + (i * 7) % 60), QString::number((i * 37) % 90 / 10.0, 'f', 1)));
  }
  // Independent of count, so even an empty page can announce more.
  page.hasMore = hasMore;
  return page;
}

class ScriptedCatalogues {
 public:
  struct Pending {
    CatalogPageRequest request;
    Completer<CatalogPageResult> reply;
  };

  CatalogPageSource source() {
    auto self = state_;
    return [self](const CatalogPageRequest &request) {
      self->requests.push_back(request);
      self->open.push_back(Pending{request, Completer<CatalogPageResult>()});
      // Measured after the push, so the new request counts itself; answers never lower this peak.
      self->maxInFlight = std::max(self->maxInFlight, self->open.size());
      return self->open.back().reply.future();
    };
  }
  const std::vector<CatalogPageRequest> &requests() const { return state_->requests; }
  std::size_t waiting() const { return state_->open.size(); }
  std::size_t maxInFlight() const { return state_->maxInFlight; }
  // The catalogue ids of the open requests, oldest first.
  QStringList open() const {
    QStringList out;
    for (const Pending &pending : state_->open) out.append(pending.request.catalogId);
    return out;
  }
  // The newest open request of `catalogId`.
  const CatalogPageRequest &request(const QString &catalogId) const {
    // Searches from the back while answer() takes from the front, so with two requests open for
    // one catalogue they mean different ones. The reference points into the queue: don't keep it
    // past an answer.
    for (auto it = state_->open.rbegin(); it != state_->open.rend(); ++it) {
      if (it->request.catalogId == catalogId) return it->request;
    }
    throw std::logic_error("no open request for " + catalogId.toStdString());
  }

  // Answers the oldest open request of `catalogId` and lets the page handle it.
  void answer(const QString &catalogId, CatalogPageResult page) {
    auto it = find(catalogId);
    // Taken out before completing, since a follow-up request pushed to the queue would invalidate
    // the iterator.
    Pending pending = std::move(*it);
    state_->open.erase(it);
    pending.reply.complete(std::move(page));
    settle();
  }
  void fail(const QString &catalogId,
            const char *error = R"(tavro-err:{"code":"http","msg":"HTTP 500","status":500})") {
    auto it = find(catalogId);
    Pending pending = std::move(*it);
    state_->open.erase(it);
    pending.reply.completeError(std::make_exception_ptr(std::runtime_error(error)));
    settle();
  }
  // Answers the requests open now, oldest first (not those they lead to).
  void answerOpen(const std::function<CatalogPageResult(const CatalogPageRequest &)> &make) {
    // The count is fixed up front and new requests join at the back: with three open that each
    // lead to another, three are answered and three remain.
    for (std::size_t n = waiting(); n > 0; --n) {
      Pending pending = std::move(state_->open.front());
      state_->open.pop_front();
      pending.reply.complete(make(pending.request));
    }
    settle();
  }
  // Answers until nothing is open any more.
  void answerAll(const std::function<CatalogPageResult(const CatalogPageRequest &)> &make) {
    // The cap of 1000 rounds ends the loop when pages always lead to more; requests may then still
    // be open.
    for (int i = 0; i < 1000 && waiting() > 0; ++i) answerOpen(make);
  }

  static void settle() {
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      // The condition is never true, so only the time limit ends the spin.
      detail::spinUntil([] { return false; }, std::chrono::milliseconds(1));
    }
  }

 private:
  std::deque<Pending>::iterator find(const QString &catalogId) const {
    for (auto it = state_->open.begin(); it != state_->open.end(); ++it) {
      if (it->request.catalogId == catalogId) return it;
    }
    // Thrown so that callers never dereference the end iterator.
    throw std::logic_error("no open request for " + catalogId.toStdString());
  }
  struct State {
    std::vector<CatalogPageRequest> requests;
    std::deque<Pending> open;
    std::size_t maxInFlight = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavro::testing
