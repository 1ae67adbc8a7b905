#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "addon_json.h"
#include "addon_store.h"
#include "cancel_token.h"
#include "http_client.h"

namespace tavro::addons {

struct AddonServiceConfig {
  // Installed once, on the first start (Cinemeta, OpenSubtitles unless overridden).
  std::vector<std::string> defaultAddons;
  std::chrono::milliseconds manifestTimeout{10000};
  std::chrono::milliseconds resourceTimeout{10000};
  std::chrono::milliseconds streamTimeout{15000};
  std::chrono::milliseconds probeTimeout{5000};
  std::size_t manifestMaxBytes = 512u << 10;
  std::size_t bodyMaxBytes = 8u << 20;
  // Notes for the core's log (level, message); messages name add-ons, never their addresses.
  std::function<void(const char* level, const std::string& message)> log;
  // Reads a client setting (the board's hidden catalogues); absent when unset.
  std::function<std::optional<std::string>(const std::string&)> readSetting;

  // Defaults, with TAVRO_CINEMETA_URL and TAVRO_OPENSUBTITLES_URL overriding the
  // default add-ons (an empty value leaves that add-on out).
  static AddonServiceConfig fromEnvironment();
};

// The core's add-on protocol work: the registry, catalogues, metadata, streams,
// subtitles and directories. Plain operations return JSON text or throw
// AddonError; streamed ones call emit once per event on the calling thread and
// return when done or cancelled.
class AddonService {
 public:
  using Emit = std::function<void(const std::string&)>;

  AddonService(AddonStore& store, HttpClient& http, AddonServiceConfig config);

  std::string install(const std::string& address);
  void remove(const std::string& transportUrl);
  void setEnabled(const std::string& transportUrl, bool enabled);
  std::string list();
  void reorder(const std::vector<std::string>& transportUrls);
  // Installs the default add-ons not yet installed once; failures are retried next time.
  void seedDefaults();

  std::string catalogPage(const std::string& transportUrl, const std::string& type, const std::string& catalogId,
                          const std::optional<std::string>& genre, std::uint32_t skip);
  std::string getMeta(const std::string& type, const std::string& id, bool full);
  std::string getSubtitles(const std::string& type, const std::string& videoId,
                           const std::optional<std::string>& mediaUrl, const std::optional<std::string>& filename,
                           const std::optional<std::string>& headersJson);
  std::string directoryIndex(const std::string& address);
  std::string directoryList(const std::string& address, const std::string& type, const std::string& catalogId);
  std::optional<std::string> episodeArtwork(const std::string& type, const std::string& metaId,
                                            const std::string& videoId);
  std::optional<std::string> cachedEpisodeArtwork(const std::string& type, const std::string& metaId,
                                                  const std::string& videoId);
  std::string homeBoardCached();
  bool probeStream(const std::string& url, const std::optional<std::string>& headersJson);
  std::string trailerStream(const std::string& url);

  void homeBoardRefresh(const CancelTokenPtr& token, const Emit& emit);
  void search(const std::string& query, const CancelTokenPtr& token, const Emit& emit);
  void resolveStreams(const std::string& type, const std::string& videoId, const CancelTokenPtr& token,
                      const Emit& emit);

 private:
  struct Loaded;
  std::vector<Loaded> loadAddons(bool enabledOnly);
  void note(const char* level, const std::string& message) const;
  std::optional<std::pair<std::string, std::uint64_t>> videoHash(const std::string& url,
                                                                 const std::optional<std::string>& headersJson);
  Json fetchJson(const std::string& url, std::chrono::milliseconds timeout, std::size_t maxBytes,
                 const std::string& healthOf, const std::string& what);

  AddonStore& store_;
  HttpClient& http_;
  AddonServiceConfig config_;
  std::mutex seedMutex_;
  bool seedTried_ = false;
};

}  // namespace tavro::addons
