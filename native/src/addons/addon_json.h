#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::addons {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses an add-on's answer strictly (one JSON value, valid UTF-8);
// failures become an AddonError with code "parse".
Json parseAddonJson(std::string_view body, std::string_view what);

// Dumps for the client: invalid UTF-8 in add-on texts never breaks a reply.
std::string dumpJson(const OrderedJson& value);

// Lenient readers of untrusted add-on objects: a member of the wrong type counts as absent.
std::optional<std::string> textMember(const Json& object, const char* key);
// Texts, with numbers written as text (some add-ons send ratings or years as numbers).
std::optional<std::string> textOrNumberMember(const Json& object, const char* key);
std::optional<std::int64_t> integerMember(const Json& object, const char* key);
bool flagMember(const Json& object, const char* key, bool fallback);
std::vector<std::string> textList(const Json& value);

// The client's models, built from what an add-on sent: only known members of the
// right kinds survive, so one odd value never fails a whole row on the client.
std::optional<OrderedJson> metaPreviewFrom(const Json& item);
std::optional<OrderedJson> metaDetailFrom(const Json& meta);
std::optional<OrderedJson> streamFrom(const Json& stream);
std::optional<OrderedJson> subtitleFrom(const Json& subtitle);

// encodeURIComponent, as add-on paths and extras are written.
std::string encodeComponent(std::string_view text);

}  // namespace tavro::addons
