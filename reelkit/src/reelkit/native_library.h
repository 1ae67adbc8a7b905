#pragma once
// Finds and loads libmpv once per process and remembers the path it came from, so
// every later user binds to that same library.
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace tavro {

class ReelkitError : public std::runtime_error {
 public:
  explicit ReelkitError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// One search for the engine library: the explicit path first, then the bare names
// through the system's library search.
class LibraryLoader {
 public:
  LibraryLoader(std::optional<QString> explicitPath, QStringList candidates);

  // Loads on the first success; later calls after a success do nothing. Safe from
  // any thread (start-up loads it off the interface thread: it takes a while).
  void ensureLoaded();
  // Whether a library file that would be tried exists (an ELF file by the explicit
  // path, or by a bare name in the loader's search folders), without loading it.
  // False says nothing for sure: the system's cache may still know the name.
  bool found() const;
  bool loaded() const;
  std::optional<QString> path() const;
  void *handle() const;

 private:
  mutable std::mutex mutex_;
  std::optional<QString> explicitPath_;
  QStringList candidates_;
  std::optional<QString> path_;
  void *handle_ = nullptr;
};

class NativeLibrary {
 public:
  static QStringList candidateNames();
  static void ensureInitialized();
  // Throws when loading has not succeeded yet.
  static QString path();
  static void *handle();
};

class Reelkit {
 public:
  // Loads libmpv; on failure prints a notice to standard error and rethrows.
  static void ensureInitialized();
  // Cheap start-up check: returns when the library file is there, so the load
  // itself can wait until the interface is up; otherwise loads it now, failing
  // as ensureInitialized does.
  static void ensureAvailable();
  static bool initialized();
};

}  // namespace tavro
