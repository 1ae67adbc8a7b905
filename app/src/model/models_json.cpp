#include "model/models_json.h"
#include "model/models_json_fast.h"

#include "tavro_json_depth.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

namespace tavro::json {

namespace {

// The core allows half this depth in what it takes in; its replies wrap that in
// a few levels of their own.
constexpr size_t maxDepth = 512;

bool nestingWithin(std::string_view text) { return jsonNestingWithin(text, maxDepth); }

// Passes the reader's events on to the document and stops the parse as soon as
// an array or object opens past maxDepth: the depth check costs no pass of its own.
template <class Target>
class DepthLimited {
 public:
  using Ch = char;
  explicit DepthLimited(Target &target) : target_(target) {}

  bool Null() { return target_.Null(); }
  bool Bool(bool b) { return target_.Bool(b); }
  bool Int(int i) { return target_.Int(i); }
  bool Uint(unsigned u) { return target_.Uint(u); }
  bool Int64(int64_t i) { return target_.Int64(i); }
  bool Uint64(uint64_t u) { return target_.Uint64(u); }
  bool Double(double d) { return target_.Double(d); }
  bool RawNumber(const Ch *s, rapidjson::SizeType n, bool copy) { return target_.RawNumber(s, n, copy); }
  bool String(const Ch *s, rapidjson::SizeType n, bool copy) { return target_.String(s, n, copy); }
  bool Key(const Ch *s, rapidjson::SizeType n, bool copy) { return target_.Key(s, n, copy); }
  bool StartObject() { return ++depth_ <= maxDepth && target_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return target_.EndObject(members);
  }
  bool StartArray() { return ++depth_ <= maxDepth && target_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return target_.EndArray(elements);
  }

 private:
  Target &target_;
  size_t depth_ = 0;
};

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
  bool parsed = false;
  auto fill = [&](rapidjson::Document &target) {
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
    DepthLimited<rapidjson::Document> handler(target);
    rapidjson::Reader reader;
    parsed = !reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(in, handler)
                  .IsError();
    return parsed;
  };
  doc.Populate(fill);
  return parsed;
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
