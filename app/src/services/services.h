#pragma once
// The one place that holds the app-wide services: each is created at its first
// read, bound to the core, and lives until the process ends.
namespace tavro {

class SettingsService;
class BoardService;
class SearchService;
class AddonsService;
class LibraryService;
class DownloadsService;
class RemoteHostService;
class SyncService;
class UpdateService;

class Services {
 public:
  static SettingsService &settings();
  static BoardService &board();
  static SearchService &search();
  static AddonsService &addons();
  static LibraryService &library();
  static DownloadsService &downloads();
  static RemoteHostService &remoteHost();
  static SyncService &sync();
  static UpdateService &updates();
};

}  // namespace tavro
