/*
 * Turns a Stremio account's data into calls on the core and tallies the outcome. importAccount
 * first installs the account's add-ons one by one through importAddons, then downloads the library
 * once and sorts its items into titles, resume positions and watched ids, which reach the store in
 * a single call. Reading is tolerant: an item that readItem cannot make sense of is counted and
 * passed over, and an add-on that fails is listed with its error while the rest go on. Failures of
 * the API calls themselves, or of the store, go up to the caller.
 */
#include "stremio/stremio_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

#include "addon_error.h"
#include "core/core_error.h"
#include "install_link.h"
#include "library/library_store.h"

namespace tavro::stremio {

namespace {

using core::CoreError;
namespace errc = core::errc;

struct Item {
  std::string id;
  std::string type;
  std::optional<std::string> name;
  std::optional<std::string> poster;
  bool removed = false;
  bool temp = false;
  double timeOffsetMs = 0;
  double durationMs = 0;
  std::string videoId;
  double timesWatched = 0;
  double flaggedWatched = 0;
  std::optional<int64_t> lastWatchedMs;
};

std::optional<std::string> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A count in milliseconds or times: absent and null are 0; text, negatives and
// non-finite numbers make the item unreadable.
bool readCount(const Json& state, const char* key, double& out) {
  // Null or a missing key returns true without touching out, so the caller's default of 0 stays.
  auto it = state.find(key);
  if (it == state.end() || it->is_null()) return true;
  if (!it->is_number()) return false;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return false;
  out = v;
  return true;
}

// "2023-05-01T12:34:56.789Z" as milliseconds since 1970.
std::optional<int64_t> isoMillis(const std::string& text) {
  int y, mo, d, h, mi;
  double s;
  char zone = 0;
  // The seconds take in the fraction, and the zone letter is optional: six fields parsed means no
  // zone, seven means one was read. A date alone gives three and is refused, as is an offset such
  // as +02:00, whose first character lands in zone.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf%c", &y, &mo, &d, &h, &mi, &s, &zone) < 6) return std::nullopt;
  if (zone != 0 && zone != 'Z') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || !(s >= 0 && s < 61)) {
    return std::nullopt;
  }
  // timegm reads the fields as UTC whatever the local time zone. The seconds stay out of tm
  // because it holds whole ones only: 56.5 is added afterwards as 56500 ms.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = 0;
  const time_t secs = timegm(&tm);
  return static_cast<int64_t>(secs) * 1000 + static_cast<int64_t>(s * 1000);
}

// The four fields checked first are required; a wrong type there, a state that is not an object or
// a bad count loses the whole item. A missing state leaves the counts at 0, and an unreadable
// lastWatched loses just that time.
std::optional<Item> readItem(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Item item;
  auto id = j.find("_id");
  auto type = j.find("type");
  auto removed = j.find("removed");
  auto temp = j.find("temp");
  if (id == j.end() || !id->is_string() || type == j.end() || !type->is_string() || removed == j.end() ||
      !removed->is_boolean() || temp == j.end() || !temp->is_boolean()) {
    return std::nullopt;
  }
  item.id = id->get<std::string>();
  item.type = type->get<std::string>();
  item.removed = removed->get<bool>();
  item.temp = temp->get<bool>();
  item.name = optText(j, "name");
  item.poster = optText(j, "poster");
  if (item.poster && item.poster->empty()) item.poster.reset();
  auto state = j.find("state");
  if (state == j.end() || state->is_null()) return item;
  if (!state->is_object()) return std::nullopt;
  if (!readCount(*state, "timeOffset", item.timeOffsetMs) || !readCount(*state, "duration", item.durationMs) ||
      !readCount(*state, "timesWatched", item.timesWatched) ||
      !readCount(*state, "flaggedWatched", item.flaggedWatched)) {
    return std::nullopt;
  }
  item.videoId = optText(*state, "video_id").value_or("");
  if (auto last = optText(*state, "lastWatched")) item.lastWatchedMs = isoMillis(*last);
  return item;
}

// Local files and torrents of the Stremio app, and items without an id.
bool opensHere(const Item& item) {
  // rfind with position 0 can match at the start only, so this is a prefix test.
  return !item.id.empty() && item.id.rfind("local:", 0) != 0 && item.id.rfind("bt:", 0) != 0;
}

// Season and episode of an "<id>:<season>:<episode>" video id.
void episodeOf(const std::string& videoId, std::optional<int64_t>& season, std::optional<int64_t>& episode) {
  // Works from the right: in "tt1234567:1:5" the last two colons enclose 1 and are followed by 5,
  // giving season 1, episode 5. Both outputs are set together or left as they were, as with a
  // plain id that has no colons. The test for a colon at 0 keeps last - 1 from wrapping round.
  const auto last = videoId.rfind(':');
  if (last == std::string::npos || last == 0) return;
  const auto mid = videoId.rfind(':', last - 1);
  if (mid == std::string::npos) return;
  auto number = [](const std::string& s) -> std::optional<int64_t> {
    // At most six digits, so stoll can neither throw nor overflow.
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(s);
  };
  auto s = number(videoId.substr(mid + 1, last - mid - 1));
  auto e = number(videoId.substr(last + 1));
  if (s && e) {
    season = s;
    episode = e;
  }
}

OrderedJson importAddons(const Json& descriptors, const ImportTarget& target) {
  std::set<std::string> present;
  for (auto& url : target.installedAddons()) present.insert(std::move(url));
  int64_t installed = 0, skipped = 0;
  OrderedJson failed = OrderedJson::array();
  for (const auto& d : descriptors) {
    const Json* url = d.is_object() && d.contains("transportUrl") ? &d["transportUrl"] : nullptr;
    if (!url || !url->is_string() || url->get_ref<const std::string&>().empty()) {
      failed.push_back({{"transportUrl", ""}, {"error", "the add-on has no address"}});
      continue;
    }
    const std::string& address = url->get_ref<const std::string&>();
    std::string transport;
    try {
      transport = addons::parseAddonAddress(address).transportUrl;
    } catch (const addons::AddonError& e) {
      failed.push_back({{"transportUrl", address}, {"error", e.msg()}});
      continue;
    }
    // The parsed transport address is compared, not the raw text. As new installs join the set, an
    // add-on listed twice counts once as installed and once as skipped.
    if (present.count(transport)) {
      ++skipped;
      continue;
    }
    try {
      target.installAddon(address);
      // Reached only when the install did not throw, so a failed address listed again is tried
      // again.
      present.insert(transport);
      ++installed;
    } catch (const addons::AddonError& e) {
      failed.push_back({{"transportUrl", address}, {"error", e.msg()}});
    } catch (const CoreError& e) {
      failed.push_back({{"transportUrl", address}, {"error", std::string(e.what())}});
    }
  }
  return {{"installed", installed}, {"skipped", skipped}, {"failed", std::move(failed)}};
}

}  // namespace

ImportOptions ImportOptions::parse(const OrderedJson& options) {
  if (!options.is_object()) throw CoreError(errc::invalid, "import options must be an object");
  ImportOptions out;
  auto flag = [&](const char* key, bool& into) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_boolean()) {
      throw CoreError(errc::invalid, std::string("import option \"") + key + "\" must be true or false");
    }
    into = it->get<bool>();
  };
  flag("addons", out.addons);
  flag("library", out.library);
  flag("progress", out.progress);
  return out;
}

OrderedJson importAccount(StremioApi& api, const std::string& authKey, const ImportOptions& options,
                          const ImportTarget& target) {
  OrderedJson reply = OrderedJson::object();
  if (options.addons) {
    reply["addons"] = importAddons(api.addonCollection(authKey), target);
  }
  if (!options.library && !options.progress) return reply;

  const Json items = api.libraryItems(authKey);
  std::vector<library::TitleImport> titles;
  std::vector<library::ProgressImport> progress;
  std::vector<std::string> watched;
  int64_t librarySkipped = 0, progressSkipped = 0, unreadable = 0;
  for (const auto& raw : items) {
    auto item = readItem(raw);
    if (!item) {
      ++unreadable;
      continue;
    }
    if (options.library && !item->removed && !item->temp) {
      if (item->type == "other" || !opensHere(*item)) {
        ++librarySkipped;
      } else {
        titles.push_back({item->id, item->type, item->name, item->poster});
      }
    }
    // A removed item that is also temp still counts for progress, though not for the library; one
    // that is removed and not temp counts for neither.
    if (options.progress && item->type != "other" && (!item->removed || item->temp)) {
      if (!opensHere(*item)) {
        ++progressSkipped;
        continue;
      }
      if (item->timeOffsetMs > 0) {
        library::ProgressReport r;
        // Without a video id the item's own id names what was played.
        r.videoId = item->videoId.empty() ? item->id : item->videoId;
        r.metaId = item->id;
        r.mediaType = item->type;
        r.name = item->name;
        r.poster = item->poster;
        episodeOf(r.videoId, r.season, r.episode);
        r.positionSecs = item->timeOffsetMs / 1000.0;
        r.durationSecs = item->durationMs / 1000.0;
        progress.push_back({std::move(r), item->lastWatchedMs});
      }
      // Independent of the resume position: a title watched before and now half played again
      // yields both.
      if (item->timesWatched > 0 || item->flaggedWatched > 0) watched.push_back(item->id);
    }
  }
  // An unreadable item cannot be assigned to a part, so it counts in each one asked for: 3 of them
  // with both on add 3 to both figures.
  if (unreadable > 0) {
    librarySkipped += options.library ? unreadable : 0;
    progressSkipped += options.progress ? unreadable : 0;
    target.log("warn", "Stremio import: " + std::to_string(unreadable) + " library items unreadable, skipped");
  }

  const auto result = target.library->importWatchData(titles, progress, watched);
  auto count = [](const std::vector<bool>& flags) {
    return static_cast<int64_t>(std::count(flags.begin(), flags.end(), true));
  };
  // With 10 titles sent and 7 flags set, 7 are added and 3 were already there.
  if (options.library) {
    const int64_t added = count(result.added);
    reply["library"] = {{"added", added},
                        {"already", static_cast<int64_t>(titles.size()) - added},
                        {"skipped", librarySkipped}};
  }
  if (options.progress) {
    reply["progress"] = {{"resumed", count(result.resumed)},
                         {"watched", count(result.marked)},
                         {"skipped", progressSkipped}};
  }
  return reply;
}

}  // namespace tavro::stremio
