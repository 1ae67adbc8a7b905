/*
 * Turns log calls into single lines and appends them to a file that is rotated by size. While no
 * file is open, write() puts finished lines in pending_; open() drains that queue into the file,
 * and close() sends later writes back to it. Public methods take mutex_ before touching the
 * instance's state, while append(), rotate() and rotated() expect the caller to hold it already,
 * because the mutex is not recursive. size_ tracks the current file's length and decides when
 * append() rotates. recent() reads the files back through separate streams, relying on the flush
 * after each line.
 */
#include "trace_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>

#include "core_error.h"

namespace tavro::core {

namespace {

int64_t nowMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// One line per entry, safe on a terminal: line breaks inside a field would
// forge extra lines, and other controls (C0, DEL, C1, the Unicode line and
// paragraph separators) move cursors, set titles or break lines in viewers.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escapeCode = [&out](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escapeCode(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escapeCode(static_cast<unsigned char>(text[++i]));
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // The low six bits come from the third byte: for A8, 0x2000 | 0x28 gives 0x2028.
      escapeCode(0x2000u | (static_cast<unsigned char>(text[i + 2]) - 0x80u));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Reads the last `count` lines of a file, oldest first.
std::vector<std::string> tailLines(const std::filesystem::path& file, uint32_t count) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  // A missing file gives an empty list, which recent() takes as the end of the rotated files.
  if (!in || count == 0) return lines;
  in.seekg(0, std::ios::end);
  std::streamoff pos = in.tellg();
  std::string tail;  // the bytes read so far, from pos to the end
  constexpr std::streamoff kChunk = 64 * 1024;
  auto newlines = [&] { return static_cast<uint32_t>(std::count(tail.begin(), tail.end(), '\n')); };
  // One newline more than lines wanted marks where the wanted lines start.
  while (pos > 0 && newlines() <= count) {
    const std::streamoff step = std::min(pos, kChunk);
    pos -= step;
    std::string chunk(static_cast<size_t>(step), '\0');
    in.seekg(pos);
    in.read(chunk.data(), step);
    // Blocks are read from the end backwards, so each goes in front of the bytes already held.
    tail.insert(0, chunk);
  }
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    if (end > start) lines.emplace_back(tail, start, end - start);
    start = end + 1;
  }
  // A line cut by the read window is dropped with the others before it.
  if (pos > 0 && !lines.empty()) lines.erase(lines.begin());
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - count);
  return lines;
}

}  // namespace

std::string TraceLog::timestamp(int64_t micros) {
  // Rounds down, where plain division would round towards zero: -1 gives second -1 and fraction
  // 999999 instead of a negative fraction.
  const int64_t secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
  const int64_t frac = micros - secs * 1000000;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::array<char, 64> buf{};
  std::strftime(buf.data(), buf.size(), "%Y-%m-%dT%H:%M:%S", &tm);
  std::array<char, 16> fracText{};
  const int ms = static_cast<int>(frac / 1000);
  const int us = static_cast<int>(frac % 1000);
  // 1500000 ends in ".500Z", 1500001 in ".500001Z".
  if (us == 0) {
    std::snprintf(fracText.data(), fracText.size(), ".%03dZ", ms);
  } else {
    std::snprintf(fracText.data(), fracText.size(), ".%03d%03dZ", ms, us);
  }
  return std::string(buf.data()) + fracText.data();
}

std::string TraceLog::formatLine(int64_t micros, std::string_view level, std::string_view layer,
                                 std::string_view target, std::string_view message) {
  std::string line = timestamp(micros);
  line += ' ';
  std::string upper;
  appendEscaped(upper, level);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Pads short levels to five characters so the columns line up: info becomes "INFO ".
  if (upper.size() < 5) upper.resize(5, ' ');
  line += upper;
  line += ' ';
  line += layer;
  line += '/';
  appendEscaped(line, target);
  line += ": ";
  appendEscaped(line, message);
  return line;
}

void TraceLog::open(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  const auto path = dir / "tavro.log";
  // Opened into a local stream first, so a failure throws with the current file and the queue
  // untouched.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw CoreError(errc::disk, "cannot open " + path.string());
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  out_ = std::move(out);
  size_ = ec ? 0 : size;
  // Must be set before the queue is drained, since append() may rotate and rotate() dereferences
  // file_.
  file_ = path;
  while (!pending_.empty()) {
    append(pending_.front());
    pending_.pop_front();
  }
}

void TraceLog::close() {
  std::lock_guard lock(mutex_);
  out_.close();
  file_.reset();
}

void TraceLog::write(std::string_view level, std::string_view layer, std::string_view target,
                     std::string_view message) {
  std::lock_guard lock(mutex_);
  if (level == "debug" && !verbose_) return;
  std::string scrubbed;
  // Scrubbing runs before escaping, so a secret is compared in the form it was registered. The
  // copy is declared outside this block because message views it until the line is formatted.
  if (!scrub_.empty()) {
    scrubbed = std::string(message);
    for (const auto& secret : scrub_) {
      for (auto at = scrubbed.find(secret); at != std::string::npos; at = scrubbed.find(secret, at)) {
        scrubbed.replace(at, secret.size(), "[redacted]");
      }
    }
    message = scrubbed;
  }
  auto line = formatLine(nowMicros(), level, layer, target, message);
  if (!file_) {
    // Before the data folder is known: keep the newest lines only.
    pending_.push_back(std::move(line));
    if (pending_.size() > 500) pending_.pop_front();
    return;
  }
  append(line);
}

void TraceLog::append(const std::string& line) {
  // The 1 counts the newline. With a limit of 100 and 90 bytes used, a 9-byte line still fits and
  // a 10-byte line rotates first. An empty file takes a line of any size, as rotating would gain
  // nothing.
  if (size_ + line.size() + 1 > options_.maxBytes && size_ > 0) rotate();
  out_ << line << '\n';
  out_.flush();
  size_ += line.size() + 1;
}

std::filesystem::path TraceLog::rotated(int n) const {
  auto path = *file_;
  path += "." + std::to_string(n);
  return path;
}

void TraceLog::rotate() {
  out_.close();
  std::error_code ec;
  std::filesystem::remove(rotated(options_.keepFiles), ec);
  // Counts down so that no file is renamed over one still to be moved: with three kept files, .3
  // is removed, .2 becomes .3, then .1 becomes .2. Errors go to ec and are ignored, as a young log
  // lacks some of these files.
  for (int n = options_.keepFiles - 1; n >= 1; --n) std::filesystem::rename(rotated(n), rotated(n + 1), ec);
  if (options_.keepFiles > 0) {
    std::filesystem::rename(*file_, rotated(1), ec);
  } else {
    std::filesystem::remove(*file_, ec);
  }
  out_.open(*file_, std::ios::binary | std::ios::trunc);
  size_ = 0;
}

std::vector<std::string> TraceLog::recent(uint32_t count) {
  std::lock_guard lock(mutex_);
  if (!file_) {
    const size_t n = std::min<size_t>(count, pending_.size());
    return {pending_.end() - static_cast<std::ptrdiff_t>(n), pending_.end()};
  }
  auto lines = tailLines(*file_, count);
  for (int n = 1; n <= options_.keepFiles && lines.size() < count; ++n) {
    // Asks only for what is lacking and puts it in front: with 4 of 10 lines found, .1 is asked
    // for 6.
    auto older = tailLines(rotated(n), count - static_cast<uint32_t>(lines.size()));
    if (older.empty()) break;
    lines.insert(lines.begin(), older.begin(), older.end());
  }
  return lines;
}

void TraceLog::clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  // With no file open, emptying the queue is the whole job.
  if (!file_) return;
  out_.close();
  std::error_code ec;
  for (int n = 1; n <= options_.keepFiles; ++n) std::filesystem::remove(rotated(n), ec);
  out_.open(*file_, std::ios::binary | std::ios::trunc);
  size_ = 0;
}

void TraceLog::addScrub(const std::string& secret) {
  if (secret.size() < 8) return;  // too short to tell apart from ordinary text
  std::lock_guard lock(mutex_);
  if (std::find(scrub_.begin(), scrub_.end(), secret) == scrub_.end()) scrub_.push_back(secret);
}

void TraceLog::setVerbose(bool verbose) {
  std::lock_guard lock(mutex_);
  verbose_ = verbose;
}

bool TraceLog::verbose() const {
  std::lock_guard lock(mutex_);
  return verbose_;
}

// Returns a copy taken under the lock; empty before open() and after close().
std::optional<std::filesystem::path> TraceLog::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

}  // namespace tavro::core
