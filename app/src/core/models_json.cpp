/*
 * Turns JSON text into values and reads single members under shared strict rules, reporting a
 * mismatch as TypeError with the member's name. Readers find their value through member(), which
 * folds absent and null into one case; required readers reject that case, while optional and
 * fallback readers accept it. A value that is present but of the wrong kind throws even when a
 * fallback was given, whereas the string lists quietly drop what does not fit.
 */
#include "core/models_json.h"

#include <cmath>
#include <limits>
#include <string>

namespace tavro::json {

namespace {

// Passing the length keeps text after an embedded NUL, which JSON can carry as an escape.
QString fromUtf8(const std::string &s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

const char *kindName(const Json &value) { return value.type_name(); }

} // namespace

// Library exceptions become FormatError here, so callers need not know the parser's own types.
Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception &e) {
    throw FormatError(e.what());
  }
}

Json parse(const QString &text) {
  // The bytes need a name of their own: the view passed on only points into them.
  const QByteArray utf8 = text.toUtf8();
  return parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void typeError(std::string_view key, std::string_view expected) {
  std::string message = "TypeError: member \"";
  message.append(key);
  message.append("\" must be ");
  message.append(expected);
  throw TypeError(message);
}

// On a value that is no object, find() gives end(), so this returns nullptr rather than throwing.
// The pointer refers into the object and is good only while that object lives unchanged.
const Json *member(const Json &object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

const Json &requireObject(const Json &value, std::string_view what) {
  if (!value.is_object()) {
    throw TypeError(std::string("TypeError: ") + std::string(what) + " must be an object, not " +
                    kindName(value));
  }
  return value;
}

// Callers check is_string() first; get_ref would otherwise throw the library's own exception, not
// TypeError.
QString toText(const Json &value) { return fromUtf8(value.get_ref<const std::string &>()); }

// The parser stores non-negative integers as unsigned, negative ones as signed, and those too
// large for 64 bits as floating point, so each kind needs its own range check. 2.9 gives 2 and
// -2.9 gives -2; 9223372036854775808 arrives unsigned and is refused.
qint64 toInt(const Json &value, std::string_view key) {
  switch (value.type()) {
  case Json::value_t::number_integer:
    return value.get<qint64>();
  case Json::value_t::number_unsigned: {
    const auto u = value.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<qint64>::max())) {
      typeError(key, "a number within the 64-bit range");
    }
    return qint64(u);
  }
  case Json::value_t::number_float: {
    const double d = std::trunc(value.get<double>());
    // 2^63 is exactly representable; anything at or above it would overflow the cast.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      typeError(key, "a number within the 64-bit range");
    }
    return qint64(d);
  }
  default:
    typeError(key, "a number");
  }
}

QString requiredText(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  // typeError() does not return, so the pointer is non-null and a string below this check.
  if (v == nullptr || !v->is_string()) {
    typeError(key, "a string");
  }
  return toText(*v);
}

std::optional<QString> optionalText(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!v->is_string()) {
    typeError(key, "a string");
  }
  return toText(*v);
}

QString textOr(const Json &object, std::string_view key, const QString &fallback) {
  auto v = optionalText(object, key);
  return v ? *v : fallback;
}

qint64 requiredInt(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v == nullptr) {
    typeError(key, "a number");
  }
  return toInt(*v, key);
}

std::optional<qint64> optionalInt(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  return toInt(*v, key);
}

qint64 intOr(const Json &object, std::string_view key, qint64 fallback) {
  auto v = optionalInt(object, key);
  return v ? *v : fallback;
}

// Unlike toInt, the value is neither truncated nor range-checked; an integer beyond 2^53 may be
// rounded in the conversion.
double realOr(const Json &object, std::string_view key, double fallback) {
  const Json *v = member(object, key);
  if (v == nullptr) {
    return fallback;
  }
  if (!v->is_number()) {
    typeError(key, "a number");
  }
  return v->get<double>();
}

bool flagOr(const Json &object, std::string_view key, bool fallback) {
  auto v = optionalFlag(object, key);
  return v ? *v : fallback;
}

std::optional<bool> optionalFlag(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!v->is_boolean()) {
    typeError(key, "true or false");
  }
  return v->get<bool>();
}

void checkText(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v != nullptr && !v->is_string()) {
    typeError(key, "a string");
  }
}

// Only the kind is tested: 1e300 passes here, though toInt would refuse it.
void checkNumber(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v != nullptr && !v->is_number()) {
    typeError(key, "a number");
  }
}

void checkFlag(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  if (v != nullptr && !v->is_boolean()) {
    typeError(key, "true or false");
  }
}

QStringList stringList(const Json &value) {
  QStringList out;
  if (!value.is_array()) {
    return out;
  }
  // The full array size is an upper bound; ["a", 1, null, "b"] yields just "a" and "b".
  out.reserve(qsizetype(value.size()));
  for (const Json &item : value) {
    if (item.is_string()) {
      out.push_back(toText(item));
    }
  }
  return out;
}

QStringList stringListOf(const Json &object, std::string_view key) {
  const Json *v = member(object, key);
  return v == nullptr ? QStringList() : stringList(*v);
}

// The lead byte alone decides the step. A letter, a euro sign and an emoji take 1 + 3 + 4 = 8
// bytes and count 1 + 1 + 2 = 4 units. A sequence cut off at the end carries i past the size,
// which simply ends the loop.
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
