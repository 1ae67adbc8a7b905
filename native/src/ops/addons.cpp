// The add-on protocol operations: install, list and order add-ons; catalogues,
// the home board, search, metadata, streams, subtitles, directories, trailers
// and stream probes. Network work runs on the pool lane; the registry's small
// edits keep the serial lane so they apply in call order.
#include <sqlite3.h>

#include "addon_error.h"
#include "addon_service.h"
#include "core/core_instance.h"
#include "core/schema.h"
#include "ops/addon_access.h"

namespace tavro::core {
namespace {

// The table SQL belongs to AddonStore, next to the queries that rely on it; this only lists it
// under the component name.
const SchemaComponent kAddonsSchema{"addons", {addons::AddonStore::schemaSql()}};

// The add-on client of one core instance: its transfers, its tables and the service over both.
class AddonRuntime {
 public:
  // Both lambdas and the configuration hold the core by reference, so the core must outlive this
  // object.
  explicit AddonRuntime(CoreInstance& core)
      : store_([&core](const std::function<void(sqlite3*)>& fn) {
          // The database handle is fetched anew for each store call and held in a local until fn
          // returns, so fn must not keep the raw sqlite3 pointer.
          auto db = core.db();
          fn(db->handle());
        }),
        service_(store_, http_, configFor(core)) {
    // Shutdown must not wait for slow add-ons: every transfer ends at once.
    core.onShutdown([this] { http_.cancelAll(); });
  }

  addons::AddonService& service() { return service_; }

 private:
  // Starts from the environment's configuration and adds the two callbacks that need the core:
  // logging under the "addons" tag and reading a setting.
  static addons::AddonServiceConfig configFor(CoreInstance& core) {
    auto config = addons::AddonServiceConfig::fromEnvironment();
    config.log = [&core](const char* level, const std::string& message) { core.log(level, "addons", message); };
    config.readSetting = [&core](const std::string& key) -> std::optional<std::string> {
      try {
        auto db = core.db();
        // The statement is declared after db and so destroyed before it, which matters because it
        // works on that connection.
        auto st = db->prepare("SELECT value FROM settings WHERE key = ?1");
        st.bind(1, key);
        // A setting without a row gives the same empty answer as a database error below, so the
        // service cannot tell the two apart.
        if (!st.step()) {
          return std::nullopt;
        }
        return st.text(0);
      } catch (const CoreError&) {
        return std::nullopt;  // no settings store: nothing hidden
      }
    };
    return config;
  }

  // Declaration order matters: the service is constructed with the store and the HTTP client, so
  // both must be built before it and destroyed after it.
  addons::HttpClient http_;
  addons::AddonStore store_;
  addons::AddonService service_;
};

// Handlers go through this accessor inside the guarded function, so that an AddonError raised
// while reaching the service is translated too.
addons::AddonService& service(Call& call) { return call.core().service<AddonRuntime>().service(); }

// Runs fn, turning the add-on client's errors into the core's.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    // Returning the call directly also works for functions without a result, so one template
    // serves edits and queries alike.
    return fn();
  } catch (const addons::AddonError& e) {
    // The status is optional on both sides: it is converted to int when the add-on error carries
    // one and otherwise stays empty, so the client can tell "no status" from a real one.
    // Exceptions of other types pass through unchanged.
    std::optional<int> status;
    if (e.status()) {
      status = static_cast<int>(*e.status());
    }
    throw CoreError(e.code(), e.msg(), status);
  }
}

// The service answers in JSON text while the operations return Json values, so results are parsed
// once here.
Json json(const std::string& text) { return Json::parse(text); }

// Keeps absent headers distinct from an empty object, which is passed on as the text "{}".
std::optional<std::string> headerText(const std::optional<Json>& headers) {
  if (!headers) {
    return std::nullopt;
  }
  return headers->dump();
}

// Ties a streamed operation to its reserved id: giving the id back stops the
// transfers and the items.
addons::CancelTokenPtr tokenFor(Call& call, const std::string& opId, StreamSink& sink) {
  // The core and the add-on client have separate cancel token types. The sink stops on the core's
  // token directly, while the client's token is linked to it by a function that queries it.
  CancelToken core = call.operation(opId);
  sink.stopOn(core);
  auto token = std::make_shared<addons::CancelToken>();
  // Captures the core token by value because the link outlives this call.
  token->linkTo([core] { return core.cancelled(); });
  return token;
}

// Typical shape of the handlers below: call the service, parse its text and let guarded translate
// errors. Parsing happens inside the guarded function too.
Json addonInstall(Call& call, std::string url) {
  return guarded([&] { return json(service(call).install(url)); });
}

void addonRemove(Call& call, std::string url) {
  guarded([&] { service(call).remove(url); });
}

void addonSetEnabled(Call& call, std::string url, bool enabled) {
  guarded([&] { service(call).setEnabled(url, enabled); });
}

Json addonsList(Call& call, bool) {
  return guarded([&] { return json(service(call).list()); });
}

void addonsReorder(Call& call, std::vector<std::string> urls) {
  guarded([&] { service(call).reorder(urls); });
}

// Artwork answers are plain optional text, not JSON, so they skip the parsing step; an empty
// optional is passed on as it is.
std::optional<std::string> cachedEpisodeArtwork(Call& call, std::string type, std::string metaId, std::string videoId) {
  return guarded([&] { return service(call).cachedEpisodeArtwork(type, metaId, videoId); });
}

std::optional<std::string> episodeArtwork(Call& call, std::string type, std::string metaId, std::string videoId) {
  return guarded([&] { return service(call).episodeArtwork(type, metaId, videoId); });
}

Json catalogPage(Call& call, std::string url, std::string type, std::string catalogId, std::optional<std::string> genre,
                 uint32_t skip) {
  return guarded([&] { return json(service(call).catalogPage(url, type, catalogId, genre, skip)); });
}

Json directoryIndex(Call& call, std::string url) {
  return guarded([&] { return json(service(call).directoryIndex(url)); });
}

Json directoryList(Call& call, std::string url, std::string type, std::string catalogId) {
  return guarded([&] { return json(service(call).directoryList(url, type, catalogId)); });
}

Json getMeta(Call& call, std::string type, std::string id, bool full) {
  return guarded([&] { return json(service(call).getMeta(type, id, full)); });
}

// The headers arrive as a Json value but the service takes text, so headerText converts them
// before the call.
Json getSubtitles(Call& call, std::string type, std::string videoId, std::optional<std::string> mediaUrl,
                  std::optional<std::string> filename, std::optional<Json> headers) {
  return guarded(
      [&] { return json(service(call).getSubtitles(type, videoId, mediaUrl, filename, headerText(headers))); });
}

Json homeBoardCached(Call& call) {
  return guarded([&] { return json(service(call).homeBoardCached()); });
}

bool probeStream(Call& call, std::string url, std::optional<Json> headers) {
  return service(call).probeStream(url, headerText(headers));
}

Json trailerStream(Call& call, std::string url) {
  return guarded([&] { return json(service(call).trailerStream(url)); });
}

// Items reach the client through the sink while the service call runs, and the operation itself
// returns nothing. The token is made before the work starts, so a cancellation is seen from the
// first transfer on.
void homeBoardRefresh(Call& call, std::string opId, StreamSink sink) {
  auto token = tokenFor(call, opId, sink);
  // The callback refers to this function's own sink parameter, so it is valid only until the
  // handler returns.
  guarded([&] { service(call).homeBoardRefresh(token, [&sink](const std::string& item) { sink.item(item); }); });
}

void search(Call& call, std::string query, std::string opId, StreamSink sink) {
  auto token = tokenFor(call, opId, sink);
  guarded([&] { service(call).search(query, token, [&sink](const std::string& item) { sink.item(item); }); });
}

void resolveStreams(Call& call, std::string type, std::string videoId, std::string opId, StreamSink sink) {
  auto token = tokenFor(call, opId, sink);
  // Errors raised while resolving leave as CoreError; items already sent to the sink are not taken
  // back.
  guarded([&] {
    service(call).resolveStreams(type, videoId, token, [&sink](const std::string& item) { sink.item(item); });
  });
}

// Binds each operation to its handler and lane. An operation that may wait on the network belongs
// on the pool, since on the serial lane it would hold up the calls queued behind it.
void registerAddonsOps(OpRegistry& r) {
  r.on<Op::addonInstall>(addonInstall, Lane::Pool);
  // Removing, enabling and reordering name no lane and take the default, so that two quick edits
  // apply in the order they were made.
  r.on<Op::addonRemove>(addonRemove);
  r.on<Op::addonSetEnabled>(addonSetEnabled);
  r.on<Op::addonsList>(addonsList, Lane::Pool);  // the first list may install the default add-ons
  r.on<Op::addonsReorder>(addonsReorder);
  // This lookup and homeBoardCached use the serial read lane, unlike their counterparts
  // episodeArtwork and homeBoardRefresh, which go to the pool.
  r.on<Op::cachedEpisodeArtwork>(cachedEpisodeArtwork, Lane::SerialRead);
  r.on<Op::catalogPage>(catalogPage, Lane::Pool);
  r.on<Op::directoryIndex>(directoryIndex, Lane::Pool);
  r.on<Op::directoryList>(directoryList, Lane::Pool);
  r.on<Op::episodeArtwork>(episodeArtwork, Lane::Pool);
  r.on<Op::getMeta>(getMeta, Lane::Pool);
  r.on<Op::getSubtitles>(getSubtitles, Lane::Pool);
  r.on<Op::homeBoardCached>(homeBoardCached, Lane::SerialRead);
  r.on<Op::homeBoardRefresh>(homeBoardRefresh, Lane::Pool);
  r.on<Op::probeStream>(probeStream, Lane::Pool);
  r.on<Op::resolveStreams>(resolveStreams, Lane::Pool);
  r.on<Op::search>(search, Lane::Pool);
  r.on<Op::trailerStream>(trailerStream, Lane::Pool);
}

const OpGroup kAddonsGroup{"addons", registerAddonsOps};

}  // namespace

// Uses the same lookup as the handlers, so an add-on installed by another group goes through the
// same service type and store as one installed by the client.
addons::AddonService& addonService(CoreInstance& core) { return core.service<AddonRuntime>().service(); }

}  // namespace tavro::core
