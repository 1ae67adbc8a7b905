/*
 * Keeps a persistent list of downloads and fetches them over HTTP with a fixed set of worker
 * threads. A row in the downloads table holds the lasting state, while queue_ and active_, both
 * guarded by mutex_, say which ids wait and which run. A worker takes an id, appends to a ".part"
 * file through libcurl and renames it when complete. Pausing, removing and shutting down set
 * atomic flags that the progress callback polls; pause and remove then wait on jobEnded_ until the
 * worker has let go of the id.
 */
#include "library/download_manager.h"

#include "core/json_depth.h"
#include "library/op_error.h"
#include "library/safe_file_name.h"
#include "library/schema.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace tavro::library {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::vector<std::function<void(SqliteConnection&)>>& downloadSchemaSteps() {
  static const std::vector<std::function<void(SqliteConnection&)>> steps = [] {
    std::vector<std::function<void(SqliteConnection&)>> out;
    for (const auto& sql : DownloadManager::schemaSql()) {
      // Capturing by reference works because schemaSql() returns a static vector, so each string
      // outlives the step that runs it.
      out.push_back([&sql](SqliteConnection& c) { c.exec(sql.c_str()); });
    }
    return out;
  }();
  return steps;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static runs curl_global_init once even if several managers are constructed at
// the same time, and before any easy handle exists.
void ensureCurl() { static CurlGlobal once; }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};

// Accepts the characters HTTP allows in a header name: "X-Id" passes, while "X Id", "X:Id", the
// empty string and any byte from 0x7F up fail.
bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                      std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Header lines for curl from the stream's JSON object. Names and values come from add-on
// data: a line break or NUL would smuggle in further header lines, so such input is
// refused. Our own Range header decides where a transfer continues.
std::vector<std::string> headerLines(const std::optional<std::string>& text) {
  std::vector<std::string> lines;
  if (!text) return lines;
  json obj = core::parseJsonOrDiscard<json>(*text);
  if (obj.is_discarded() || !obj.is_object()) throw OpError("invalid", "request headers must be a JSON object");
  for (const auto& [name, value] : obj.items()) {
    if (!value.is_string()) throw OpError("invalid", "request header values must be strings");
    auto v = value.get<std::string>();
    // The explicit length 3 keeps the NUL in the search set; without it the view would end after
    // "\r\n".
    if (!isToken(name) || v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw OpError("invalid", "invalid request header");
    }
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Header names ignore case, so "Range" and "RANGE" are dropped as well.
    if (lower == "range") continue;
    lines.push_back(name + ": " + v);
  }
  return lines;
}

// Turns a curl result into the text stored in the row's error column. runJob also passes
// CURLE_WRITE_ERROR for its own flush failures, so disk trouble reads the same wherever it shows
// up.
std::string errorText(CURLcode rc, long httpCode) {
  switch (rc) {
    case CURLE_HTTP_RETURNED_ERROR:
      return OpError("http", "HTTP " + std::to_string(httpCode), static_cast<int>(httpCode)).toErrorText();
    case CURLE_OPERATION_TIMEDOUT:
      return OpError("timeout", "the server stopped sending data").toErrorText();
    case CURLE_WRITE_ERROR:
      return OpError("disk", "cannot write the downloaded file").toErrorText();
    case CURLE_PARTIAL_FILE:
      return OpError("network", "the connection closed before the download finished").toErrorText();
    case CURLE_UNSUPPORTED_PROTOCOL:
      return OpError("network", "unsupported address").toErrorText();
    default:
      return OpError("network", curl_easy_strerror(rc)).toErrorText();
  }
}

// A missing or unreadable file counts as 0 bytes, which makes a fresh download start at offset 0
// without a Range header.
int64_t fileSize(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// The suffix goes after the whole name, "a.mp4" to "a.mp4.part", in the same folder, so finishing
// is a plain rename and not a copy.
fs::path partPath(const fs::path& file) { return fs::path(file.string() + ".part"); }

// "Show" with season 1 and episode 2 gives "Show S01E02". Two digits are a minimum, so season 100
// gives "S100"; an episode without a season is ignored.
std::string baseName(const DownloadRequest& r) {
  std::string base = r.name && !r.name->empty() ? *r.name : r.videoId;
  if (r.season) {
    char buf[32];
    if (r.episode) {
      snprintf(buf, sizeof buf, " S%02lldE%02lld", static_cast<long long>(*r.season),
               static_cast<long long>(*r.episode));
    } else {
      snprintf(buf, sizeof buf, " S%02lld", static_cast<long long>(*r.season));
    }
    base += buf;
  }
  return base;
}

// State shared by the two curl callbacks during one transfer. It owns nothing: the job, the curl
// handle and the file must outlive curl_easy_perform. The atomics are shared with other threads,
// while the plain fields belong to the worker thread alone.
struct Transfer {
  std::atomic<bool>* pause;
  std::atomic<bool>* remove;
  const std::atomic<bool>* stop;
  std::atomic<int64_t>* doneBytes;
  std::atomic<int64_t>* totalBytes;
  CURL* curl;
  FILE* file;
  int64_t offset;
  bool checked = false;
  bool writeFailed = false;
};

// Appends received bytes to the part file. Returning fewer bytes than were given makes curl stop
// with CURLE_WRITE_ERROR. The status is checked at the first bytes, before anything is written.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->checked) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // A server that ignores Range sends the whole file again: start the part over.
    if (t->offset > 0 && code != 206) {
      if (ftruncate(fileno(t->file), 0) != 0 || fseek(t->file, 0, SEEK_SET) != 0) {
        t->writeFailed = true;
        return 0;
      }
      // With 400 bytes on disk and a reply of 200 instead of 206, the file is emptied and both
      // counters return to 0, so the full body is not appended to the old 400 bytes.
      t->offset = 0;
      t->doneBytes->store(0);
    }
    t->checked = true;
  }
  size_t n = size * count;
  if (fwrite(data, 1, n, t->file) != n) {
    t->writeFailed = true;
    return 0;
  }
  t->doneBytes->fetch_add(static_cast<int64_t>(n));
  return n;
}

// A nonzero return aborts the transfer; runJob then reads the same flags to decide what to record.
// curl also calls this while no data arrives, so a stalled transfer can still be paused.
int onProgress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->pause->load() || t->remove->load() || t->stop->load()) return 1;
  // dltotal covers this reply's body: offset 400 plus 600 remaining gives 1000. Before the first
  // write has checked the status, offset may still be reset, and a full 1000-byte reply would be
  // counted as 1400.
  if (t->checked && dltotal > 0) t->totalBytes->store(t->offset + dltotal);
  return 0;
}

}  // namespace

const std::vector<std::string>& DownloadManager::schemaSql() {
  // BackupService compares a backup's downloads schema version with the length of this list; with
  // one entry, a backup at version 2 is refused. AUTOINCREMENT keeps the id of a deleted download
  // from being given to a new one.
  static const std::vector<std::string> steps = {
      "CREATE TABLE downloads ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " video_id TEXT NOT NULL,"
      " meta_id TEXT NOT NULL,"
      " media_type TEXT NOT NULL,"
      " name TEXT,"
      " poster TEXT,"
      " season INTEGER,"
      " episode INTEGER,"
      " url TEXT NOT NULL,"
      " headers TEXT,"
      " file_path TEXT NOT NULL UNIQUE,"
      " total_bytes INTEGER NOT NULL DEFAULT 0,"
      " done_bytes INTEGER NOT NULL DEFAULT 0,"
      " status TEXT NOT NULL,"
      " error TEXT,"
      " created_at INTEGER NOT NULL)",
  };
  return steps;
}

DownloadManager::DownloadManager(SqlitePool& db, fs::path folder, int maxActive, Clock clock)
    : db_(db), folder_(std::move(folder)), clock_(std::move(clock)) {
  ensureCurl();
  fs::create_directories(folder_);
  upgradeSchema(db_, "downloads", downloadSchemaSteps());
  // Downloads that were running when the core stopped continue where their part file
  // ends; the part file is the truth about what has arrived.
  auto pending = db_.write([&](SqliteConnection& c) {
    // No worker runs yet, so an 'active' row can only be left over from an earlier run.
    c.exec("UPDATE downloads SET status='queued' WHERE status='active'");
    std::vector<std::pair<int64_t, std::string>> rows;
    auto q = c.prepare("SELECT id, file_path, status FROM downloads WHERE status<>'done' ORDER BY id");
    std::vector<int64_t> queued;
    while (q.step()) {
      rows.emplace_back(q.int64(0), q.text(1));
      if (q.text(2) == "queued") queued.push_back(q.int64(0));
    }
    // The rows are collected first, so the table is not updated while the SELECT is still stepping
    // through it. Paused and failed rows get their byte count corrected too, not just queued ones.
    for (const auto& [id, path] : rows) {
      auto up = c.prepare("UPDATE downloads SET done_bytes=?2 WHERE id=?1");
      up.bind(1, id).bind(2, fileSize(partPath(path))).run();
    }
    return queued;
  });
  {
    std::lock_guard lock(mutex_);
    for (auto id : pending) queue_.push_back(id);
  }
  // Threads start last, when the schema and the queue are ready. A maxActive of 0 or less still
  // gives one worker.
  for (int i = 0; i < std::max(1, maxActive); ++i) workers_.emplace_back([this] { workerLoop(); });
}

// Does not drain the queue: waiting ids keep their 'queued' rows and are picked up by the next
// constructor. Running transfers are aborted and recorded as 'queued' before the join returns.
DownloadManager::~DownloadManager() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The atomic twin of stopping_, which lets onProgress poll for shutdown without taking mutex_.
    stopFlag_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

// Validates the request, reserves a file name by inserting the row, then hands the id to a worker.
// Returns the new id without waiting for any transfer.
int64_t DownloadManager::start(const DownloadRequest& r) {
  if (r.videoId.empty() || r.metaId.empty()) throw OpError("invalid", "empty video or meta id");
  if (!(r.url.starts_with("http://") || r.url.starts_with("https://"))) {
    throw OpError("invalid", "only http and https addresses can be downloaded");
  }
  headerLines(r.headersJson);  // refuse bad headers now rather than in the worker
  fs::create_directories(folder_);
  std::string base = safeFileName(baseName(r));
  auto ext = urlExtension(r.url);
  std::string suffix = ext ? "." + *ext : "";

  int64_t id = db_.write([&](SqliteConnection& c) {
    // A free name: not used by another download and not present in the folder.
    fs::path path;
    // Tries "Show.mp4", then "Show (2).mp4" and so on. The table has to be asked as well as the
    // folder, because a queued download has no file on disk yet.
    for (int n = 1;; ++n) {
      std::string name = n == 1 ? base + suffix : base + " (" + std::to_string(n) + ")" + suffix;
      path = folder_ / name;
      auto q = c.prepare("SELECT 1 FROM downloads WHERE file_path=?1");
      q.bind(1, path.string());
      std::error_code ec;
      if (!q.step() && !fs::exists(path, ec) && !fs::exists(partPath(path), ec)) break;
    }
    auto ins = c.prepare(
        "INSERT INTO downloads(video_id, meta_id, media_type, name, poster, season, episode, url, headers,"
        " file_path, status, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'queued', ?11)");
    ins.bind(1, r.videoId).bind(2, r.metaId).bind(3, r.mediaType.empty() ? std::string("movie") : r.mediaType);
    ins.bind(4, r.name).bind(5, r.poster).bind(6, r.season).bind(7, r.episode).bind(8, r.url);
    ins.bind(9, r.headersJson).bind(10, path.string()).bind(11, clock_()).run();
    return c.lastInsertId();
  });
  {
    // Queued after the row is written, since runJob gives up at once on an id that has no 'queued'
    // row.
    std::lock_guard lock(mutex_);
    enqueue(id);
  }
  return id;
}

json DownloadManager::list() {
  // Newest first.
  json out = db_.read([&](SqliteConnection& c) {
    json arr = json::array();
    auto q = c.prepare(
        "SELECT id, video_id, meta_id, media_type, name, poster, season, episode, url, file_path,"
        " total_bytes, done_bytes, status, error FROM downloads ORDER BY id DESC");
    while (q.step()) {
      json o = {{"id", q.int64(0)}, {"videoId", q.text(1)}, {"metaId", q.text(2)}, {"mediaType", q.text(3)}};
      if (auto v = q.optText(4)) o["name"] = *v;
      if (auto v = q.optText(5)) o["poster"] = *v;
      if (auto v = q.optInt64(6)) o["season"] = *v;
      if (auto v = q.optInt64(7)) o["episode"] = *v;
      o["url"] = q.text(8);
      o["filePath"] = q.text(9);
      o["totalBytes"] = q.int64(10);
      o["doneBytes"] = q.int64(11);
      o["status"] = q.text(12);
      if (auto v = q.optText(13)) o["error"] = *v;
      arr.push_back(std::move(o));
    }
    return arr;
  });
  // The table's byte counts change when a transfer starts and ends, so live numbers are laid over
  // the rows from the running jobs.
  std::lock_guard lock(mutex_);
  for (auto& item : out) {
    auto it = active_.find(item["id"].get<int64_t>());
    // A worker may hold the id before its row turns 'active'; the job's counters may not be filled
    // in yet, so the row's own numbers stay.
    if (it == active_.end() || item["status"] != "active") continue;
    item["doneBytes"] = it->second->doneBytes.load();
    // A total of 0 means the size is not known yet and must not replace the stored one.
    if (auto total = it->second->totalBytes.load(); total > 0) item["totalBytes"] = total;
  }
  return out;
}

// mutex_ is held from the status read on, so no worker can take the id from the queue in between.
// For a running job the call blocks until the worker has finished with it; an unknown id throws
// notFound.
void DownloadManager::pause(int64_t id) {
  std::unique_lock lock(mutex_);
  auto status = db_.read([&](SqliteConnection& c) -> std::optional<std::string> {
    auto q = c.prepare("SELECT status FROM downloads WHERE id=?1");
    q.bind(1, id);
    return q.step() ? std::optional(q.text(0)) : std::nullopt;
  });
  if (!status) throw OpError("notFound", "no download " + std::to_string(id));
  // Checked before the status, because a job that was just taken from the queue can still read
  // 'queued' in the table.
  if (auto job = activeJob(id)) {
    job->pause = true;
    waitUntilIdle(id, lock);  // the worker records the paused state and the bytes so far
    return;
  }
  // Pausing a finished or failed download changes nothing.
  if (*status != "queued") return;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
  db_.write([&](SqliteConnection& c) {
    auto q = c.prepare("UPDATE downloads SET status='paused' WHERE id=?1");
    q.bind(1, id).run();
  });
}

// Puts a paused or failed download back in the queue; the worker continues from the size of the
// part file. A finished or running one is left alone.
void DownloadManager::resume(int64_t id) {
  std::unique_lock lock(mutex_);
  auto status = db_.read([&](SqliteConnection& c) -> std::optional<std::string> {
    auto q = c.prepare("SELECT status FROM downloads WHERE id=?1");
    q.bind(1, id);
    return q.step() ? std::optional(q.text(0)) : std::nullopt;
  });
  if (!status) throw OpError("notFound", "no download " + std::to_string(id));
  if (activeJob(id) || *status == "done" || *status == "active") return;
  // The status must be 'queued' again, or runJob would skip the id; the old error is cleared with
  // it.
  db_.write([&](SqliteConnection& c) {
    auto q = c.prepare("UPDATE downloads SET status='queued', error=NULL WHERE id=?1");
    q.bind(1, id).run();
  });
  enqueue(id);
}

// Takes the id out of the queue, stops a running job and waits for it, so that the worker has
// closed the part file before the row and the files go.
void DownloadManager::remove(int64_t id, bool deleteFile) {
  std::unique_lock lock(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
  if (auto job = activeJob(id)) {
    job->remove = true;
    waitUntilIdle(id, lock);
  }
  // Removing a download that is gone already is not an error: the wish holds.
  auto path = db_.write([&](SqliteConnection& c) -> std::optional<std::string> {
    auto q = c.prepare("SELECT file_path FROM downloads WHERE id=?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    std::string p = q.text(0);
    auto del = c.prepare("DELETE FROM downloads WHERE id=?1");
    del.bind(1, id).run();
    return p;
  });
  if (!path || !deleteFile) return;
  // Only files of our own folder are deleted, whatever the database says.
  fs::path file(*path);
  std::error_code ec;
  if (fs::weakly_canonical(file.parent_path(), ec) != fs::weakly_canonical(folder_, ec)) return;
  // Both names are tried: the transfer may have finished and renamed its part just before the flag
  // was seen. A file that does not exist is no error here.
  fs::remove(file, ec);
  fs::remove(partPath(file), ec);
}

// The caller holds mutex_. An id that is already waiting is not added twice, so resuming a queued
// download keeps its place.
void DownloadManager::enqueue(int64_t id) {
  if (std::find(queue_.begin(), queue_.end(), id) != queue_.end()) return;
  queue_.push_back(id);
  wake_.notify_one();
}

// The caller holds mutex_. The shared pointer keeps the Job alive even after the worker has erased
// it from active_.
std::shared_ptr<DownloadManager::Job> DownloadManager::activeJob(int64_t id) {
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second;
}

// The wait releases mutex_, which the worker needs in order to erase the id from active_; the lock
// is held again on return.
void DownloadManager::waitUntilIdle(int64_t id, std::unique_lock<std::mutex>& lock) {
  jobEnded_.wait(lock, [&] { return active_.find(id) == active_.end(); });
}

void DownloadManager::workerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Shutdown goes before waiting work, so ids still in the queue are left for the next start.
      if (stopping_) return;
      job = std::make_shared<Job>();
      job->id = queue_.front();
      queue_.pop_front();
      // Done under the same lock as the pop, so pause() and remove() find the id either in queue_
      // or in active_ and never miss it in between.
      active_[job->id] = job;
    }
    try {
      runJob(job);
    } catch (const OpError& e) {
      // The database refused the bookkeeping: show the download as failed if we can.
      try {
        db_.write([&](SqliteConnection& c) {
          auto q = c.prepare("UPDATE downloads SET status='error', error=?2 WHERE id=?1");
          q.bind(1, job->id).bind(2, e.toErrorText()).run();
        });
      } catch (const OpError&) {
        // Nothing more can be recorded; the row keeps its last state.
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Reached after an OpError too; otherwise a caller in waitUntilIdle would wait forever.
      // Waiters may be after different ids, hence notify_all.
      active_.erase(job->id);
    }
    jobEnded_.notify_all();
  }
}

// Runs one transfer without holding mutex_, so listing and pausing go on meanwhile. It reads the
// row, resumes from the part file's size, downloads, and records the outcome. Database errors go
// up to workerLoop.
void DownloadManager::runJob(const std::shared_ptr<Job>& job) {
  struct Row {
    std::string url;
    std::optional<std::string> headers;
    std::string filePath;
    std::string status;
    int64_t totalBytes;
  };
  auto row = db_.read([&](SqliteConnection& c) -> std::optional<Row> {
    auto q = c.prepare("SELECT url, headers, file_path, status, total_bytes FROM downloads WHERE id=?1");
    q.bind(1, job->id);
    if (!q.step()) return std::nullopt;
    return Row{q.text(0), q.optText(1), q.text(2), q.text(3), q.int64(4)};
  });
  if (!row || row->status != "queued") return;

  // Writes the final state in one update; a nullopt error clears the column.
  auto finish = [&](const char* status, int64_t done, int64_t total, const std::optional<std::string>& error) {
    db_.write([&](SqliteConnection& c) {
      auto q = c.prepare("UPDATE downloads SET status=?2, done_bytes=?3, total_bytes=?4, error=?5 WHERE id=?1");
      q.bind(1, job->id).bind(2, status).bind(3, done).bind(4, total).bind(5, error).run();
    });
  };

  fs::path file(row->filePath);
  fs::path part = partPath(file);
  int64_t offset = fileSize(part);
  job->doneBytes = offset;
  job->totalBytes = row->totalBytes;
  std::vector<std::string> lines;
  try {
    lines = headerLines(row->headers);
  } catch (const OpError& e) {
    finish("error", offset, row->totalBytes, e.toErrorText());
    return;
  }
  // Append mode creates a missing part file and keeps the bytes of an existing one.
  std::unique_ptr<FILE, FileCloser> out(fopen(part.c_str(), "ab"));
  if (!out) {
    finish("error", offset, row->totalBytes, OpError("disk", "cannot create the download file").toErrorText());
    return;
  }
  // The row turns 'active' after the job's counters are set, so list() never overlays zeros on a
  // resumed download.
  db_.write([&](SqliteConnection& c) {
    auto q = c.prepare("UPDATE downloads SET status='active', error=NULL, done_bytes=?2 WHERE id=?1");
    q.bind(1, job->id).bind(2, offset).run();
  });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  curl_slist* rawHeaders = nullptr;
  for (const auto& l : lines) {
    // On failure curl_slist_append returns null and leaves the old list intact; assigning that
    // null would lose the list and leak it.
    if (curl_slist* next = curl_slist_append(rawHeaders, l.c_str())) rawHeaders = next;
  }
  // curl does not copy the header list, so it has to live until the transfer ends.
  std::unique_ptr<curl_slist, SlistDeleter> headers(rawHeaders);
  Transfer t{&job->pause, &job->remove, &stopFlag_, &job->doneBytes, &job->totalBytes, curl.get(), out.get(), offset};
  std::string range = std::to_string(offset) + "-";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, row->url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // start() checks just the first address; this holds redirects to the same two schemes.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // A status of 400 or more fails before its body reaches onWrite, so an error page is not
  // appended to the part file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls for a minute fails and can be resumed.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // With 400 bytes present the range is "400-", from byte 400 to the end.
  if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line onProgress would not run and pause,
  // remove and shutdown could not interrupt a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  long httpCode = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &httpCode);
  // The data is pushed to disk before the rename, so a full disk that shows up only now still
  // prevents a 'done'.
  bool flushed = fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0;
  out.reset();
  int64_t size = fileSize(part);
  int64_t total = std::max<int64_t>(job->totalBytes.load(), 0);

  if (job->remove) return;  // remove() deletes the row and the files
  // If the last rename failed with all 1000 of 1000 bytes present, resuming asks for "1000-" and
  // gets 416. An unknown total is 0 and cannot match, because offset must be above 0.
  if (rc == CURLE_HTTP_RETURNED_ERROR && httpCode == 416 && offset > 0 && offset == row->totalBytes) {
    rc = CURLE_OK;  // the part was complete already
  }
  // Tested before the pause flag: a transfer that completes just as a pause arrives is recorded as
  // done.
  if (rc == CURLE_OK && flushed && !t.writeFailed) {
    std::error_code ec;
    fs::rename(part, file, ec);
    if (ec) {
      finish("error", size, total, OpError("disk", "cannot finish the download file").toErrorText());
    } else {
      // The size on disk serves as the total too, since the server may never have announced a
      // length.
      finish("done", size, size, std::nullopt);
    }
    return;
  }
  // Pause goes before shutdown, so a download the user paused stays paused after a restart, while
  // an interrupted one is queued again.
  if (job->pause) {
    finish("paused", size, total, std::nullopt);
  } else if (stopFlag_) {
    finish("queued", size, total, std::nullopt);
  } else {
    // A failed write or flush is reported as a disk error whatever curl returned, even CURLE_OK.
    finish("error", size, total, errorText(t.writeFailed || !flushed ? CURLE_WRITE_ERROR : rc, httpCode));
  }
}

}  // namespace tavro::library
