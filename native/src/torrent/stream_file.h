// One file of a torrent as the local HTTP server serves it: where its bytes
// are, which pieces hold them, and how long readers waited for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/torrent_handle.hpp>

namespace tavro::torrent {

// The pieces of one torrent that are on disk, shared by its streams. The
// alert thread marks pieces; readers wait on `changed`.
//
// A piece that passed its hash check may still sit in libtorrent's write
// queue (the check reads the blocks from memory), so a read of the file can
// see old bytes or a hole. Such pieces count as on disk only once a cache
// flush asked after they passed has completed: libtorrent writes everything
// it held when the flush was asked before it reports the flush.
struct PieceBook {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> have;  // on disk, readable from the file
  int pieceLength = 0;
  lt::torrent_handle handle;
  // How many readers asked for a deadline on each piece.
  std::map<int, int> deadlineHolders;
  bool closed = false;  // torrent removed or core shutting down

  // Passed pieces waiting for the next flush, and those the flush in flight covers.
  std::vector<int> passed;
  std::vector<int> flushing;
  bool flushWanted = false;
  bool flushInFlight = false;
  uint64_t flushesAsked = 0;
  uint64_t flushesDone = 0;
  std::chrono::steady_clock::time_point flushAskedAt;

  // From the alert thread: the piece passed its hash check.
  void piecePassed(int piece);
  // From the alert thread: a flush of this torrent completed.
  void flushed();
  // The number of completed flushes after which everything libtorrent was
  // asked to do so far is on disk (e.g. data moved by a priority change).
  uint64_t flushAfterNow();
  // Asks libtorrent for a flush when one is wanted and none is in flight, or
  // again when the one in flight has been unanswered for `stale`.
  void flushIfWanted(std::chrono::milliseconds stale = std::chrono::milliseconds::max());
};

// Deadlines one reader (a connection) holds; dropped when it leaves.
using HeldDeadlines = std::set<int>;

struct DeliveryFigures {
  uint64_t progressBytes = 0;
  uint64_t contiguousBufferBytes = 0;
  int64_t currentReadWaitMs = 0;
  int64_t maxReadWaitMs = 0;
  uint64_t starvationCount = 0;
  bool readWaiting = false;
};

class StreamFile {
 public:
  // The file is readable once the book counts `readyAfterFlushes` completed flushes.
  StreamFile(std::shared_ptr<PieceBook> book, std::string token, std::string fileName, std::filesystem::path path,
             uint64_t offset, uint64_t size, uint64_t readyAfterFlushes = 0);

  const std::string& token() const { return token_; }
  const std::string& fileName() const { return fileName_; }
  const std::filesystem::path& path() const { return path_; }
  uint64_t size() const { return size_; }
  // Bytes a reader should take at `pos` so that it waits for one piece at a time.
  uint64_t chunkAt(uint64_t pos, uint64_t limit) const;

  // Blocks until the bytes [pos, pos + len) are on disk. While it waits it puts
  // deadlines on the pieces ahead (recorded in `held`) and asks `gone` now and
  // then whether the reader left. False when the stream stopped or the reader left.
  bool waitFor(uint64_t pos, uint64_t len, HeldDeadlines& held, const std::function<bool()>& gone);
  // Drops the deadlines a reader holds on pieces still missing.
  void release(HeldDeadlines& held);
  // Ends every read, now and later.
  void stop();
  bool stopped() const;

  // The media rate from the player's observations (bytes per second), which sizes the deadline window.
  void setMediaRate(double bytesPerSecond);
  DeliveryFigures figures() const;

 private:
  int pieceOf(uint64_t pos) const;
  bool haveAll(int first, int last) const;  // with the book's lock
  void setDeadlines(int first, HeldDeadlines& held);  // with the book's lock

  std::shared_ptr<PieceBook> book_;
  const std::string token_;
  const std::string fileName_;
  const std::filesystem::path path_;
  const uint64_t offset_;
  const uint64_t size_;
  const uint64_t readyAfterFlushes_;

  // Guarded by the book's mutex.
  bool stopped_ = false;
  double mediaRate_ = 0;
  uint64_t newestReadPos_ = 0;
  uint64_t starvations_ = 0;
  std::chrono::milliseconds maxWait_{0};
  uint64_t nextWait_ = 0;
  std::map<uint64_t, std::chrono::steady_clock::time_point> waits_;
};

}  // namespace tavro::torrent
