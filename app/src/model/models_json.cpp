#include "model/models_json.h"
#include "model/models_json_fast.h"

#include "tavro_json_depth.h"

#include <string>

namespace tavro::json {

namespace {

// The core allows half this depth in what it takes in; its replies wrap that in
// a few levels of their own.
constexpr size_t maxDepth = 512;

bool nestingWithin(std::string_view text) { return jsonNestingWithin(text, maxDepth); }

} // namespace

Json parse(std::string_view text) {
  if (!nestingWithin(text)) {
    throw FormatError("JSON nested too deeply");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception &e) {
    throw FormatError(e.what());
  }
}

Json parse(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void typeError(std::string_view key, std::string_view expected) {
  std::string message = "TypeError: \"";
  message.append(key);
  message.append("\" must be ");
  message.append(expected);
  throw TypeError(message);
}

bool parseFast(std::string_view text, rapidjson::Document &doc) {
  if (!nestingWithin(text)) {
    return false;
  }
  // The fast reader lets a lone low surrogate escape through; leave every text
  // with surrogate escapes to the strict reader (rare in practice).
  for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
      const char c = text[at + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        return false;
      }
    }
  }
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(text.data(),
                                                                                         text.size());
  return !doc.HasParseError();
}

qsizetype utf16Length(std::string_view utf8) {
  qsizetype units = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      ++units;
    } else if (c >= 0xF0 && c <= 0xF4) {
      i += 4;
      units += 2; // a surrogate pair
    } else if (c >= 0xE0 && c < 0xF0) {
      i += 3;
      ++units;
    } else if (c >= 0xC2 && c < 0xE0) {
      i += 2;
      ++units;
    } else {
      ++i;
      ++units;
    }
  }
  return units;
}

} // namespace tavro::json
