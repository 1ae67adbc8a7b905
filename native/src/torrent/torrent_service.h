// The core's torrent engine: one libtorrent session per core instance, the
// streams it serves over the local HTTP server, and their figures.
#pragma once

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

#include <libtorrent/session.hpp>

#include "core/operations.h"
#include "torrent/playback_reading.h"
#include "torrent/stream_file.h"

namespace tavro::core {
class CoreInstance;
}

namespace tavro::torrent {

using Json = nlohmann::ordered_json;

class StreamServer;

class TorrentService {
 public:
  explicit TorrentService(core::CoreInstance& core);
  ~TorrentService();
  TorrentService(const TorrentService&) = delete;
  TorrentService& operator=(const TorrentService&) = delete;

  Json start(const Json& request);
  bool cancel(const std::string& infoHash);
  Json status(uint64_t id);
  Json observe(const Json& request);
  void stop(uint64_t id);
  Json sessionInfo();

  // The folder under the data folder that holds the streams' data.
  static std::filesystem::path cacheRoot(const std::filesystem::path& dataDir);

 private:
  struct Torrent;
  struct Stream;
  struct PendingStart;

  void beginShutdown();
  void readAlerts();
  void handleAlert(lt::alert* alert);
  // Records a step of a removal (removed, files deleted) for the torrent of these hashes.
  void markRemoval(const lt::info_hash_t& hashes, bool Torrent::*step);
  void sampleRates();
  // Asks again for flushes whose answer is overdue.
  void retryFlushes();
  std::shared_ptr<Torrent> findByHandle(const lt::torrent_handle& handle);  // with mutex_
  void applyPriorities(Torrent& torrent);  // with mutex_
  // Drops a torrent nobody uses any more (already moved to removing_): out of
  // libtorrent, its data off the disk.
  void removeTorrent(const std::shared_ptr<Torrent>& torrent);
  std::shared_ptr<StreamFile> lookup(std::string_view token);

  core::CoreInstance& core_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shuttingDown_ = false;
  uint64_t nextStreamId_ = 1;
  uint64_t nextFolder_ = 1;
  std::map<std::string, std::shared_ptr<Torrent>> torrents_;  // by hex info hash
  std::vector<std::shared_ptr<Torrent>> removing_;
  std::map<uint64_t, std::shared_ptr<Stream>> streams_;
  std::map<std::string, std::shared_ptr<StreamFile>, std::less<>> byToken_;
  std::vector<PendingStart*> pending_;
  std::vector<std::string> listen_;

  std::unique_ptr<lt::session> session_;
  std::unique_ptr<StreamServer> server_;
  std::atomic<bool> quitAlerts_{false};
  std::thread alerts_;
};

}  // namespace tavro::torrent
