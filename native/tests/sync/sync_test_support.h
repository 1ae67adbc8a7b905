// Devices, the real relay and a loopback proxy for the sync tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "core_harness.h"
#include "relay_process.hpp"
#include "testing/http_fixture.h"

namespace tavro::testing {

using relay::testing::RelayProcess;
using relay::testing::TempDir;
using HttpFixtureReply = tavro::testing::HttpReply;

// The id is also used as the name. It is pasted in without escaping, so it must not contain quotes
// or backslashes.
inline std::string manifestJson(const std::string& id) {
  return R"({"id":")" + id + R"(","version":"1.0.0","name":")" + id +
         R"(","resources":["stream"],"types":["movie"],"catalogs":[]})";
}

class Relay {
 public:
  explicit Relay(std::map<std::string, std::string> env = {})
      : process_({dir_.file("relay.db"), std::move(env), {}}) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }
  std::string dbPath() const { return dir_.file("relay.db"); }
  uint16_t port() const { return process_.port(); }
  // Every stored key and payload.
  std::vector<std::string> stored() const {
    // The result is a flat list, key then payload for each row, with a null payload as an empty
    // string. If the database cannot be opened or read, the list is empty.
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT key, coalesce(payload, '') FROM changes", -1, &st, nullptr);
      // `st` stays null when the statement could not be prepared, for example before the table
      // exists.
      while (st && sqlite3_step(st) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      }
      sqlite3_finalize(st);
    }
    // SQLite wants the handle closed even after a failed open, and closing null does nothing.
    sqlite3_close(db);
    return out;
  }

 private:
  // The folder is declared before the process because the process is given a path inside it.
  // Members are destroyed in reverse, so the process goes before its database folder.
  TempDir dir_;
  RelayProcess process_;
};

// Forwards POST /v1/sync to the relay; `edit` may change or replace the reply.
class Proxy {
 public:
  using Edit = std::function<std::optional<HttpFixtureReply>(const Json& request, Json& reply, int status)>;
  explicit Proxy(const Relay& relay) : relayPort_(relay.port()) {
    server_.route("POST", "/v1/sync", [this](const RecordedRequest& req) {
      Edit edit;
      {
        // The edit is copied under the lock and called outside it, so setEdit can swap it during a
        // request; that request keeps the edit it started with for both calls.
        std::lock_guard lock(mutex_);
        edit = edit_;
        requests_.push_back(Json::parse(req.body));
      }
      if (edit) {
        Json none;
        // First call, with status 0 and an empty reply: returning a reply here means the relay
        // never sees the request.
        if (auto early = edit(requests_.back(), none, 0)) return *early;
      }
      const auto reply = relay::testing::httpRequest(relayPort_, "POST", "/v1/sync", req.body,
                                                     {{"content-type", "application/json"}});
      // Errors from the relay pass through unchanged, so an edit sees only status 0 or 200.
      if (reply.status != 200 || !edit) return HttpFixtureReply::json(reply.body, reply.status);
      Json page = Json::parse(reply.body);
      // Second call: the edit may change `page` in place and return nothing, or return a whole
      // reply of its own.
      if (auto replaced = edit(requests_.back(), page, reply.status)) return *replaced;
      return HttpFixtureReply::json(page.dump(), 200);
    });
  }
  std::string url() const { return server_.url(""); }
  void setEdit(Edit edit) {
    std::lock_guard lock(mutex_);
    edit_ = std::move(edit);
  }
  std::vector<Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  uint16_t relayPort_;
  HttpFixtureServer server_;
  std::mutex mutex_;
  Edit edit_;
  std::vector<Json> requests_;
};

class Device {
 public:
  // The core starts here, so environment variables it should see have to be set before the device
  // is created.
  Device() { h.initCore(); }

  // Success is required here; a test that expects pairing to fail calls the operation through `h`
  // instead.
  Json configure(const std::string& relay, const std::string& code, const std::string& mode = "merge") {
    return h.call<Op::syncConfigure>(relay, code, mode).expectOk().json();
  }
  Json syncNow() { return h.call<Op::syncNow>().expectOk().json(); }
  Json status() { return h.call<Op::syncStatus>().expectOk().json(); }

  void addTitle(const std::string& id, const std::string& name) {
    h.call<Op::libraryAdd>(id, std::string("movie"), std::optional<std::string>(name), std::nullopt).expectOk();
  }
  std::map<std::string, std::string> titles() {
    std::map<std::string, std::string> out;
    // Keyed by id, so tests can compare the whole library with one map. A title without a name
    // reads as an empty string.
    for (const auto& item : h.call<Op::libraryList>().json()) out[item.at("id")] = item.value("name", "");
    return out;
  }
  std::optional<std::string> setting(const std::string& key) { return h.call<Op::settingsGet>(key).optString(); }
  void set(const std::string& key, const std::string& value) { h.call<Op::settingsSet>(key, value).expectOk(); }
  std::vector<std::pair<std::string, bool>> addons() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& a : h.call<Op::addonsList>(false).json()) out.emplace_back(a.at("transportUrl"), a.value("enabled", true));
    return out;
  }
  // Gives the first column of the first row, or -1 when there is no row; a count(*) query
  // therefore never gives -1.
  int64_t sql(const std::string& query) {
    auto db = h.core().db();
    auto st = db->prepare(query);
    return st.step() ? st.int64(0) : -1;
  }
  void exec(const std::string& query) {
    auto db = h.core().db();
    db->exec(query);
  }
  std::string log() {
    std::ifstream in(h.dataDir() / "tavro.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  CoreHarness h;
};

}  // namespace tavro::testing
