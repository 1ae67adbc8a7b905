// Downloads of streams into the profile's downloads folder. All on the pool lane:
// pausing or removing a running download waits for its transfer to stop.
#include "core/schema.h"
#include "ops/library_op_support.h"

namespace tavro::library {
namespace {

using core::Call;
using core::Json;
using core::Lane;
using core::Op;
using core::OpRegistry;

const core::SchemaComponent downloadsSchema{"downloads", schemaSteps(DownloadManager::schemaSql())};

Json downloadsList(Call& call) {
  // Newest first.
  return guarded([&] { return services(call).downloads().list(); });
}

void downloadsPause(Call& call, int64_t id) {
  guarded([&] { services(call).downloads().pause(id); });
}

void downloadsRemove(Call& call, int64_t id, bool deleteFile) {
  // Unknown ids are not an error: the download is gone either way.
  guarded([&] { services(call).downloads().remove(id, deleteFile); });
}

void downloadsResume(Call& call, int64_t id) {
  guarded([&] { services(call).downloads().resume(id); });
}

int64_t downloadsStart(Call& call, std::string videoId, std::string metaId, std::string mediaType,
                       std::optional<std::string> name, std::optional<std::string> poster,
                       std::optional<int64_t> season, std::optional<int64_t> episode, std::string url,
                       std::optional<Json> headers) {
  return guarded([&] {
    DownloadRequest r{std::move(videoId), std::move(metaId), std::move(mediaType), std::move(name),
                      std::move(poster), season, episode, std::move(url), std::nullopt};
    if (headers) r.headersJson = headers->dump();
    return services(call).downloads().start(r);
  });
}

void registerDownloadsOps(OpRegistry& r) {
  r.on<Op::downloadsList>(downloadsList, Lane::Pool);
  r.on<Op::downloadsPause>(downloadsPause, Lane::Pool);
  r.on<Op::downloadsRemove>(downloadsRemove, Lane::Pool);
  r.on<Op::downloadsResume>(downloadsResume, Lane::Pool);
  r.on<Op::downloadsStart>(downloadsStart, Lane::Pool);
}

const core::OpGroup kDownloadsGroup{"downloads", registerDownloadsOps};

}  // namespace
}  // namespace tavro::library
