/*
 * Turns loosely typed add-on JSON into the narrower shapes the client gets. A body goes through
 * parseAddonJson first, and its items then go one by one through the metaPreviewFrom,
 * metaDetailFrom, streamFrom or subtitleFrom builder. These read through the typed member helpers,
 * which answer "absent" for a missing or wrongly typed value instead of throwing. A builder
 * therefore drops a bad optional member and returns nullopt only when the item lacks what makes it
 * usable, such as an id or a url. No state is kept between calls.
 */
#include "addon_json.h"

#include <cmath>

#include "addon_error.h"
#include "core/json_depth.h"

namespace tavro::addons {

Json parseAddonJson(std::string_view body, std::string_view what) {
  // The depth check has to come before the parse, because later copies and dumps of the value
  // recurse once per level.
  if (!core::jsonNestingWithin(body)) {
    throw AddonError("parse", std::string(what) + ": invalid JSON (nested too deeply)");
  }
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    throw AddonError("parse", std::string(what) + ": invalid JSON (" + e.what() + ")");
  }
}

// Broken UTF-8 from an add-on is written as the replacement character; the default handler would
// throw here.
std::string dumpJson(const OrderedJson& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> textMember(const Json& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::string> textOrNumberMember(const Json& object, const char* key) {
  if (auto text = textMember(object, key)) {
    return text;
  }
  // No object check is needed: find() on any other kind of value returns end().
  auto it = object.find(key);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return std::to_string(it->get<std::int64_t>());
  }
  if (it->is_number_float()) {
    // dump() gives the shortest text that reads back as the same number, so 8.5 becomes "8.5" and
    // not "8.500000".
    std::string text = it->dump();
    return text;
  }
  return std::nullopt;
}

// Accepts integers, floats and digit-only text. Floats lose their fraction, so 3.7 gives 3. Text
// such as "-1", "1.5" or "" gives nullopt.
std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto it = object.find(key);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // Casting a double outside the int64 range is undefined, so values are cut off at 9.0e18, a
    // little under the limit of about 9.22e18.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_string()) {
    // Some add-ons send episode numbers as text.
    const auto& text = it->get_ref<const std::string&>();
    // At most 17 digits pass, which always fit in 64 bits, so stoll cannot throw.
    if (!text.empty() && text.size() < 18 && text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(text);
    }
  }
  return std::nullopt;
}

bool flagMember(const Json& object, const char* key, bool fallback) {
  if (!object.is_object()) {
    return fallback;
  }
  auto it = object.find(key);
  // Only a real JSON boolean counts; 1 or "true" gives the fallback.
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::vector<std::string> textList(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) {
    return out;
  }
  for (const auto& item : value) {
    // Other kinds of items are skipped without failing the list: ["Drama", 3, null] gives
    // ["Drama"].
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    }
  }
  return out;
}

namespace {

void copyText(OrderedJson& out, const Json& in, const char* key) {
  if (auto value = textMember(in, key)) {
    out[key] = *value;
  }
}

void copyTextOrNumber(OrderedJson& out, const Json& in, const char* key) {
  if (auto value = textOrNumberMember(in, key)) {
    out[key] = *value;
  }
}

void copyList(OrderedJson& out, const Json& in, const char* key) {
  auto it = in.find(key);
  // Unlike the two helpers above, this always writes the key, so readers find an array even when
  // the add-on sent none.
  out[key] = it == in.end() ? std::vector<std::string>{} : textList(*it);
}

// Numeric ids are accepted and become text, 42 turning into "42". An empty id counts as missing,
// and the callers then drop the item.
std::optional<std::string> idOf(const Json& item) {
  auto id = textOrNumberMember(item, "id");
  if (!id || id->empty()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

std::optional<OrderedJson> metaPreviewFrom(const Json& item) {
  if (!item.is_object()) {
    return std::nullopt;
  }
  auto id = idOf(item);
  if (!id) {
    return std::nullopt;
  }
  OrderedJson out;
  out["id"] = *id;
  for (const char* key : {"type", "name", "poster", "background", "logo", "description", "posterShape"}) {
    copyText(out, item, key);
  }
  copyTextOrNumber(out, item, "releaseInfo");
  copyTextOrNumber(out, item, "imdbRating");
  copyList(out, item, "genres");
  return out;
}

std::optional<OrderedJson> metaDetailFrom(const Json& meta) {
  if (!meta.is_object()) {
    return std::nullopt;
  }
  auto id = idOf(meta);
  if (!id) {
    return std::nullopt;
  }
  OrderedJson out;
  out["id"] = *id;
  for (const char* key : {"type", "name", "poster", "background", "logo", "description", "released", "runtime"}) {
    copyText(out, meta, key);
  }
  copyTextOrNumber(out, meta, "releaseInfo");
  copyTextOrNumber(out, meta, "imdbRating");
  copyTextOrNumber(out, meta, "year");
  copyList(out, meta, "genres");
  copyList(out, meta, "cast");

  // Videos, trailers and links are each written even when empty. One unusable entry is skipped and
  // the rest are kept.
  OrderedJson videos = OrderedJson::array();
  if (auto it = meta.find("videos"); it != meta.end() && it->is_array()) {
    for (const auto& video : *it) {
      if (!video.is_object()) {
        continue;
      }
      auto videoId = idOf(video);
      if (!videoId) {
        continue;
      }
      OrderedJson v;
      v["id"] = *videoId;
      for (const char* key : {"name", "title", "released", "firstAired", "thumbnail", "overview", "description"}) {
        copyText(v, video, key);
      }
      for (const char* key : {"season", "episode", "number"}) {
        // Numbers sent as text come out as integers, so "season": "2" is written as 2.
        if (auto number = integerMember(video, key)) {
          v[key] = *number;
        }
      }
      copyTextOrNumber(v, video, "rating");
      videos.push_back(std::move(v));
    }
  }
  out["videos"] = std::move(videos);

  OrderedJson trailers = OrderedJson::array();
  if (auto it = meta.find("trailers"); it != meta.end() && it->is_array()) {
    for (const auto& trailer : *it) {
      // A trailer that is not an object also ends here, since textMember returns nullopt for it.
      if (auto source = textMember(trailer, "source"); source && !source->empty()) {
        OrderedJson t;
        t["source"] = *source;
        copyText(t, trailer, "type");
        trailers.push_back(std::move(t));
      }
    }
  }
  out["trailers"] = std::move(trailers);

  OrderedJson links = OrderedJson::array();
  if (auto it = meta.find("links"); it != meta.end() && it->is_array()) {
    for (const auto& link : *it) {
      if (!link.is_object()) {
        continue;
      }
      OrderedJson l;
      // Missing link texts become "" so that all three keys are present; only entries that are not
      // objects are dropped.
      l["name"] = textMember(link, "name").value_or("");
      l["category"] = textMember(link, "category").value_or("");
      l["url"] = textMember(link, "url").value_or("");
      links.push_back(std::move(l));
    }
  }
  out["links"] = std::move(links);
  return out;
}

std::optional<OrderedJson> streamFrom(const Json& stream) {
  if (!stream.is_object()) {
    return std::nullopt;
  }
  OrderedJson out;
  for (const char* key : {"url", "ytId", "infoHash", "externalUrl", "name", "title", "description"}) {
    copyText(out, stream, key);
  }
  if (!out.contains("url") && !out.contains("ytId") && !out.contains("infoHash") && !out.contains("externalUrl")) {
    return std::nullopt;  // nothing to play or open
  }
  // A negative index is left out, so a reader sees either a usable file index or none.
  if (auto index = integerMember(stream, "fileIdx"); index && *index >= 0) {
    out["fileIdx"] = *index;
  }
  auto sources = stream.find("sources");
  out["sources"] = sources == stream.end() ? std::vector<std::string>{} : textList(*sources);
  if (auto hints = stream.find("behaviorHints"); hints != stream.end() && hints->is_object()) {
    // Copied whole, with no filtering of its members, unlike the rest of the stream.
    out["behaviorHints"] = *hints;
  }
  return out;
}

std::optional<OrderedJson> subtitleFrom(const Json& subtitle) {
  // Also rejects anything that is not an object, so the code below can rely on having one.
  auto url = textMember(subtitle, "url");
  if (!url || url->empty()) {
    return std::nullopt;
  }
  OrderedJson out;
  if (auto id = textOrNumberMember(subtitle, "id")) {
    out["id"] = *id;
  }
  out["url"] = *url;
  copyText(out, subtitle, "lang");
  return out;
}

// Percent-encodes each byte outside the set that JavaScript's encodeURIComponent keeps. "tt1:2"
// becomes "tt1%3A2", and a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
std::string encodeComponent(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: with a signed char, values from 0x80 up would be negative and c >>
  // 4 would index before the hex table.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace tavro::addons
