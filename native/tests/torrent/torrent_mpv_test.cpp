// libmpv plays a torrent stream through the core's local server: an mp4 whose
// index sits at its end needs the tail before the middle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <mpv/client.h>

#include "core_harness.h"
#include "support/torrent_peer.h"

namespace tavro::testing {
namespace {

using namespace std::chrono_literals;

struct MpvDeleter {
  void operator()(mpv_handle* h) const { mpv_terminate_destroy(h); }
};

TEST(TorrentStreamPlayback, MpvPlaysAnMp4WithItsIndexAtTheEndToItsEnd) {
  setenv("TAVRO_TORRENT_LOOPBACK", "1", 1);
  const auto clip = makeClip(6, "640x360");
  TorrentSeeder seeder({{"Clip/clip.mp4", clip}});
  // Slow enough that the whole file takes a few seconds.
  seeder.limitUpload(static_cast<int>(clip.size() / 4));
  LoopbackTracker tracker;
  tracker.setPeers({seeder.port()});

  CoreHarness core;
  core.initCore();
  auto reply = core.call<Op::torrentStreamStart>(
      Json{{"infoHash", seeder.infoHash()}, {"trackers", {tracker.announceUrl()}}, {"name", "Clip"}});
  reply.expectOk();
  const auto started = reply.json();
  const auto id = started["id"].get<uint64_t>();

  std::unique_ptr<mpv_handle, MpvDeleter> mpv(mpv_create());
  ASSERT_TRUE(mpv);
  for (const auto& [name, value] : {std::pair{"config", "no"}, {"ytdl", "no"}, {"load-scripts", "no"}, {"vo", "null"},
                                    {"ao", "null"}, {"hwdec", "no"}, {"terminal", "no"}}) {
    ASSERT_GE(mpv_set_option_string(mpv.get(), name, value), 0) << name;
  }
  ASSERT_GE(mpv_initialize(mpv.get()), 0);
  const std::string url = started["url"];
  const char* command[] = {"loadfile", url.c_str(), nullptr};
  ASSERT_GE(mpv_command(mpv.get(), command), 0);

  bool loaded = false;
  std::optional<int> endReason;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!endReason && std::chrono::steady_clock::now() < until) {
    const auto* event = mpv_wait_event(mpv.get(), 0.5);
    if (event->event_id == MPV_EVENT_FILE_LOADED) {
      loaded = true;
      // Playback starts from the head and the index at the tail, long before the middle is in.
      const auto status = core.call<Op::torrentStreamStatus>(id).json();
      EXPECT_LT(status["progressBytes"].get<uint64_t>(), clip.size()) << status.dump();
    } else if (event->event_id == MPV_EVENT_END_FILE) {
      const auto* end = static_cast<const mpv_event_end_file*>(event->data);
      endReason = end->reason;
      EXPECT_EQ(end->error, 0) << mpv_error_string(end->error);
    }
  }
  EXPECT_TRUE(loaded);
  ASSERT_TRUE(endReason);
  EXPECT_EQ(*endReason, MPV_END_FILE_REASON_EOF);
  core.call<Op::torrentStreamStop>(id).expectOk();
}

}  // namespace
}  // namespace tavro::testing
