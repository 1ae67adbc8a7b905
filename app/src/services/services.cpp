/*
 * Hands out the app-wide services from function-local statics, so each is built by the first call
 * to its accessor, and C++ lets only one thread do it. Building binds a service to its core()
 * operations; loading or starting it is left to the callers.
 */
#include "services/services.h"

#include "services/addons_service.h"
#include "services/board_service.h"
#include "services/downloads_service.h"
#include "services/library_service.h"
#include "services/remote_host_service.h"
#include "services/sync_service.h"
#include "services/update_service.h"
#include "services/search_service.h"
#include "services/settings_service.h"

namespace tavro {

// Never destroyed: screens may still observe them while the process ends.
SettingsService &Services::settings() {
  static SettingsService *service = new SettingsService(SettingsOps::core());
  return *service;
}

BoardService &Services::board() {
  static BoardService *service = new BoardService(BoardOps::core());
  return *service;
}

SearchService &Services::search() {
  static SearchService *service = new SearchService(SearchOps::core());
  return *service;
}

AddonsService &Services::addons() {
  static AddonsService *service = new AddonsService(AddonsOps::core());
  return *service;
}

LibraryService &Services::library() {
  static LibraryService *service = new LibraryService(LibraryOps::core());
  return *service;
}

DownloadsService &Services::downloads() {
  static DownloadsService *service = new DownloadsService(DownloadsOps::core());
  return *service;
}

RemoteHostService &Services::remoteHost() {
  static RemoteHostService *service = new RemoteHostService(RemoteHostOps::core());
  return *service;
}

SyncService &Services::sync() {
  // The operations bound here look up the settings, library, add-on and board services only when
  // they run, so creating this service creates none of those and no creation order has to be kept.
  static SyncService *service = new SyncService(SyncOps::core());
  return *service;
}

UpdateService &Services::updates() {
  static UpdateService *service = new UpdateService(UpdateOps::core());
  return *service;
}

}  // namespace tavro
