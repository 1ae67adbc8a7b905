#pragma once

#include "library/library_store.h"
#include "library/sqlite_pool.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::library {

struct DownloadRequest {
  std::string videoId;
  std::string metaId;
  std::string mediaType;
  std::optional<std::string> name;
  std::optional<std::string> poster;
  std::optional<int64_t> season;
  std::optional<int64_t> episode;
  std::string url;
  std::optional<std::string> headersJson;  // JSON object of header name to value
};

// Downloads of videos into one folder with libcurl. States: "queued", "active", "done",
// "error", "paused". Data goes to "<file>.part" and is renamed to the file only when
// complete, so a file that exists under its name is whole. Paused, failed and
// interrupted downloads continue where the part file ends, with an HTTP Range request.
class DownloadManager {
public:
  DownloadManager(SqlitePool& db, std::filesystem::path folder, int maxActive = 2, Clock clock = systemClock());
  // Upgrade steps of the "downloads" component; step n brings it to version n.
  static const std::vector<std::string>& schemaSql();

  ~DownloadManager();  // stops and joins every worker; running downloads resume at the next start

  const std::filesystem::path& folder() const { return folder_; }

  int64_t start(const DownloadRequest& request);
  nlohmann::ordered_json list();
  void pause(int64_t id);
  void resume(int64_t id);
  void remove(int64_t id, bool deleteFile);

private:
  struct Job {
    int64_t id;
    std::atomic<bool> pause{false};
    std::atomic<bool> remove{false};
    std::atomic<int64_t> doneBytes{0};
    std::atomic<int64_t> totalBytes{0};
  };
  enum class Outcome { done, failed, paused, removed, stopped };

  void workerLoop();
  void runJob(const std::shared_ptr<Job>& job);
  void enqueue(int64_t id);  // under mutex_
  std::shared_ptr<Job> activeJob(int64_t id);
  void waitUntilIdle(int64_t id, std::unique_lock<std::mutex>& lock);

  SqlitePool& db_;
  std::filesystem::path folder_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable jobEnded_;
  std::deque<int64_t> queue_;
  std::map<int64_t, std::shared_ptr<Job>> active_;
  bool stopping_ = false;
  std::atomic<bool> stopFlag_{false};  // read by transfers without the lock
  std::vector<std::thread> workers_;
};

}  // namespace tavro::library
