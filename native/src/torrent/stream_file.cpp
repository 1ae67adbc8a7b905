/*
 * Holds readers of a torrent file back until the pieces they need are on disk, and tells
 * libtorrent which pieces are urgent. A piece moves from passed to flushing to have as cache
 * flushes are asked and answered, and each accepted answer wakes the waiting readers. waitFor
 * turns byte positions into pieces, sets deadlines and sleeps on the book's condition variable;
 * release gives the deadlines back. Streams of one torrent share the book and its mutex, which
 * also guards each stream's own counters.
 */
#include "torrent/stream_file.h"

#include <algorithm>
#include <cmath>

namespace tavro::torrent {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Until the player reports its media rate, plan for a high-bitrate film.
constexpr double kDefaultMediaRate = 2.0 * 1024 * 1024;
// Seconds of media the deadline window covers, and its bounds in pieces.
constexpr double kWindowSeconds = 10;
constexpr int kMinWindowPieces = 4;
constexpr int kMaxWindowPieces = 128;

}  // namespace

void PieceBook::piecePassed(int piece) {
  {
    std::lock_guard lock(mutex);
    if (piece < 0 || static_cast<size_t>(piece) >= have.size() || have[static_cast<size_t>(piece)]) return;
    passed.push_back(piece);
    flushWanted = true;
  }
  // Called with the lock let go, since flushIfWanted takes the same non-recursive mutex. While a
  // flush is in flight the piece stays in passed, and the call at the end of flushed() sends it
  // on.
  flushIfWanted();
}

void PieceBook::flushed() {
  {
    std::lock_guard lock(mutex);
    // A flush libtorrent did on its own is no answer to ours; ours still comes.
    if (!flushInFlight) return;
    for (int piece : flushing) have[static_cast<size_t>(piece)] = true;
    flushing.clear();
    flushInFlight = false;
    ++flushesDone;
  }
  // Needed even when the flush covered no piece, because haveAll also looks at flushesDone.
  changed.notify_all();
  flushIfWanted();
}

uint64_t PieceBook::flushAfterNow() {
  // This only marks a flush as wanted; a later flushIfWanted asks for it. With 3 asked and the
  // third in flight, the answer is 4.
  std::lock_guard lock(mutex);
  flushWanted = true;
  // The next flush asked: the one in flight may have been asked before now.
  return flushesAsked + 1;
}

void PieceBook::flushIfWanted(std::chrono::milliseconds stale) {
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    const auto now = std::chrono::steady_clock::now();
    if (flushInFlight) {
      // An answer lost (a full alert queue) would stall the readers: ask again.
      // Still a flush asked after every piece it covers passed.
      if (stale == std::chrono::milliseconds::max() || now - flushAskedAt < stale) return;
    } else {
      if (!flushWanted) return;
      flushWanted = false;
      flushInFlight = true;
      // A repeated ask skips this branch, so flushesAsked and flushesDone stay comparable: one
      // count for each flush, however often it was asked.
      ++flushesAsked;
      flushing.insert(flushing.end(), passed.begin(), passed.end());
      passed.clear();
    }
    flushAskedAt = now;
  }
  try {
    handle.flush_cache();
  } catch (const std::exception&) {
    // The torrent is gone: nothing waits for its pieces any more.
  }
}

StreamFile::StreamFile(std::shared_ptr<PieceBook> book, std::string token, std::string fileName,
                       std::filesystem::path path, uint64_t offset, uint64_t size, uint64_t readyAfterFlushes)
    : book_(std::move(book)),
      token_(std::move(token)),
      fileName_(std::move(fileName)),
      path_(std::move(path)),
      offset_(offset),
      size_(size),
      readyAfterFlushes_(readyAfterFlushes) {}

int StreamFile::pieceOf(uint64_t pos) const {
  // Pieces are cut across the whole torrent, so the file's offset is added first: with pieces of
  // 100 bytes and offset 250, pos 60 is torrent byte 310, in piece 3.
  return static_cast<int>((offset_ + pos) / static_cast<uint64_t>(book_->pieceLength));
}

uint64_t StreamFile::chunkAt(uint64_t pos, uint64_t limit) const {
  const auto pieceLength = static_cast<uint64_t>(book_->pieceLength);
  // The end of the current piece as a position in the file. With the same numbers it is 4 * 100 -
  // 250 = 150, which leaves 90 bytes at pos 60. pos must not exceed the file size, or the unsigned
  // differences wrap.
  const uint64_t pieceEnd = ((offset_ + pos) / pieceLength + 1) * pieceLength - offset_;
  return std::min({limit, pieceEnd - pos, size_ - pos});
}

bool StreamFile::haveAll(int first, int last) const {
  if (book_->flushesDone < readyAfterFlushes_) return false;
  for (int p = first; p <= last; ++p) {
    if (p < 0 || static_cast<size_t>(p) >= book_->have.size() || !book_->have[static_cast<size_t>(p)]) return false;
  }
  return true;
}

void StreamFile::setDeadlines(int first, HeldDeadlines& held) {
  const double rate = mediaRate_ > 0 ? mediaRate_ : kDefaultMediaRate;
  const double pieceLength = book_->pieceLength;
  // At the default rate, pieces of 1 MiB give a window of 20, due 500 ms apart; pieces of 16 MiB
  // would give 2, which is raised to 4.
  const int window = std::clamp(static_cast<int>(std::ceil(rate * kWindowSeconds / pieceLength)), kMinWindowPieces,
                                kMaxWindowPieces);
  // Each further piece is due when the player would reach it.
  const int stepMs = std::max(1, static_cast<int>(pieceLength * 1000 / rate));
  const int lastPiece = size_ == 0 ? first : pieceOf(size_ - 1);
  for (int i = 0; i < window && first + i <= lastPiece; ++i) {
    const int p = first + i;
    // A piece this reader already holds keeps its first deadline and is not counted again, so
    // release takes off exactly what was added.
    if (book_->have[static_cast<size_t>(p)] || !held.insert(p).second) continue;
    ++book_->deadlineHolders[p];
    book_->handle.set_piece_deadline(lt::piece_index_t(p), i * stepMs);
  }
}

bool StreamFile::waitFor(uint64_t pos, uint64_t len, HeldDeadlines& held, const std::function<bool()>& gone) {
  if (len == 0) return true;
  const int first = pieceOf(pos);
  const int last = pieceOf(pos + len - 1);
  std::unique_lock lock(book_->mutex);
  newestReadPos_ = pos;
  if (stopped_ || book_->closed) return false;
  if (haveAll(first, last)) return true;

  ++starvations_;
  const uint64_t waitId = nextWait_++;
  const auto since = Clock::now();
  waits_.emplace(waitId, since);
  setDeadlines(first, held);
  bool arrived = false;
  for (;;) {
    if (stopped_ || book_->closed) break;
    if (haveAll(first, last)) {
      arrived = true;
      break;
    }
    // The callback runs without the lock, so a slow one does not block the alert thread or other
    // readers. A notification sent meanwhile is missed, but the sleep of at most 200 ms bounds the
    // delay.
    lock.unlock();
    const bool left = gone();
    lock.lock();
    if (left) break;
    book_->changed.wait_for(lock, milliseconds(200));
  }
  waits_.erase(waitId);
  maxWait_ = std::max(maxWait_, std::chrono::duration_cast<milliseconds>(Clock::now() - since));
  return arrived;
}

void StreamFile::release(HeldDeadlines& held) {
  std::lock_guard lock(book_->mutex);
  for (int p : held) {
    auto it = book_->deadlineHolders.find(p);
    // Another reader still wants this piece, so its deadline stays; only the last holder clears
    // it.
    if (it == book_->deadlineHolders.end() || --it->second > 0) continue;
    book_->deadlineHolders.erase(it);
    if (!book_->closed && !book_->have[static_cast<size_t>(p)]) book_->handle.reset_piece_deadline(lt::piece_index_t(p));
  }
  held.clear();
}

void StreamFile::stop() {
  {
    std::lock_guard lock(book_->mutex);
    stopped_ = true;
  }
  book_->changed.notify_all();
}

bool StreamFile::stopped() const {
  std::lock_guard lock(book_->mutex);
  return stopped_ || book_->closed;
}

void StreamFile::setMediaRate(double bytesPerSecond) {
  std::lock_guard lock(book_->mutex);
  mediaRate_ = bytesPerSecond;
}

DeliveryFigures StreamFile::figures() const {
  std::lock_guard lock(book_->mutex);
  DeliveryFigures f;
  f.starvationCount = starvations_;
  f.maxReadWaitMs = maxWait_.count();
  const auto now = Clock::now();
  for (const auto& [id, since] : waits_) {
    f.readWaiting = true;
    f.currentReadWaitMs = std::max<int64_t>(f.currentReadWaitMs,
                                             std::chrono::duration_cast<milliseconds>(now - since).count());
  }
  // A wait still running is not in maxWait_ yet and may already be the longest.
  f.maxReadWaitMs = std::max(f.maxReadWaitMs, f.currentReadWaitMs);
  if (size_ == 0 || book_->pieceLength <= 0 || book_->have.empty()) return f;

  const auto pieceLength = static_cast<uint64_t>(book_->pieceLength);
  const int firstPiece = pieceOf(0);
  const int lastPiece = pieceOf(size_ - 1);
  for (int p = firstPiece; p <= lastPiece; ++p) {
    if (!book_->have[static_cast<size_t>(p)]) continue;
    // The first and last pieces may be shared with neighbouring files, so only the overlap counts:
    // with offset 250, size 120 and pieces of 100, piece 2 adds 50 bytes and piece 3 adds 70.
    const uint64_t begin = std::max<uint64_t>(static_cast<uint64_t>(p) * pieceLength, offset_);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(p + 1) * pieceLength, offset_ + size_);
    f.progressBytes += end - begin;
  }
  const uint64_t pos = std::min(newestReadPos_, size_);
  int p = pieceOf(std::min(pos, size_ - 1));
  while (p <= lastPiece && book_->have[static_cast<size_t>(p)]) ++p;
  const uint64_t runEnd = static_cast<uint64_t>(p) * pieceLength;  // in torrent bytes
  // The run ends at the first missing piece, cut to the file's end. With those numbers, both
  // pieces present and pos 10, runEnd is 400 and the result is min(150, 120) - 10 = 110.
  if (runEnd > offset_ + pos) f.contiguousBufferBytes = std::min(runEnd - offset_, size_) - pos;
  return f;
}

}  // namespace tavro::torrent
