/*
 * Provides the remote side of the torrent tests on the loopback address. Seed files are written to
 * a temporary folder, hashed into a torrent and served by a libtorrent session of their own. Its
 * port can be handed to the tracker, which announces it to clients, or the seeder can be told to
 * connect out itself. Clips made with ffmpeg supply real video bytes to seed, and a made-up info
 * hash stands for a torrent that nobody has.
 */
#include "torrent_peer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace tavro::testing {
namespace {

std::filesystem::path tempFolder(const std::string& prefix) {
  // The counter keeps names apart within the process even if the random part repeats.
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             (prefix + std::to_string(rd()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // Seed paths may contain subfolders, and opening a file does not create them.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string makeClip(int seconds, const std::string& size) {
  static std::mutex mutex;
  static std::map<std::string, std::string> clips;
  // Clips are cached per length and size, so 5 seconds at "320x240" is stored under "5/320x240".
  // The lock is held while ffmpeg runs, so a second caller waits and finds the finished clip. A
  // failed run throws and caches nothing.
  const std::string key = std::to_string(seconds) + "/" + size;
  std::lock_guard lock(mutex);
  if (auto it = clips.find(key); it != clips.end()) return it->second;
  const auto dir = tempFolder("tavro-clip-");
  const auto file = dir / "clip.mp4";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
                              ":rate=25 -t " + std::to_string(seconds) + " -c:v mpeg4 -q:v 4 -pix_fmt yuv420p '" +
                              file.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  auto bytes = readFile(file);
  std::filesystem::remove_all(dir);
  clips.emplace(key, bytes);
  return bytes;
}

// The list must not be empty, and the files must share their first folder. For "pack/a.mp4" the
// root is "pack", and only what lies under it goes into the torrent.
TorrentSeeder::TorrentSeeder(const std::vector<SeedFile>& files, int pieceSize) : folder_(tempFolder("tavro-seed-")) {
  for (const auto& f : files) writeFile(folder_ / f.path, f.bytes);
  // All files under one root folder, as a pack is.
  const auto root = std::filesystem::path(files.front().path).begin()->string();
  lt::file_storage storage;
  lt::add_files(storage, (folder_ / root).string());
  lt::create_torrent creator(storage, pieceSize, lt::create_torrent::v1_only);
  // Paths in the storage begin with the root's name, so hashing starts from the folder above it.
  // The save path below is that folder for the same reason.
  lt::set_piece_hashes(creator, folder_.string());
  const auto buffer = creator.generate_buf();
  auto info = std::make_shared<lt::torrent_info>(lt::span<char const>(buffer.data(), static_cast<long>(buffer.size())),
                                                 lt::from_span);
  std::ostringstream hex;
  hex << info->info_hashes().v1;
  infoHash_ = hex.str();

  lt::settings_pack pack;
  // Port 0 lets the system pick a free one, so seeders can run side by side; port() tells which it
  // was.
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  // On loopback all peers share one address, and by default libtorrent would refuse a second
  // connection from it.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  pack.set_int(lt::settings_pack::alert_mask, 0);
  session_ = std::make_unique<lt::session>(lt::session_params(pack));

  lt::add_torrent_params params;
  params.ti = info;
  params.save_path = folder_.string();
  // Seed mode takes the files as complete without checking them first, which holds because the
  // hashes were just made from them.
  params.flags |= lt::torrent_flags::seed_mode;
  // Both flags are on by default; left on, libtorrent's queue would decide when the torrent runs.
  params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
  handle_ = session_->add_torrent(std::move(params));
  // Wait until it listens and seeds (a minute: a hang guard, not a pace).
  for (int i = 0; i < 6000 && (session_->listen_port() == 0 || !handle_.status({}).is_seeding); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TorrentSeeder::~TorrentSeeder() {
  // The session is closed before its files are deleted. The error code keeps a failed removal from
  // throwing out of the destructor.
  session_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

uint16_t TorrentSeeder::port() const { return session_->listen_port(); }

void TorrentSeeder::limitUpload(int bytesPerSecond) { handle_.set_upload_limit(bytesPerSecond); }

void TorrentSeeder::pause() { handle_.pause(); }

void TorrentSeeder::resume() { handle_.resume(); }

void TorrentSeeder::connectTo(uint16_t port) {
  handle_.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), port));
}

LoopbackTracker::LoopbackTracker() { setPeers({}); }

void LoopbackTracker::setPeers(const std::vector<uint16_t>& ports) {
  std::string compact;
  for (uint16_t port : ports) {
    // The explicit length is needed: the address contains zero bytes, and without it the string
    // would end after the first byte.
    compact += std::string("\x7f\x00\x00\x01", 4);
    // The port goes high byte first: 6881 is 0x1AE1 and becomes 1A, E1.
    compact += static_cast<char>(port >> 8);
    compact += static_cast<char>(port & 0xff);
  }
  // Each peer takes 6 bytes, so two ports give the length prefix "12:" and an empty list gives
  // "0:".
  const std::string body = "d8:intervali1800e5:peers" + std::to_string(compact.size()) + ":" + compact + "e";
  server_.route("GET", "/announce", HttpReply::of(200, body).withHeader("Content-Type", "text/plain"));
}

size_t LoopbackTracker::announces() const {
  size_t n = 0;
  for (const auto& r : server_.requests()) n += r.path() == "/announce";
  return n;
}

std::string unknownInfoHash() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  char text[41];
  // Five groups of 8 hex digits make 40 characters, plus the closing zero. The counter in the
  // fourth group keeps hashes from one process distinct until it wraps.
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", rd(), rd(), rd(), static_cast<unsigned>(counter++), rd());
  return text;
}

}  // namespace tavro::testing
