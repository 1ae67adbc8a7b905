#pragma once

#include "testing/prerequisite.h"
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "addon_service.h"
#include "addon_store.h"
#include "http_client.h"
#include "sdk_peer.h"

namespace tavro::addons::testing {

// A core's add-on side over a real SQLite file in a temp folder.
struct AddonTestEnv {
  std::filesystem::path dir;
  sqlite3* db = nullptr;
  std::unique_ptr<AddonStore> store;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<AddonService> service;
  std::map<std::string, std::string> settings;

  explicit AddonTestEnv(AddonServiceConfig config = quickConfig()) {
    dir = std::filesystem::temp_directory_path() /
          ("tavro-addons-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    sqlite3_open((dir / "tavro.db").string().c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    store = std::make_unique<AddonStore>(db);
    store->migrate();
    http = std::make_unique<HttpClient>();
    config.readSetting = [this](const std::string& key) -> std::optional<std::string> {
      auto it = settings.find(key);
      return it == settings.end() ? std::nullopt : std::optional(it->second);
    };
    service = std::make_unique<AddonService>(*store, *http, std::move(config));
  }

  ~AddonTestEnv() {
    service.reset();
    http.reset();
    store.reset();
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static AddonServiceConfig quickConfig() {
    AddonServiceConfig config;  // no default add-ons in tests
    config.manifestTimeout = std::chrono::milliseconds(3000);
    config.resourceTimeout = std::chrono::milliseconds(1500);
    config.streamTimeout = std::chrono::milliseconds(1500);
    config.probeTimeout = std::chrono::milliseconds(1000);
    config.bodyMaxBytes = 256 * 1024;
    return config;
  }

  static int& counter() {
    static int n = 0;
    return n;
  }
};

// Collects streamed events (the emit side of a streamed operation).
struct EventLog {
  std::mutex mutex;
  std::vector<nlohmann::json> events;

  AddonService::Emit emitter() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      events.push_back(nlohmann::json::parse(text));
    };
  }
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(e.value("kind", ""));
    }
    return out;
  }
  std::vector<nlohmann::json> ofKind(const std::string& kind) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : events) {
      if (e.value("kind", "") == kind) {
        out.push_back(e);
      }
    }
    return out;
  }
};

#define TAVRO_REQUIRE_PEER()                                              \
  do {                                                                    \
    const std::string why = ::tavro::addons::testing::SdkPeer::prepare(); \
    TAVRO_REQUIRE(why.empty(), "SDK add-on peer unavailable: " << why);   \
  } while (false)

}  // namespace tavro::addons::testing
