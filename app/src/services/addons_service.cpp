/*
 * Passes add-on actions to the core and then reads the list back, so what is held in memory is the
 * core's own answer and not a local guess. Install, remove, enable and reorder go on to ask for a
 * board refresh once that read has succeeded. Directories work the other way round: the list in
 * memory is edited first and then written to the settings, with a generation counter guarding it
 * against older reads.
 */
#include "services/addons_service.h"

#include "async/guard.h"
#include "bridge/core_lib.h"
#include "model/core_native.h"
#include "services/board_service.h"
#include "services/services.h"
#include "services/settings_json.h"
#include "services/settings_keys.h"

#include <algorithm>

namespace tavro {
namespace {

const QString kDirectoriesKey = keys::addonDirectories;

}  // namespace

AddonsOps AddonsOps::core() {
  AddonsOps ops;
  ops.addonsList = [] { return TavroCore::addonsList(); };
  ops.addonInstall = [](const QString &url) { return TavroCore::addonInstall(url); };
  ops.addonRemove = [](const QString &url) { return bridge::addonRemove(url); };
  ops.addonSetEnabled = [](const QString &url, bool enabled) { return bridge::addonSetEnabled(url, enabled); };
  ops.addonsReorder = [](const QStringList &urls) { return bridge::addonsReorder(urls); };
  ops.directoryIndex = [](const QString &url) { return TavroCore::directoryIndex(url); };
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  // Both outcomes are dropped: the add-on action has succeeded by then, whatever becomes of the
  // board.
  ops.refreshBoard = [] { Services::board().refresh().then([] {}, [](std::exception_ptr) {}); };
  return ops;
}

AddonsService::AddonsService(AddonsOps ops, QObject *parent) : QObject(parent), ops_(std::move(ops)) {}

bool AddonsService::hasStreamSource() const {
  return std::any_of(addons_.begin(), addons_.end(), [](const AddonView &addon) {
    return addon.enabled && addon.resources.contains(QStringLiteral("stream"));
  });
}

Future<void> AddonsService::refresh() {
  const Guard alive = guardOf(this);
  QList<AddonView> list = co_await alive(ops_.addonsList());
  // Assigned only after the read succeeded, so a failure leaves the old list and loaded_ as they
  // were and emits nothing.
  addons_ = std::move(list);
  loaded_ = true;
  // Taken just before the read. If a directory is added or removed while it is pending, the
  // counters differ and the stored text is ignored.
  const quint64 generation = directoriesGeneration_;
  try {
    const auto stored = co_await alive(ops_.settingsGet(kDirectoriesKey));
    if (generation == directoriesGeneration_) {
      // No stored value means no directories, but a value that cannot be read as a list leaves the
      // one in memory alone.
      if (!stored) {
        directories_.clear();
      } else if (const auto texts = textArrayOf(stored)) {
        directories_ = *texts;
      }
    }
  } catch (...) {
    // The list in memory stays.
  }
  emit changed();
}

Future<AddonView> AddonsService::install(QString url) {
  const Guard alive = guardOf(this);
  installing_ = true;
  emit changed();
  AddonView view;
  try {
    view = co_await alive(ops_.addonInstall(url));
    // Part of the installation for the caller: if this read fails, install fails too and the board
    // is not asked to refresh. The installing flag is cleared on both ways out.
    co_await alive(refresh());
  } catch (...) {
    installing_ = false;
    emit changed();
    throw;
  }
  if (ops_.refreshBoard) ops_.refreshBoard();
  installing_ = false;
  emit changed();
  co_return view;
}

// The order matters: the list is read after the core has made the change, and a failed call skips
// both later steps. The callable is taken by value so that its captured arguments last as long as
// this coroutine.
Future<void> AddonsService::afterChange(std::function<Future<void>()> coreCall) {
  const Guard alive = guardOf(this);
  co_await alive(coreCall());
  co_await alive(refresh());
  if (ops_.refreshBoard) ops_.refreshBoard();
}

Future<void> AddonsService::remove(QString transportUrl) { return afterChange([this, transportUrl] { return ops_.addonRemove(transportUrl); }); }

Future<void> AddonsService::setEnabled(QString transportUrl, bool enabled) {
  return afterChange([this, transportUrl, enabled] { return ops_.addonSetEnabled(transportUrl, enabled); });
}

Future<void> AddonsService::reorder(QStringList transportUrls) {
  return afterChange([this, transportUrls] { return ops_.addonsReorder(transportUrls); });
}

Future<DirectoryIndex> AddonsService::addDirectory(QString url) {
  const Guard alive = guardOf(this);
  DirectoryIndex index = co_await alive(ops_.directoryIndex(url));
  // Compared by the address the directory reports, not the one passed in, so two addresses leading
  // to the same directory are kept once.
  if (!directories_.contains(index.transportUrl)) {
    directories_.append(index.transportUrl);
    // Raised before the write is awaited, so a refresh already reading cannot bring back the list
    // without this entry.
    ++directoriesGeneration_;
    co_await alive(storeDirectories());
  }
  co_return index;
}

Future<void> AddonsService::removeDirectory(QString url) {
  directories_.removeAll(url);
  ++directoriesGeneration_;
  return storeDirectories();
}

Future<void> AddonsService::storeDirectories() {
  const Guard alive = guardOf(this);
  co_await alive(ops_.settingsSet(kDirectoriesKey, textArrayJson(directories_)));
  // Reached only when the write succeeded; after a failure the edited list stays in memory without
  // a signal.
  emit changed();
}

}  // namespace tavro
