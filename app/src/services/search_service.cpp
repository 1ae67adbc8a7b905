/*
 * Runs one add-on search at a time and keeps the list of recent queries. run() trims the text,
 * raises the search id and subscribes; the callbacks compare the id they captured with the current
 * one, so late events of a replaced search change nothing. Sections gather in a map ordered by
 * position, and changed() tells observers to read the state again. The recent list is changed in
 * memory first and then written back whole.
 */
#include "services/search_service.h"

#include "async/guard.h"
#include "model/core_native.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"

#include <QPointer>

namespace tavro {
namespace {

const QString kRecentKey = keys::searchRecent;

}  // namespace

SearchOps SearchOps::core() {
  SearchOps ops;
  ops.search = [](const QString &query) { return TavroCore::search(query); };
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  return ops;
}

SearchService::SearchService(SearchOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

QList<SearchSectionEvent> SearchService::sections() const {
  QList<SearchSectionEvent> out;
  out.reserve(qsizetype(sectionsByPosition_.size()));
  for (const auto &entry : sectionsByPosition_) out.append(entry.second);
  return out;
}

void SearchService::run(const QString &text) {
  query_ = trimScriptSpace(text);
  const quint64 id = ++searchId_;
  // The id was raised above, so anything the old subscription still delivers while it is being
  // cancelled is ignored. The outcome of the cancel is dropped.
  if (auto old = std::move(subscription_)) {
    subscription_.reset();
    old->cancel().then([] {}, [](std::exception_ptr) {});
  }
  sectionsByPosition_.clear();
  // " a " trims to one character: it ends the old search, clears the sections and is not
  // remembered. "ab" goes on.
  if (query_.size() < 2) {
    running_ = false;
    emit changed();
    return;
  }
  running_ = true;
  remember(query_);
  emit changed();
  QPointer<SearchService> self(this);
  // Shared by the done event, an error, the end of the stream and a throw from the start. The
  // running_ test lets only the first of them emit.
  const auto stop = [self, id] {
    if (self && self->searchId_ == id && self->running_) {
      self->running_ = false;
      emit self->changed();
    }
  };
  try {
    subscription_ = std::make_shared<AddonSubscription>(ops_.search(query_).listen(
        [self, id, stop](const SearchEvent &event) {
          if (!self || self->searchId_ != id) return;
          if (const auto *section = std::get_if<SearchSectionEvent>(&event)) {
            self->sectionsByPosition_[section->position] = *section;
            emit self->changed();
          } else {
            stop();
          }
        },
        [stop](std::exception_ptr) { stop(); },
        // An end without a done event must not leave the search running.
        [stop] { stop(); }));
  } catch (...) {
    stop();
  }
}

void SearchService::remember(const QString &query) {
  // The query moves to the front without a duplicate. With a to h stored, "c" gives c, a, b, d to
  // h; a new "x" gives x, a to g, and h falls off at the limit of eight.
  QStringList next{query};
  for (const QString &entry : std::as_const(recent_)) {
    if (entry != query) next.append(entry);
    if (next.size() == kRecentMax) break;
  }
  recent_ = next;
  storeRecent();
}

void SearchService::storeRecent() {
  try {
    ops_.settingsSet(kRecentKey, textArrayJson(recent_)).then([] {}, [](std::exception_ptr) {});
  } catch (...) {
    // Remembering is best effort.
  }
}

void SearchService::forgetRecent(const QString &text) {
  recent_.removeAll(text);
  storeRecent();
  emit changed();
}

Future<void> SearchService::loadRecent() {
  if (recentLoaded_) co_return;
  // Set before the await, so a second call made during the read returns at once instead of reading
  // again.
  recentLoaded_ = true;
  const Guard alive = guardOf(this);
  std::optional<QString> stored;
  try {
    stored = co_await alive(ops_.settingsGet(kRecentKey));
  } catch (...) {
    co_return;  // not retried in this process
  }
  if (const auto texts = textArrayOf(stored)) {
    recent_ = *texts;
    emit changed();
  }
}

}  // namespace tavro
