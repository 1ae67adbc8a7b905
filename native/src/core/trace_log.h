// The core's log file tavro.log in the data folder, in the client's line
// format: "<UTC ISO 8601 µs>Z LEVEL layer/target: message". Rotated by size;
// lines written before the folder is known wait in a small queue.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::core {

class TraceLog {
 public:
  struct Options {
    uint64_t maxBytes = 4 * 1024 * 1024;  // the current file rotates past this
    int keepFiles = 3;                    // tavro.log.1 … tavro.log.N
  };

  TraceLog() = default;
  explicit TraceLog(Options options) : options_(options) {}

  // Opens (appending) dir/tavro.log and writes the queued lines.
  void open(const std::filesystem::path& dir);
  void close();

  // level: debug, info, warn or error. Debug lines are kept only while verbose.
  void write(std::string_view level, std::string_view layer, std::string_view target, std::string_view message);
  // The last `count` lines, oldest first (reaching into rotated files if needed).
  std::vector<std::string> recent(uint32_t count);
  // Empties the log, rotated files included.
  void clear();
  void setVerbose(bool verbose);
  bool verbose() const;
  // Secrets that must never reach the file: every later line has them replaced.
  void addScrub(const std::string& secret);

  std::optional<std::filesystem::path> file() const;

  // "2026-12-14T21:05:09.120345Z" (microseconds dropped when zero).
  static std::string timestamp(int64_t microsSinceEpoch);
  static std::string formatLine(int64_t microsSinceEpoch, std::string_view level, std::string_view layer,
                                std::string_view target, std::string_view message);

 private:
  void append(const std::string& line);
  void rotate();
  std::filesystem::path rotated(int n) const;

  Options options_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
  std::ofstream out_;
  uint64_t size_ = 0;
  bool verbose_ = false;
  std::deque<std::string> pending_;
  std::vector<std::string> scrub_;
};

}  // namespace tavro::core
