#pragma once
// Generic readers for the core's JSON: each reads one member of an object by the
// decoding rules every model shares (required members fail the decoding, optional
// ones default, numbers truncate toward zero, lists skip items of the wrong kind,
// members the model does not keep are still type-checked).
//
// The readers work on any DOM that has an Access<V> specialisation: nlohmann's
// ordered_json everywhere, and a faster reader for large browse payloads
// (models_json_fast.h) that only the decoders of those payloads use.

#include "model/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro::json {

using Json = nlohmann::ordered_json;

// Parses a JSON text strictly (UTF-8 checked); throws FormatError.
Json parse(std::string_view text);
Json parse(const QString &text);

[[noreturn]] void typeError(std::string_view key, std::string_view expected);

template <class V>
struct Access;

template <>
struct Access<Json> {
  static const Json *find(const Json &object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  static bool isNull(const Json &v) { return v.is_null(); }
  static bool isString(const Json &v) { return v.is_string(); }
  static bool isBool(const Json &v) { return v.is_boolean(); }
  static bool isNumber(const Json &v) { return v.is_number(); }
  static bool isArray(const Json &v) { return v.is_array(); }
  static bool isObject(const Json &v) { return v.is_object(); }
  static bool isSigned(const Json &v) { return v.is_number_integer() && !v.is_number_unsigned(); }
  static bool isUnsigned(const Json &v) { return v.is_number_unsigned(); }
  static std::int64_t signedValue(const Json &v) { return v.get<std::int64_t>(); }
  static std::uint64_t unsignedValue(const Json &v) { return v.get<std::uint64_t>(); }
  static double realValue(const Json &v) { return v.get<double>(); }
  static bool boolValue(const Json &v) { return v.get<bool>(); }
  static std::string_view stringValue(const Json &v) { return v.get_ref<const std::string &>(); }
  static size_t arraySize(const Json &v) { return v.size(); }
  static const Json &elements(const Json &v) { return v; }
};

// The member, or nullptr when it is absent or null.
template <class V>
const V *member(const V &object, std::string_view key) {
  const V *v = Access<V>::find(object, key);
  return (v == nullptr || Access<V>::isNull(*v)) ? nullptr : v;
}

template <class V>
const V &requireObject(const V &value, std::string_view what) {
  if (!Access<V>::isObject(value)) {
    typeError(what, "an object");
  }
  return value;
}

template <class V>
QString toText(const V &value) {
  const std::string_view s = Access<V>::stringValue(value);
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Any JSON number to a 64-bit integer, truncated toward zero; TypeError when it is
// not a number or out of range (checked before the cast).
template <class V>
qint64 toInt(const V &value, std::string_view key) {
  using A = Access<V>;
  if (A::isSigned(value)) {
    return A::signedValue(value);
  }
  if (A::isUnsigned(value)) {
    const std::uint64_t u = A::unsignedValue(value);
    if (u > std::uint64_t(INT64_MAX)) {
      typeError(key, "a number within the 64-bit range");
    }
    return qint64(u);
  }
  if (!A::isNumber(value)) {
    typeError(key, "a number");
  }
  const double d = std::trunc(A::realValue(value));
  // 2^63 is exact as a double; anything at or above it would overflow the cast.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
    typeError(key, "a number within the 64-bit range");
  }
  return qint64(d);
}

template <class V>
std::optional<QString> optionalText(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!Access<V>::isString(*v)) {
    typeError(key, "a string");
  }
  return toText(*v);
}

template <class V>
QString requiredText(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v == nullptr || !Access<V>::isString(*v)) {
    typeError(key, "a string");
  }
  return toText(*v);
}

template <class V>
QString textOr(const V &object, std::string_view key, const QString &fallback) {
  auto v = optionalText(object, key);
  return v ? *v : fallback;
}

template <class V>
std::optional<qint64> optionalInt(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  return toInt(*v, key);
}

template <class V>
qint64 requiredInt(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v == nullptr) {
    typeError(key, "a number");
  }
  return toInt(*v, key);
}

template <class V>
qint64 intOr(const V &object, std::string_view key, qint64 fallback) {
  auto v = optionalInt(object, key);
  return v ? *v : fallback;
}

template <class V>
double realOr(const V &object, std::string_view key, double fallback) {
  const V *v = member(object, key);
  if (v == nullptr) {
    return fallback;
  }
  if (!Access<V>::isNumber(*v)) {
    typeError(key, "a number");
  }
  return Access<V>::realValue(*v);
}

template <class V>
std::optional<bool> optionalFlag(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v == nullptr) {
    return std::nullopt;
  }
  if (!Access<V>::isBool(*v)) {
    typeError(key, "true or false");
  }
  return Access<V>::boolValue(*v);
}

template <class V>
bool flagOr(const V &object, std::string_view key, bool fallback) {
  auto v = optionalFlag(object, key);
  return v ? *v : fallback;
}

// Members a model does not keep: when present and not null they must be of this kind.
template <class V>
void checkText(const V &object, std::string_view key) {
  optionalText(object, key);
}

template <class V>
void checkNumber(const V &object, std::string_view key) {
  const V *v = member(object, key);
  if (v != nullptr && !Access<V>::isNumber(*v)) {
    typeError(key, "a number");
  }
}

template <class V>
void checkFlag(const V &object, std::string_view key) {
  optionalFlag(object, key);
}

// The string elements of an array in order; anything else gives an empty list.
template <class V>
QStringList stringList(const V &value) {
  QStringList out;
  if (!Access<V>::isArray(value)) {
    return out;
  }
  out.reserve(qsizetype(Access<V>::arraySize(value)));
  for (const auto &item : Access<V>::elements(value)) {
    if (Access<V>::isString(item)) {
      out.push_back(toText(item));
    }
  }
  return out;
}

template <class V>
QStringList stringListOf(const V &object, std::string_view key) {
  const V *v = member(object, key);
  return v == nullptr ? QStringList() : stringList(*v);
}

// The object elements of an array decoded by `decode`, in order; other elements
// are skipped; a value that is not an array gives an empty list. A failing
// element fails the whole decoding.
template <class T, class V, class Decode>
QList<T> recordArray(const V &array, Decode decode) {
  QList<T> out;
  if (!Access<V>::isArray(array)) {
    return out;
  }
  out.reserve(qsizetype(Access<V>::arraySize(array)));
  for (const auto &item : Access<V>::elements(array)) {
    if (Access<V>::isObject(item)) {
      out.push_back(decode(item));
    }
  }
  return out;
}

template <class T, class V>
QList<T> recordArray(const V &array) {
  return recordArray<T>(array, [](const V &item) { return T::fromJson(item); });
}

template <class T, class V, class Decode>
QList<T> recordList(const V &object, std::string_view key, Decode decode) {
  const V *v = member(object, key);
  return v == nullptr ? QList<T>() : recordArray<T>(*v, decode);
}

template <class T, class V>
QList<T> recordList(const V &object, std::string_view key) {
  return recordList<T>(object, key, [](const V &item) { return T::fromJson(item); });
}

// Number of UTF-16 code units of a UTF-8 text (ill-formed bytes count as one).
qsizetype utf16Length(std::string_view utf8);

} // namespace tavro::json
