// Test peers for the core's torrent streams, all on 127.0.0.1: a second
// libtorrent session that seeds generated files, and a tracker on the HTTP
// fixture that hands out the seeder's address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Boost 1.74's Asio headers need std::exchange from <utility> first.
#include <utility>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "testing/http_fixture.h"

namespace tavro::testing {

// A media clip made by ffmpeg (mpeg4 in mp4, the index at the end), cached per process.
// `seconds` long at 320x240; bigger clips come from a higher frame size.
std::string makeClip(int seconds, const std::string& size = "320x240");

struct SeedFile {
  std::string path;  // inside the torrent, e.g. "Show/Show.S01E01.mp4"
  std::string bytes;
};

class TorrentSeeder {
 public:
  // Seeds `files` as one torrent (pieces of `pieceSize` bytes) from a temp folder.
  explicit TorrentSeeder(const std::vector<SeedFile>& files, int pieceSize = 16 * 1024);
  ~TorrentSeeder();

  const std::string& infoHash() const { return infoHash_; }
  uint16_t port() const;
  // Bytes per second the seeder sends at most (0: no limit).
  void limitUpload(int bytesPerSecond);
  // Stops serving (peers are disconnected) and starts again.
  void pause();
  void resume();
  // Opens a connection to a peer listening on 127.0.0.1:port.
  void connectTo(uint16_t port);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<lt::session> session_;
  lt::torrent_handle handle_;
  std::string infoHash_;
};

// Answers /announce with the compact address of each seeder given.
class LoopbackTracker {
 public:
  LoopbackTracker();
  void setPeers(const std::vector<uint16_t>& ports);
  std::string announceUrl() const { return server_.url("/announce"); }
  size_t announces() const;

 private:
  HttpFixtureServer server_;
};

// A unique hex info hash no peer has.
std::string unknownInfoHash();

// The content of a whole file.
std::string readFile(const std::filesystem::path& path);

}  // namespace tavro::testing
