// Which file of a torrent to stream, and how to label it over HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::torrent {

struct TorrentFileInfo {
  int index = 0;
  std::string path;  // inside the torrent
  uint64_t size = 0;
  bool servable = true;  // false for pad files and links
};

bool hasVideoExtension(std::string_view name);
// The largest servable file with a video extension, else the largest servable file.
std::optional<int> pickFile(const std::vector<TorrentFileInfo>& files);
// Content-Type by extension; application/octet-stream when unknown.
std::string contentTypeFor(std::string_view name);

}  // namespace tavro::torrent
