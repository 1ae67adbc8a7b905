/*
 * Turns an info hash into a local HTTP URL that plays one file of the torrent, and deletes the
 * torrent's data once its last user leaves. A start adds or shares a Torrent, waits for the
 * metadata, picks a file and registers a Stream under an id and a random token, by which the HTTP
 * server finds the file. A separate thread reads libtorrent's alerts and wakes waiting calls
 * through changed_. mutex_ guards the maps and the shared torrent state; a PieceBook has its own
 * mutex, taken after mutex_ where both are held. A torrent moves from torrents_ to removing_ under
 * the lock, and its slow removal starts after the lock is released.
 */
#include "torrent/torrent_service.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sodium.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/version.hpp>

#include "core/core_instance.h"
#include "torrent/info_hash.h"
#include "torrent/media_files.h"
#include "torrent/stream_server.h"

namespace tavro::torrent {

using core::CoreError;
namespace errc = core::errc;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Counts from the moment a start begins to wait, so a start that joins a torrent already waiting
// gets the full time for itself.
constexpr auto kMetadataTimeout = 120s;
// How long a stop waits for libtorrent to let go of the files before deleting them.
constexpr auto kRemovalTimeout = 5s;
// At about one sample a second, this keeps roughly the last 20 seconds of download rates.
constexpr size_t kRateSamples = 20;
// A flush unanswered this long is asked again (its alert may have been dropped).
constexpr std::chrono::milliseconds kFlushRetry = 3s;

// The exact text "1" turns a flag on; "true" or an unset variable leaves it off.
bool envFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == "1";
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool trackerSchemeAllowed(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://") || starts("udp://");
}

// Gives 32 lower-case hex digits, high half of a byte first: 0xAF becomes "af". Relies on
// sodium_init, which the constructor runs before a stream can be started.
std::string randomToken() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes and "a b" becomes
// "a%20b". A slash is escaped too, which keeps a file name within one segment of the URL path.
std::string percentEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Decimal megabytes, not megabits or MiB: 2500000 bytes per second give 2.5.
double megabytesPerSecond(int bytesPerSecond) { return static_cast<double>(bytesPerSecond) / 1e6; }

lt::settings_pack sessionSettings() {
  lt::settings_pack pack;
  // handleAlert depends on these categories. Without piece_progress no finished piece would be
  // reported, and without storage neither flushes nor deletions would be answered.
  pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                  lt::alert_category::storage | lt::alert_category::piece_progress);
  // The "stopped" announce must not hold the core's exit.
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  // A torrent waits with every file unwanted until a stream picks one; the
  // peers that sent its metadata must stay connected meanwhile.
  pack.set_bool(lt::settings_pack::close_redundant_connections, false);
  // Loopback mode turns off the ways of finding peers by DHT, local discovery and port mapping,
  // and keeps both listening and outgoing connections on this machine.
  const bool loopback = envFlag("TAVRO_TORRENT_LOOPBACK");
  pack.set_bool(lt::settings_pack::enable_dht, !loopback);
  pack.set_bool(lt::settings_pack::enable_lsd, !loopback);
  pack.set_bool(lt::settings_pack::enable_upnp, !loopback);
  pack.set_bool(lt::settings_pack::enable_natpmp, !loopback);
  if (loopback) {
    // Port 0 lets the system choose a free port; sessionInfo reports the one that was opened.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
    // Every peer is 127.0.0.1 here.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  }
  // When the variable is unset or empty, libtorrent's own default nodes stay in place.
  if (const auto nodes = envText("TAVRO_TORRENT_DHT_BOOTSTRAP"); !nodes.empty()) {
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, nodes);
  }
  return pack;
}

}  // namespace

// One torrent, shared by the streams and waiting starts of the same info hash. The shared_ptr held
// by a stream keeps this object alive for a call that still uses it after the torrent has left the
// maps; its handle may be invalid by then, so such callers catch what libtorrent throws.
struct TorrentService::Torrent {
  std::string hash;
  lt::torrent_handle handle;
  std::filesystem::path folder;
  std::shared_ptr<PieceBook> book = std::make_shared<PieceBook>();
  std::shared_ptr<const lt::torrent_info> info;  // once the metadata arrived
  int users = 0;                                 // streams and pending starts
  std::vector<int> wantedFiles;                  // one entry per stream
  std::string error;
  // One-second download rates, newest last.
  std::deque<double> rates;
  // -1 means that no total has been read yet; a rate needs two readings.
  int64_t lastTotal = -1;
  Clock::time_point lastSample;
  // Set by the alert thread while the torrent is in removing_; removeTorrent waits for them.
  bool removed = false;
  bool deleted = false;
};

// What one start returned to its caller. Its reading and playback change under mutex_: observe
// stores its latest reply in playback, and status repeats it.
struct TorrentService::Stream {
  uint64_t id = 0;
  int fileIdx = 0;
  std::shared_ptr<Torrent> torrent;
  std::shared_ptr<StreamFile> file;
  PlaybackReading reading;
  std::optional<Json> playback;
};

// Lives on the stack of a waiting start while pending_ holds a plain pointer to it, so the start
// must take the pointer out, under mutex_, before it returns or throws.
struct TorrentService::PendingStart {
  std::string hash;
  bool cancelled = false;
};

std::filesystem::path TorrentService::cacheRoot(const std::filesystem::path& dataDir) {
  return dataDir / "torrent-cache";
}

namespace {
// Data of an earlier run is never resumed: the cache starts empty with the core.
const core::BeforeOpenStep clearCache{"torrent", [](const std::filesystem::path& dataDir) {
                                        // Folder numbers begin again at 1 with a new service, so a
                                        // folder left over here could carry the name of a new one.
                                        // An error while deleting is dropped and reported to
                                        // nobody.
                                        std::error_code ec;
                                        std::filesystem::remove_all(TorrentService::cacheRoot(dataDir), ec);
                                      }};
}  // namespace

// The session must exist before the alert thread starts, since readAlerts uses it at once.
TorrentService::TorrentService(core::CoreInstance& core) : core_(core) {
  if (sodium_init() < 0) throw CoreError(errc::unavailable, "the random source is unavailable");
  session_ = std::make_unique<lt::session>(lt::session_params(sessionSettings()));
  server_ = std::make_unique<StreamServer>([this](std::string_view token) { return lookup(token); });
  alerts_ = std::thread([this] { readAlerts(); });
  core_.onShutdown([this] { beginShutdown(); });
  // The core may already be stopping when the callback is registered. beginShutdown may run more
  // than once: it sets flags and wakes waiters, and a repeat does the same again.
  if (core_.stopping()) beginShutdown();
}

// The order matters: waiters are released and the HTTP server stopped, then the alert thread is
// joined, because it uses session_, which goes next. The folders are deleted last, when libtorrent
// no longer holds their files open.
TorrentService::~TorrentService() {
  beginShutdown();
  server_->stop();
  quitAlerts_ = true;
  if (alerts_.joinable()) alerts_.join();
  std::vector<std::filesystem::path> folders;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hash, torrent] : torrents_) folders.push_back(torrent->folder);
    for (const auto& torrent : removing_) folders.push_back(torrent->folder);
  }
  session_.reset();  // waits for the "stopped" announces, at most stop_tracker_timeout
  for (const auto& folder : folders) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
}

// Ends the waits in start and closes the books of the torrents in use. Torrents in removing_ are
// left out because removeTorrent closes their books itself. The books are copied first, so that
// mutex_ is not held while their own mutexes are taken.
void TorrentService::beginShutdown() {
  std::vector<std::shared_ptr<PieceBook>> books;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    for (const auto& [hash, torrent] : torrents_) books.push_back(torrent->book);
  }
  changed_.notify_all();
  for (const auto& book : books) {
    {
      // Setting the flag under the book's mutex keeps a waiter from checking it, missing the
      // notify below and then sleeping on.
      std::lock_guard lock(book->mutex);
      book->closed = true;
    }
    book->changed.notify_all();
  }
}

// The returned shared_ptr keeps the file alive for the server even if stop erases the token right
// afterwards. An unknown token gives null.
std::shared_ptr<StreamFile> TorrentService::lookup(std::string_view token) {
  std::lock_guard lock(mutex_);
  const auto it = byToken_.find(token);
  return it == byToken_.end() ? nullptr : it->second;
}

// The wait ends after 200 ms at the latest, so quitAlerts_ is noticed soon even when libtorrent is
// silent. The alert pointers belong to the session and last until the next pop_alerts, so they are
// handled within the same round.
void TorrentService::readAlerts() {
  auto lastSample = Clock::now();
  while (!quitAlerts_) {
    session_->wait_for_alert(std::chrono::milliseconds(200));
    std::vector<lt::alert*> alerts;
    session_->pop_alerts(&alerts);
    for (auto* alert : alerts) {
      // A handle whose torrent went away meanwhile throws; its alert is moot.
      try {
        handleAlert(alert);
      } catch (const std::exception&) {
      }
    }
    if (Clock::now() - lastSample >= 1s) {
      lastSample = Clock::now();
      sampleRates();
      retryFlushes();
    }
  }
}

// Searches torrents_ and not removing_, so a late piece, flush or error alert of a torrent being
// removed finds nothing and is ignored.
std::shared_ptr<TorrentService::Torrent> TorrentService::findByHandle(const lt::torrent_handle& handle) {
  for (const auto& [hash, torrent] : torrents_) {
    if (torrent->handle == handle) return torrent;
  }
  return nullptr;
}

void TorrentService::handleAlert(lt::alert* alert) {
  // Here and for flushes, the book is fetched under mutex_ but called after its release; the
  // shared_ptr keeps it alive in between.
  if (auto* a = lt::alert_cast<lt::piece_finished_alert>(alert)) {
    std::shared_ptr<PieceBook> book;
    {
      std::lock_guard lock(mutex_);
      if (auto torrent = findByHandle(a->handle)) book = torrent->book;
    }
    if (book) book->piecePassed(static_cast<int>(a->piece_index));
  } else if (auto* a = lt::alert_cast<lt::cache_flushed_alert>(alert)) {
    std::shared_ptr<PieceBook> book;
    {
      std::lock_guard lock(mutex_);
      if (auto torrent = findByHandle(a->handle)) book = torrent->book;
    }
    if (book) book->flushed();
  } else if (auto* a = lt::alert_cast<lt::metadata_received_alert>(alert)) {
    auto info = a->handle.torrent_file();
    if (!info) return;
    std::shared_ptr<Torrent> torrent;
    {
      std::lock_guard lock(mutex_);
      torrent = findByHandle(a->handle);
      // Metadata is taken once: a second alert must not reset the record of pieces the book
      // already has.
      if (!torrent || torrent->info) return;
      {
        // The book is sized in the same hold of mutex_ that sets info, so a start that sees info
        // also finds a book of the right size.
        std::lock_guard bookLock(torrent->book->mutex);
        torrent->book->have.assign(static_cast<size_t>(info->num_pieces()), false);
        torrent->book->pieceLength = info->piece_length();
      }
      torrent->info = std::move(info);
    }
    changed_.notify_all();
  } else if (auto* a = lt::alert_cast<lt::torrent_error_alert>(alert)) {
    {
      std::lock_guard lock(mutex_);
      // The text stays for the life of this Torrent: a waiting start fails with it, and status and
      // sessionInfo report it.
      if (auto torrent = findByHandle(a->handle)) torrent->error = a->error.message();
    }
    changed_.notify_all();
  } else if (auto* a = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
    markRemoval(a->info_hashes, &Torrent::removed);
  } else if (auto* a = lt::alert_cast<lt::torrent_deleted_alert>(alert)) {
    markRemoval(a->info_hashes, &Torrent::deleted);
  } else if (auto* a = lt::alert_cast<lt::torrent_delete_failed_alert>(alert)) {
    // Whatever libtorrent could not delete goes with the folder.
    markRemoval(a->info_hashes, &Torrent::deleted);
  } else if (auto* a = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
    // libtorrent reports TCP and UDP sockets separately; taking TCP alone avoids listing the same
    // endpoint twice.
    if (a->socket_type != lt::socket_type_t::tcp) return;
    const auto address = a->address.to_string();
    const bool v6 = a->address.is_v6();
    std::lock_guard lock(mutex_);
    // An IPv6 address gets brackets so that its colons stay apart from the port's, as in
    // "[::1]:6881".
    listen_.push_back((v6 ? "[" + address + "]" : address) + ":" + std::to_string(a->port));
  }
}

// Matches by the v1 hash, the one start adds torrents with, because the handle may be gone when
// these alerts arrive. The step is a pointer to member, so the same loop sets either removed or
// deleted.
void TorrentService::markRemoval(const lt::info_hash_t& hashes, bool Torrent::*step) {
  InfoHashBytes bytes{};
  std::memcpy(bytes.data(), hashes.v1.data(), bytes.size());
  const auto hash = toHex(bytes);
  {
    std::lock_guard lock(mutex_);
    for (const auto& torrent : removing_) {
      if (torrent->hash == hash) (*torrent).*step = true;
    }
  }
  changed_.notify_all();
}

// Called about once a second by the alert thread, which bounds how late an overdue flush is
// noticed.
void TorrentService::retryFlushes() {
  std::vector<std::shared_ptr<PieceBook>> books;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hash, torrent] : torrents_) books.push_back(torrent->book);
  }
  for (const auto& book : books) book->flushIfWanted(kFlushRetry);
}

// Asking libtorrent for a status waits for its own thread, so this is done on a copied list
// without mutex_, which is taken again just to store the result.
void TorrentService::sampleRates() {
  std::vector<std::shared_ptr<Torrent>> torrents;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hash, torrent] : torrents_) torrents.push_back(torrent);
  }
  for (const auto& torrent : torrents) {
    lt::torrent_status status;
    try {
      status = torrent->handle.status({});
    } catch (const std::exception&) {
      continue;  // removed meanwhile
    }
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (torrent->lastTotal >= 0) {
      const double seconds = std::chrono::duration<double>(now - torrent->lastSample).count();
      if (seconds > 0) {
        // Divides by the time that really passed, since rounds are not exactly a second apart:
        // 3000000 bytes in 1.2 s give 2500000 bytes per second.
        torrent->rates.push_back(static_cast<double>(status.total_payload_download - torrent->lastTotal) / seconds);
        if (torrent->rates.size() > kRateSamples) torrent->rates.pop_front();
      }
    }
    torrent->lastTotal = status.total_payload_download;
    torrent->lastSample = now;
  }
}

// Rebuilds the whole list from wantedFiles, so a file nobody wants any more falls back to
// dont_download. With four files and wantedFiles {2, 2}, file 2 alone is wanted. The metadata must
// be present and the indexes in range; start checks both before it adds an entry.
void TorrentService::applyPriorities(Torrent& torrent) {
  std::vector<lt::download_priority_t> priorities(static_cast<size_t>(torrent.info->num_files()), lt::dont_download);
  for (int index : torrent.wantedFiles) priorities[static_cast<size_t>(index)] = lt::default_priority;
  torrent.handle.prioritize_files(priorities);
}

// Blocks its caller until the metadata arrives or the wait fails. The request is checked before
// mutex_ is taken; from then on the lock is held except during the two waits and in abandon.
Json TorrentService::start(const Json& request) {
  if (!request.is_object()) throw CoreError(errc::invalid, "the request is not an object");
  const auto hashIt = request.find("infoHash");
  if (hashIt == request.end() || !hashIt->is_string()) throw CoreError(errc::invalid, "the request needs an \"infoHash\"");
  const auto hashBytes = parseInfoHash(hashIt->get<std::string>());
  if (!hashBytes) throw CoreError(errc::invalid, "malformed info hash");
  // Going to bytes and back gives one spelling per torrent, which the map key, cancel and
  // markRemoval all rely on.
  const auto hash = toHex(*hashBytes);

  std::vector<std::string> trackers;
  if (const auto it = request.find("trackers"); it != request.end() && !it->is_null()) {
    if (!it->is_array()) throw CoreError(errc::invalid, "\"trackers\" is not a list");
    for (const auto& t : *it) {
      if (!t.is_string()) throw CoreError(errc::invalid, "a tracker is not text");
      // A tracker with another scheme is dropped silently, while an entry that is not text fails
      // the whole request.
      if (trackerSchemeAllowed(t.get<std::string>())) trackers.push_back(t.get<std::string>());
    }
  }
  std::optional<int64_t> fileIdx;
  if (const auto it = request.find("fileIdx"); it != request.end() && !it->is_null()) {
    if (it->is_number_integer()) {
      // An unsigned value too large for int64_t becomes -1, which the range check further down
      // turns into a "not found" error.
      fileIdx = it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX ? -1 : it->get<int64_t>();
    } else {
      // JSON writers may send a whole number as 3.0.
      const double d = it->is_number_float() ? it->get<double>() : 0.5;
      // A value that is no number was replaced by 0.5, so it fails here like any fraction. The
      // 1e15 bound keeps the cast below within int64_t.
      if (d != std::floor(d) || std::fabs(d) > 1e15) throw CoreError(errc::invalid, "\"fileIdx\" is not a whole number");
      fileIdx = static_cast<int64_t>(d);
    }
  }
  std::string name;
  if (const auto it = request.find("name"); it != request.end() && it->is_string()) name = it->get<std::string>();

  const auto dataDir = core_.dataDir();
  if (dataDir.empty()) throw CoreError(errc::db, "the data folder is not open yet (initCore first)");

  std::unique_lock lock(mutex_);
  // libtorrent refuses a torrent it still holds: let an earlier removal of this one finish.
  changed_.wait(lock, [&] {
    // This has no deadline of its own; it relies on removeTorrent, which stops waiting for
    // libtorrent after kRemovalTimeout, erases its entry and notifies.
    return shuttingDown_ || std::none_of(removing_.begin(), removing_.end(), [&](const auto& t) { return t->hash == hash; });
  });
  if (shuttingDown_) throw CoreError(errc::unavailable, "the core is shutting down");
  // This puts an empty entry in the map, which findByHandle would dereference. The lock therefore
  // stays held until the slot is filled, and the two failures below erase the entry before they
  // throw.
  auto& slot = torrents_[hash];
  if (!slot) {
    auto torrent = std::make_shared<Torrent>();
    torrent->hash = hash;
    // The counter gives a torrent that is started again a fresh folder, "<hash>-1" and later
    // "<hash>-2", so it does not meet files a removal could not delete.
    torrent->folder = cacheRoot(dataDir) / (hash + "-" + std::to_string(nextFolder_++));
    std::error_code fsError;
    std::filesystem::create_directories(torrent->folder, fsError);
    if (fsError) {
      torrents_.erase(hash);
      throw CoreError(errc::disk, "cannot create " + torrent->folder.string() + ": " + fsError.message());
    }
    lt::add_torrent_params params;
    std::copy(hashBytes->begin(), hashBytes->end(), params.info_hashes.v1.begin());
    params.save_path = torrent->folder.string();
    params.trackers = trackers;
    params.name = name;
    // Nothing is downloaded until a stream picks its file.
    params.flags |= lt::torrent_flags::default_dont_download | lt::torrent_flags::sequential_download |
                    lt::torrent_flags::duplicate_is_error;
    // Both flags are on by default. Cleared, the torrent runs at once and outside libtorrent's
    // queue, which it must do to fetch metadata.
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    lt::error_code addError;
    torrent->handle = session_->add_torrent(std::move(params), addError);
    if (addError) {
      torrents_.erase(hash);
      std::filesystem::remove_all(torrent->folder, fsError);
      throw CoreError("torrent", addError.message());
    }
    torrent->book->handle = torrent->handle;
    slot = torrent;
  } else {
    // A torrent already held gains the new trackers; the request's name has no effect on it.
    for (const auto& url : trackers) slot->handle.add_tracker(lt::announce_entry(url));
  }
  const auto torrent = slot;
  // Counted before the wait, so that stopping another stream of this torrent meanwhile cannot
  // remove it.
  ++torrent->users;

  PendingStart pending{hash};
  pending_.push_back(&pending);
  const auto deadline = Clock::now() + kMetadataTimeout;
  changed_.wait_until(lock, deadline,
                      [&] { return torrent->info || pending.cancelled || shuttingDown_ || !torrent->error.empty(); });
  // Done before the outcome is looked at, so that no path out of here leaves a pointer to this
  // stack frame behind.
  pending_.erase(std::find(pending_.begin(), pending_.end(), &pending));

  // Undoes this start's use of the torrent and hands the error back for the caller to throw. It
  // needs the lock held and releases it, since removeTorrent takes mutex_ itself. With another
  // user left the torrent stays; during shutdown it also stays in torrents_, where the destructor
  // finds its folder.
  auto abandon = [&](CoreError error) -> CoreError {
    --torrent->users;
    const bool unused = torrent->users == 0 && !shuttingDown_;
    if (unused) {
      torrents_.erase(torrent->hash);
      removing_.push_back(torrent);
    }
    lock.unlock();
    if (unused) removeTorrent(torrent);
    return error;
  };
  // Several causes may hold at once when the wait ends; this order decides which is reported. A
  // cancel thus wins even if the metadata has just arrived.
  if (shuttingDown_) throw abandon(CoreError(errc::unavailable, "the core is shutting down"));
  if (pending.cancelled) throw abandon(CoreError("cancelled", "the torrent start was cancelled"));
  if (!torrent->error.empty()) throw abandon(CoreError("torrent", torrent->error));
  if (!torrent->info) throw abandon(CoreError(errc::timeout, "no peer sent the torrent's metadata in time"));

  const auto& files = torrent->info->files();
  std::vector<TorrentFileInfo> list;
  for (const auto index : files.file_range()) {
    TorrentFileInfo f;
    f.index = static_cast<int>(index);
    f.path = files.file_path(index);
    f.size = static_cast<uint64_t>(files.file_size(index));
    // Pad files and symlinks are marked and not left out, so a position in the list remains
    // libtorrent's file index.
    f.servable = !files.pad_file_at(index) && !(files.file_flags(index) & lt::file_storage::flag_symlink);
    list.push_back(std::move(f));
  }
  std::optional<int> chosen;
  if (fileIdx) {
    // A file the caller names must exist and be servable; there is no fallback to pickFile, which
    // serves requests without an index.
    if (*fileIdx >= 0 && *fileIdx < static_cast<int64_t>(list.size()) && list[static_cast<size_t>(*fileIdx)].servable) {
      chosen = static_cast<int>(*fileIdx);
    }
    if (!chosen) throw abandon(CoreError(errc::notFound, "the torrent has no file " + std::to_string(*fileIdx)));
  } else {
    chosen = pickFile(list);
    if (!chosen) throw abandon(CoreError(errc::notFound, "the torrent has no file to play"));
  }
  const auto& file = list[static_cast<size_t>(*chosen)];
  // libtorrent keeps file paths inside the save path; checked again all the same.
  const auto relative = std::filesystem::path(file.path).lexically_normal();
  // Normalizing folds inner steps, so a path that leaves the folder shows it at its start:
  // "a/../../x" becomes "../x" and is refused.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
    throw abandon(CoreError(errc::notFound, "the torrent's file lies outside its folder"));
  }
  const auto leaf = std::string(files.file_name(lt::file_index_t(*chosen)));

  torrent->wantedFiles.push_back(*chosen);
  applyPriorities(*torrent);
  // Wanting a file moves its share of pieces already passed out of libtorrent's
  // part file: it is read only after a flush that follows the move.
  const auto readyAfter = torrent->book->flushAfterNow();
  torrent->book->flushIfWanted();
  auto stream = std::make_shared<Stream>();
  stream->id = nextStreamId_++;
  stream->fileIdx = *chosen;
  stream->torrent = torrent;
  stream->file = std::make_shared<StreamFile>(torrent->book, randomToken(), leaf, torrent->folder / relative,
                                              static_cast<uint64_t>(files.file_offset(lt::file_index_t(*chosen))),
                                              file.size, readyAfter);
  // Peers may have dropped us while nothing was wanted: ask the swarm again.
  if (torrent->handle.status({}).num_peers == 0) {
    // Zero seconds and -1 mean at once and to all trackers; the flag overrides the minimum
    // interval a tracker asked for.
    torrent->handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    if (session_->is_dht_running()) torrent->handle.force_dht_announce();
  }
  // The two maps are filled together and stop empties them together, so a stream's id and its
  // token are valid for the same time.
  streams_.emplace(stream->id, stream);
  byToken_.emplace(stream->file->token(), stream->file);

  Json filesJson = Json::array();
  for (const auto& f : list) {
    // Skipping entries leaves gaps in the indexes, such as 0 and 2, but an "index" from here can
    // be sent back as "fileIdx" unchanged.
    if (!f.servable) continue;
    filesJson.push_back(Json{{"index", f.index}, {"name", f.path}, {"size", f.size}});
  }
  return Json{{"id", stream->id},
              {"infoHash", hash},
              {"url", "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + stream->file->token() + "/" +
                          percentEncode(leaf)},
              {"fileName", leaf},
              {"fileIdx", *chosen},
              {"files", std::move(filesJson)}};
}

// Marks the starts waiting for metadata; a stream that already exists is not touched. Returns true
// if at least one start was newly marked, so a repeat before that start wakes gives false, as does
// a malformed hash.
bool TorrentService::cancel(const std::string& infoHash) {
  const auto bytes = parseInfoHash(infoHash);
  if (!bytes) return false;
  const auto hash = toHex(*bytes);
  bool any = false;
  {
    std::lock_guard lock(mutex_);
    for (auto* pending : pending_) {
      if (pending->hash == hash && !pending->cancelled) {
        pending->cancelled = true;
        any = true;
      }
    }
  }
  changed_.notify_all();
  return any;
}

// Call it without mutex_. Readers are woken first, then libtorrent drops the torrent, and the
// entry in removing_ goes last, because its disappearance lets a waiting start of the same hash
// continue.
void TorrentService::removeTorrent(const std::shared_ptr<Torrent>& torrent) {
  {
    std::lock_guard bookLock(torrent->book->mutex);
    torrent->book->closed = true;
  }
  torrent->book->changed.notify_all();
  session_->remove_torrent(torrent->handle, lt::session::delete_files);
  std::unique_lock lock(mutex_);
  // Without metadata libtorrent has created no files, so the removed step alone is awaited.
  const bool hadFiles = torrent->info != nullptr;
  changed_.wait_for(lock, kRemovalTimeout, [&] { return torrent->removed && (torrent->deleted || !hadFiles); });
  std::error_code ec;
  // Runs after a timeout as well, and also takes the folder itself.
  std::filesystem::remove_all(torrent->folder, ec);
  removing_.erase(std::find(removing_.begin(), removing_.end(), torrent));
  lock.unlock();
  changed_.notify_all();
}

void TorrentService::stop(uint64_t id) {
  std::shared_ptr<Torrent> unused;
  {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) return;  // already stopped: a player route can always be left
    const auto stream = it->second;
    streams_.erase(it);
    byToken_.erase(stream->file->token());
    stream->file->stop();
    auto& torrent = *stream->torrent;
    // Erases a single entry: with {1, 1}, stopping one stream leaves file 1 wanted for the other.
    torrent.wantedFiles.erase(std::find(torrent.wantedFiles.begin(), torrent.wantedFiles.end(), stream->fileIdx));
    // The last user takes the torrent out. During shutdown it is left in torrents_ instead, for
    // the destructor to clean up.
    if (--torrent.users == 0 && !shuttingDown_) {
      torrents_.erase(torrent.hash);
      removing_.push_back(stream->torrent);
      unused = stream->torrent;
    } else if (!shuttingDown_) {
      applyPriorities(torrent);
    }
  }
  // Must stay outside the block above: removeTorrent locks mutex_, which is not recursive.
  if (unused) removeTorrent(unused);
}

// Holds mutex_ to find the stream and again to read playback, but not while libtorrent is asked.
Json TorrentService::status(uint64_t id) {
  std::shared_ptr<Stream> stream;
  std::string error;
  {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) throw CoreError(errc::notFound, "no torrent stream " + std::to_string(id));
    stream = it->second;
    error = stream->torrent->error;
  }
  lt::torrent_status st;
  try {
    st = stream->torrent->handle.status({});
  } catch (const std::exception&) {
    throw CoreError(errc::notFound, "no torrent stream " + std::to_string(id));  // stopped meanwhile
  }
  const auto figures = stream->file->figures();
  Json out{{"id", stream->id},
           {"peers", st.num_peers},
           {"downloadMbps", megabytesPerSecond(st.download_payload_rate)},
           {"progressBytes", figures.progressBytes},
           {"totalBytes", stream->file->size()},
           {"contiguousBufferBytes", figures.contiguousBufferBytes},
           {"currentReadWaitMs", figures.currentReadWaitMs},
           {"maxReadWaitMs", figures.maxReadWaitMs},
           {"starvationCount", figures.starvationCount}};
  // The error stored from an alert comes first; libtorrent's current one fills in when there is
  // none.
  if (error.empty() && st.errc) error = st.errc.message();
  if (!error.empty()) out["error"] = error;
  std::lock_guard lock(mutex_);
  if (stream->playback) out["playback"] = *stream->playback;
  return out;
}

Json TorrentService::observe(const Json& request) {
  if (!request.is_object()) throw CoreError(errc::invalid, "the observation is not an object");
  const auto idIt = request.find("id");
  if (idIt == request.end() || !idIt->is_number() || idIt->get<double>() < 0) {
    throw CoreError(errc::invalid, "the observation needs a stream \"id\"");
  }
  const auto obsIt = request.find("observation");
  if (obsIt == request.end()) throw CoreError(errc::invalid, "the request needs an \"observation\"");
  const auto observation = parseObservation(*obsIt);
  // JSON writers may send the id as 3.0, which goes through double; an unsigned integer is read
  // directly and keeps its full range.
  const auto id = idIt->is_number_unsigned() ? idIt->get<uint64_t>() : static_cast<uint64_t>(idIt->get<double>());

  std::shared_ptr<Stream> stream;
  PlaybackReading::Swarm swarm;
  {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) throw CoreError(errc::notFound, "no torrent stream " + std::to_string(id));
    stream = it->second;
    // Copied under the lock because the alert thread adds to the rates.
    swarm.rates = stream->torrent->rates;
  }
  // MiB to bytes per second: 1.5 becomes 1572864. A missing or zero rate leaves the previous one
  // in force.
  if (observation.mediaMibps && *observation.mediaMibps > 0) stream->file->setMediaRate(*observation.mediaMibps * 1048576.0);
  swarm.readWaiting = stream->file->figures().readWaiting;
  int limit = 0;
  try {
    limit = stream->torrent->handle.download_limit();
  } catch (const std::exception&) {
    throw CoreError(errc::notFound, "no torrent stream " + std::to_string(id));  // stopped meanwhile
  }
  const int sessionLimit = session_->get_settings().get_int(lt::settings_pack::download_rate_limit);
  // The lower of the two limits counts, and zero or less means none: 0 for the torrent with 500000
  // for the session gives 500000, while 300000 with 500000 stays 300000.
  if (sessionLimit > 0 && (limit <= 0 || sessionLimit < limit)) limit = sessionLimit;
  if (limit > 0) swarm.downloadLimitBps = limit;
  const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();

  std::lock_guard lock(mutex_);
  // Under mutex_, so that two observations of one stream do not mix.
  auto reply = stream->reading.observe(observation, swarm, now);
  stream->playback = reply;
  return reply;
}

// Works on a copied list, so a stream stopped meanwhile is skipped instead of failing the whole
// answer.
Json TorrentService::sessionInfo() {
  std::vector<std::shared_ptr<Stream>> streams;
  std::string listen;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, stream] : streams_) streams.push_back(stream);
    for (const auto& endpoint : listen_) listen += (listen.empty() ? "" : ", ") + endpoint;
  }
  Json active = Json::array();
  for (const auto& stream : streams) {
    lt::torrent_status st;
    try {
      st = stream->torrent->handle.status({});
    } catch (const std::exception&) {
      continue;  // stopped meanwhile
    }
    // These figures concern the stream's own file, so "finished" can be true while the rest of the
    // torrent was not downloaded.
    const auto figures = stream->file->figures();
    Json item{{"id", stream->id},
              {"peers", st.num_peers},
              {"downloadMbps", megabytesPerSecond(st.download_payload_rate)},
              {"progressBytes", figures.progressBytes},
              {"totalBytes", stream->file->size()},
              {"finished", figures.progressBytes == stream->file->size()}};
    std::string error;
    {
      std::lock_guard lock(mutex_);
      error = stream->torrent->error;
    }
    if (error.empty() && st.errc) error = st.errc.message();
    if (!error.empty()) item["error"] = error;
    active.push_back(std::move(item));
  }
  return Json{{"session", std::string("libtorrent-rasterbar ") + lt::version()},
              {"listen", listen},
              {"httpPort", server_->port()},
              {"active", std::move(active)}};
}

}  // namespace tavro::torrent
