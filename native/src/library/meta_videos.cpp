/*
 * Reduces cached title JSON to the few members the library needs. parseMeta unwraps the document,
 * copies name and poster, then rebuilds each usable video from fixed lists of keys and dates it
 * through parseIsoDateMs. That parser walks the text with one position, which readDigits advances,
 * and daysFromCivil turns the calendar fields into a day count. Nothing is kept between calls.
 */
#include "library/meta_videos.h"

#include "core/json_depth.h"

#include <cctype>
#include <cmath>

namespace tavro::library {

namespace {

using json = nlohmann::ordered_json;

// Counts days from 1970-01-01. Years start in March here, so the leap day falls last, and are
// grouped in 400-year eras of 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
// and doe 135080, so 584388 + 135080 - 719468 gives 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes exactly count digits, no sign or blank. pos moves only on success, while out may hold a
// partial value after a failure.
bool readDigits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

std::optional<int64_t> intOf(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return static_cast<int64_t>(std::trunc(d));
}

}  // namespace

std::optional<int64_t> parseIsoDateMs(std::string_view s) {
  size_t pos = 0;
  int y, mo, d;
  if (!readDigits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !readDigits(s, pos, 2, mo) ||
      pos >= s.size() || s[pos++] != '-' || !readDigits(s, pos, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  int h = 0, mi = 0, sec = 0;
  int64_t ms = 0;
  int64_t offsetMin = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
    ++pos;
    if (!readDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !readDigits(s, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!readDigits(s, pos, 2, sec)) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int64_t scale = 100;
        size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          // The first three fraction digits weigh 100, 10 and 1; then scale is 0 and further
          // digits are consumed without effect. ".5" adds 500 ms, ".1239" adds 123.
          if (scale > 0) ms += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    // Second 60 is let through for leap seconds and counts as the start of the next minute.
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (pos < s.size()) {
      char z = s[pos];
      if (z == 'Z' || z == 'z') {
        ++pos;
      } else if (z == '+' || z == '-') {
        ++pos;
        int oh, om = 0;
        if (!readDigits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (pos < s.size() && !readDigits(s, pos, 2, om)) return std::nullopt;
        offsetMin = (oh * 60 + om) * (z == '-' ? -1 : 1);
      }
    }
  }
  // Leftover text makes the whole value unreadable, so a date with a suffix is not half accepted.
  if (pos != s.size()) return std::nullopt;
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Subtracting the offset gives UTC: 01:00 at +02:00 becomes 23:00 of the day before.
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - offsetMin * 60;
  return secs * 1000 + ms;
}

std::optional<MetaInfo> parseMeta(std::string_view text) {
  json doc = core::parseJsonOrDiscard<json>(text);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  if (doc.contains("meta") && doc["meta"].is_object()) doc = doc["meta"];
  MetaInfo info;
  if (doc.contains("name") && doc["name"].is_string()) info.name = doc["name"].get<std::string>();
  if (doc.contains("poster") && doc["poster"].is_string()) info.poster = doc["poster"].get<std::string>();
  auto videos = doc.find("videos");
  if (videos == doc.end() || !videos->is_array()) return info;
  for (const auto& v : *videos) {
    // One malformed entry is skipped without losing the rest of the list.
    if (!v.is_object() || !v.contains("id") || !v["id"].is_string()) continue;
    MetaVideo mv;
    mv.id = v["id"].get<std::string>();
    mv.json = json::object();
    mv.json["id"] = mv.id;
    for (const char* key : {"name", "title", "released", "firstAired", "thumbnail", "overview", "description"}) {
      auto it = v.find(key);
      if (it != v.end() && it->is_string()) mv.json[key] = *it;
    }
    for (const char* key : {"season", "episode", "number"}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      if (auto n = intOf(*it)) mv.json[key] = *n;
    }
    if (mv.json.contains("season")) mv.season = mv.json["season"].get<int64_t>();
    // Like the client: "released" decides when present, "firstAired" only without it.
    if (mv.json.contains("released")) {
      // Unparsable text leaves releasedMs empty without trying firstAired. A released value that
      // is not a string was dropped above, so firstAired then decides.
      mv.releasedMs = parseIsoDateMs(mv.json["released"].get<std::string>());
    } else if (mv.json.contains("firstAired")) {
      mv.releasedMs = parseIsoDateMs(mv.json["firstAired"].get<std::string>());
    }
    info.videos.push_back(std::move(mv));
  }
  return info;
}

}  // namespace tavro::library
