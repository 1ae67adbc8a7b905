/*
 * Locates libmpv on the system and loads it for the whole process. The NativeLibrary and Reelkit
 * functions share one loader, which tries the explicit path and then the usual names under its
 * mutex and keeps the first handle that opens together with the name that gave it. Start-up can
 * load at once through ensureInitialized, or call ensureAvailable, which may settle for seeing the
 * file on disk. NativeLibrary::path works only after a load has succeeded.
 */
#include "reelkit/native_library.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

namespace tavro {
namespace {

// The environment is read once, when the loader is first needed; changing LIBMPV_LIBRARY_PATH
// afterwards has no effect.
LibraryLoader &processLoader() {
  static LibraryLoader loader(qEnvironmentVariableIsSet("LIBMPV_LIBRARY_PATH")
                                  ? std::optional<QString>(qEnvironmentVariable("LIBMPV_LIBRARY_PATH"))
                                  : std::nullopt,
                              NativeLibrary::candidateNames());
  return loader;
}

std::atomic<bool> &initializedFlag() {
  static std::atomic<bool> flag = false;
  return flag;
}

void *openLibrary(const QString &name) {
  // A variable that is set but empty arrives here as an empty name. glibc would answer it with the
  // program itself, which would then pass for the engine.
  if (name.isEmpty()) {
    return nullptr;
  }
  return ::dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
}

bool isLibraryFile(const QString &path) {
  const QFileInfo info(path);
  if (!info.isFile()) {
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return false;
  }
  // A file shorter than four bytes compares unequal, and so does a text linker script that carries
  // a library's name.
  return file.read(4) == QByteArrayLiteral("\x7f" "ELF");
}

// The folders the dynamic loader searches for a bare name (environment, run path,
// system folders); its cache is not among them.
QStringList searchFolders() {
  QStringList folders;
#ifndef _WIN32
  void *self = ::dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) {
    return folders;
  }
  // dlinfo works in two calls: the first gives the size and count, and the second expects them at
  // the head of the full buffer, hence the copy.
  Dl_serinfo size{};
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<unsigned char> buffer(size.dls_size);
    auto *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        folders << QFile::decodeName(info->dls_serpath[i].dls_name);
      }
    }
  }
  ::dlclose(self);
#endif
  return folders;
}

}  // namespace

LibraryLoader::LibraryLoader(std::optional<QString> explicitPath, QStringList candidates)
    : explicitPath_(std::move(explicitPath)), candidates_(std::move(candidates)) {}

bool LibraryLoader::loaded() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

std::optional<QString> LibraryLoader::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void *LibraryLoader::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

void LibraryLoader::ensureLoaded() {
  std::lock_guard lock(mutex_);
  if (handle_) {
    return;
  }
  // An explicit path that does not load falls back to the usual names quietly.
  if (explicitPath_) {
    if (void *h = openLibrary(*explicitPath_)) {
      handle_ = h;
      path_ = *explicitPath_;
      return;
    }
  }
  // The first name that opens wins, so libmpv.so.2 is preferred to libmpv.so.1. path_ then holds
  // that bare name, not a folder.
  for (const QString &name : candidates_) {
    if (void *h = openLibrary(name)) {
      handle_ = h;
      path_ = name;
      return;
    }
  }
  const QString first = candidates_.isEmpty() ? QStringLiteral("libmpv") : candidates_.front();
  throw ReelkitError(QStringLiteral("Cannot find %1 in your system library path. One way to deal with this is to "
                                    "install libmpv, or to set LIBMPV_LIBRARY_PATH to the library file.")
                         .arg(first));
}

// The mutex guards only the handle check. The paths do not change after construction, so the disk
// search runs without holding up a load on another thread.
bool LibraryLoader::found() const {
  {
    std::lock_guard lock(mutex_);
    if (handle_) {
      return true;
    }
  }
  if (explicitPath_ && isLibraryFile(*explicitPath_)) {
    return true;
  }
  const QStringList folders = searchFolders();
  for (const QString &name : candidates_) {
    if (name.contains(QLatin1Char('/'))) {
      if (isLibraryFile(name)) return true;
      continue;
    }
    for (const QString &folder : folders) {
      if (isLibraryFile(folder + QLatin1Char('/') + name)) {
        return true;
      }
    }
  }
  return false;
}

QStringList NativeLibrary::candidateNames() {
#ifdef _WIN32
  return {QStringLiteral("libmpv-2.dll"), QStringLiteral("mpv-2.dll"), QStringLiteral("mpv-1.dll")};
#else
  return {QStringLiteral("libmpv.so.2"), QStringLiteral("libmpv.so.1")};
#endif
}

void NativeLibrary::ensureInitialized() { processLoader().ensureLoaded(); }

QString NativeLibrary::path() {
  const auto p = processLoader().path();
  if (!p) {
    throw ReelkitError(
        QStringLiteral("Reelkit.ensureInitialized must be called before using any API from package:reelkit."));
  }
  return *p;
}

void *NativeLibrary::handle() { return processLoader().handle(); }

void Reelkit::ensureInitialized() {
  if (initializedFlag()) {
    return;
  }
  try {
    NativeLibrary::ensureInitialized();
    // Set only after a successful load, so a call that failed is tried afresh by the next one.
    initializedFlag() = true;
  } catch (...) {
    const QByteArray rule(80, '-');
    std::fprintf(stderr,
                 "\n%s\nreelkit: ERROR: Reelkit.ensureInitialized\nThis indicates that one or more required "
                 "dependencies could not be located.\n\nInstall libmpv (on Debian: the package libmpv2) or set "
                 "LIBMPV_LIBRARY_PATH to the library file.\n%s\n",
                 rule.constData(), rule.constData());
    std::fflush(stderr);
    throw;
  }
}

void Reelkit::ensureAvailable() {
  // When only the file was found, nothing is loaded yet: initialized() stays false and
  // NativeLibrary::path() still throws.
  if (initializedFlag() || processLoader().found()) {
    return;
  }
  ensureInitialized();
}

bool Reelkit::initialized() { return initializedFlag(); }

}  // namespace tavro
