/*
 * Chooses which file of a torrent to play and names its content type, judging by the file
 * extension alone. Both tasks share one table, so an entry added there also affects which files
 * pickFile regards as video.
 */
#include "torrent/media_files.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavro::torrent {
namespace {

std::string extensionOf(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Searched after the folders are cut off, so the dot in "show.v2/readme" does not count.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Extensions must be lower case, as extensionOf returns them. Keep the array size equal to the
// number of entries: unfilled ones would be empty and match a name without an extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
    {"mp4", "video/mp4"},          {"m4v", "video/x-m4v"},       {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},        {"avi", "video/x-msvideo"},   {"mov", "video/quicktime"},
    {"ts", "video/mp2t"},          {"m2ts", "video/mp2t"},       {"mts", "video/mp2t"},
    {"wmv", "video/x-ms-wmv"},     {"flv", "video/x-flv"},       {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},        {"ogv", "video/ogg"},         {"3gp", "video/3gpp"},
    {"mp3", "audio/mpeg"},         {"m4a", "audio/mp4"},         {"flac", "audio/flac"},
    {"ogg", "audio/ogg"},          {"opus", "audio/ogg"},        {"srt", "application/x-subrip"},
    {"vtt", "text/vtt"},           {"ass", "text/x-ssa"},        {"ssa", "text/x-ssa"},
}};

}  // namespace

bool hasVideoExtension(std::string_view name) {
  const auto ext = extensionOf(name);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type.substr(0, 6) == "video/";
  }
  return false;
}

// The largest video wins even over a bigger file of another kind; without a video the largest
// servable file is taken. Among equal sizes the earlier one stays, and no servable file gives
// none. The result is the file's own index field, not its position in the vector.
std::optional<int> pickFile(const std::vector<TorrentFileInfo>& files) {
  const TorrentFileInfo* bestVideo = nullptr;
  const TorrentFileInfo* best = nullptr;
  for (const auto& f : files) {
    if (!f.servable) continue;
    if (!best || f.size > best->size) best = &f;
    if (hasVideoExtension(f.path) && (!bestVideo || f.size > bestVideo->size)) bestVideo = &f;
  }
  if (bestVideo) return bestVideo->index;
  if (best) return best->index;
  return std::nullopt;
}

std::string contentTypeFor(std::string_view name) {
  const auto ext = extensionOf(name);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace tavro::torrent
