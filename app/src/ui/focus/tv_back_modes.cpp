/*
 * Keeps one process-wide list of back closers, which closeActive asks in turn until one reports
 * success.
 */
#include "ui/focus/tv_back_modes.h"

namespace tavro::ui {

std::vector<TvBackModes::Entry> &TvBackModes::closers() {
  static std::vector<Entry> entries;
  return entries;
}

void TvBackModes::registerCloser(QObject *owner, const Closer &closer, const QString &tag) {
  // The QPointer turns null when the owner dies; the raw pointer is just compared, never
  // dereferenced.
  closers().push_back(Entry{owner, owner, tag, closer});
}

void TvBackModes::unregisterCloser(const QObject *owner, const QString &tag) {
  auto &entries = closers();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->identity == owner && it->tag == tag) {
      entries.erase(it);
      return;
    }
  }
}

bool TvBackModes::closeActive() {
  // A closer may register or unregister others while it runs, which would invalidate iterators
  // into the live list.
  const std::vector<Entry> snapshot = closers();
  for (const Entry &entry : snapshot) {
    if (entry.owner && entry.closer && entry.closer()) {
      return true;
    }
  }
  return false;
}

int TvBackModes::count() { return static_cast<int>(closers().size()); }

void TvBackModes::resetForTesting() { closers().clear(); }

}  // namespace tavro::ui
