#pragma once
// A faster reader for large browse payloads (home board, catalogue pages, board
// and search events): the same readers of models_json.h over a RapidJSON DOM.
// Include only from .cpp files that decode those payloads.

#include "model/models_json.h"

#include <rapidjson/document.h>

#include <string_view>

namespace tavro::json {

using FastValue = rapidjson::Value;

template <>
struct Access<FastValue> {
  // The last member of that name wins, as with the other reader.
  static const FastValue *find(const FastValue &object, std::string_view key) {
    const FastValue *found = nullptr;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
      if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) {
        found = &it->value;
      }
    }
    return found;
  }
  static bool isNull(const FastValue &v) { return v.IsNull(); }
  static bool isString(const FastValue &v) { return v.IsString(); }
  static bool isBool(const FastValue &v) { return v.IsBool(); }
  static bool isNumber(const FastValue &v) { return v.IsNumber(); }
  static bool isArray(const FastValue &v) { return v.IsArray(); }
  static bool isObject(const FastValue &v) { return v.IsObject(); }
  static bool isSigned(const FastValue &v) { return v.IsInt64(); }
  static bool isUnsigned(const FastValue &v) { return v.IsUint64() && !v.IsInt64(); }
  static std::int64_t signedValue(const FastValue &v) { return v.GetInt64(); }
  static std::uint64_t unsignedValue(const FastValue &v) { return v.GetUint64(); }
  static double realValue(const FastValue &v) { return v.GetDouble(); }
  static bool boolValue(const FastValue &v) { return v.GetBool(); }
  static std::string_view stringValue(const FastValue &v) { return {v.GetString(), v.GetStringLength()}; }
  static size_t arraySize(const FastValue &v) { return v.Size(); }
  static auto elements(const FastValue &v) { return v.GetArray(); }
};

// True when the text parsed into `doc`. False for any text the fast reader may
// read differently (syntax errors, surrogate escapes): the caller then decodes
// with the strict reader, whose result and errors are the reference.
bool parseFast(std::string_view text, rapidjson::Document &doc);

// decode(const V &) on the fast DOM when possible, else on ordered_json.
template <class Decode>
auto decodeText(std::string_view text, Decode &&decode) {
  rapidjson::Document doc;
  if (parseFast(text, doc)) {
    return decode(static_cast<const FastValue &>(doc));
  }
  const Json value = parse(text);
  return decode(value);
}

} // namespace tavro::json
