// Torrent streams: start one (metadata from the swarm, one file picked),
// serve it on 127.0.0.1, report its figures, stop it.
#include "core/core_instance.h"
#include "torrent/torrent_service.h"

namespace tavro::core {
namespace {

using torrent::TorrentService;

Json torrentSessionInfo(Call& call) { return call.core().service<TorrentService>().sessionInfo(); }

bool torrentStreamCancel(Call& call, std::string infoHash) {
  return call.core().service<TorrentService>().cancel(infoHash);
}

Json torrentStreamObserve(Call& call, Json observation) {
  return call.core().service<TorrentService>().observe(observation);
}

Json torrentStreamStart(Call& call, Json request) { return call.core().service<TorrentService>().start(request); }

Json torrentStreamStatus(Call& call, uint64_t id) { return call.core().service<TorrentService>().status(id); }

void torrentStreamStop(Call& call, uint64_t id) { call.core().service<TorrentService>().stop(id); }

void registerTorrentOps(OpRegistry& r) {
  r.on<Op::torrentSessionInfo>(torrentSessionInfo);
  // Cancel must not queue behind the start it abandons.
  r.on<Op::torrentStreamCancel>(torrentStreamCancel, Lane::Pool);
  r.on<Op::torrentStreamObserve>(torrentStreamObserve);
  r.on<Op::torrentStreamStart>(torrentStreamStart, Lane::Pool);
  r.on<Op::torrentStreamStatus>(torrentStreamStatus);
  // A stop waits for libtorrent to let go of the files.
  r.on<Op::torrentStreamStop>(torrentStreamStop, Lane::Pool);
}

const OpGroup kTorrentGroup{"torrent", registerTorrentOps};

}  // namespace
}  // namespace tavro::core
