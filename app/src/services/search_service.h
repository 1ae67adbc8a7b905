#pragma once
// The running search: one section per add-on as answers arrive, and the list of
// recent queries.
#include <QObject>
#include <QString>
#include <QStringList>

#include "async/future.h"
#include "model/addon_stream.h"
#include "model/models_events.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavro {

struct SearchOps {
  std::function<AddonStream<SearchEvent>(const QString &query)> search;
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;

  static SearchOps core();
};

class SearchService : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRecentMax = 8;

  explicit SearchService(SearchOps ops = SearchOps::core(), QObject *parent = nullptr);

  const QString &query() const { return query_; }
  bool running() const { return running_; }
  const QStringList &recent() const { return recent_; }
  // By position.
  QList<SearchSectionEvent> sections() const;

  // Replaces any search in progress; returns at once.
  void run(const QString &text);
  // Reads the stored list once per process.
  Future<void> loadRecent();
  void forgetRecent(const QString &text);

 signals:
  void changed();

 private:
  void remember(const QString &query);
  void storeRecent();

  SearchOps ops_;
  QString query_;
  std::map<qint64, SearchSectionEvent> sectionsByPosition_;
  bool running_ = false;
  std::shared_ptr<AddonSubscription> subscription_;
  // Identifies the current subscription: events of a replaced one are dropped.
  quint64 searchId_ = 0;
  QStringList recent_;
  bool recentLoaded_ = false;
};

}  // namespace tavro
