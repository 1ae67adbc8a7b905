#pragma once

// Fake add-ons on the loopback fixture server, for the failure cases the SDK
// add-on cannot show (slow, errors, malformed or huge answers, hangs).

#include <string>

#include "testing/http_fixture.h"

namespace tavro::addons::testing {

// A manifest with one searchable movie catalogue "list" and streams and metadata for "tt" ids.
inline std::string fakeManifest(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","version":"1.0.0","resources":["catalog","stream","meta"],"types":["movie"],"idPrefixes":["tt"],)"
         R"("catalogs":[{"type":"movie","id":"list","name":"List","extra":[{"name":"search"}]}]})";
}

// Serves the fake add-on "name" under "/name": its manifest, and `reply` for
// its "list" catalogue and for the streams of tt1.
inline void addFakeAddon(tavro::testing::HttpFixtureServer& server, const std::string& name,
                         const tavro::testing::HttpReply& reply) {
  using tavro::testing::HttpReply;
  server.route("GET", "/" + name + "/manifest.json", HttpReply::json(fakeManifest("org." + name, name)));
  server.route("GET", "/" + name + "/catalog/movie/list.json", reply);
  server.route("GET", "/" + name + "/stream/movie/tt1.json", reply);
}

}  // namespace tavro::addons::testing
