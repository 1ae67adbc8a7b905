#pragma once
// Generic readers for the core's JSON: each reads one member of an object by the
// decoding rules every model shares (required members fail the decoding, optional
// ones default, numbers truncate toward zero, lists skip items of the wrong kind,
// members the model does not keep are still type-checked).

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tavro::json {

using Json = nlohmann::ordered_json;

// Parses a JSON text strictly (UTF-8 checked); throws FormatError.
Json parse(std::string_view text);
Json parse(const QString &text);

[[noreturn]] void typeError(std::string_view key, std::string_view expected);

// The member, or nullptr when it is absent or null.
const Json *member(const Json &object, std::string_view key);

// Throws TypeError unless the value is an object.
const Json &requireObject(const Json &value, std::string_view what);

QString toText(const Json &value); // value must be a string
// Any JSON number to a 64-bit integer, truncated toward zero; throws TypeError
// when it is not a number or out of range.
qint64 toInt(const Json &value, std::string_view key);

QString requiredText(const Json &object, std::string_view key);
std::optional<QString> optionalText(const Json &object, std::string_view key);
QString textOr(const Json &object, std::string_view key, const QString &fallback);

qint64 requiredInt(const Json &object, std::string_view key);
std::optional<qint64> optionalInt(const Json &object, std::string_view key);
qint64 intOr(const Json &object, std::string_view key, qint64 fallback);

double realOr(const Json &object, std::string_view key, double fallback);

bool flagOr(const Json &object, std::string_view key, bool fallback);
std::optional<bool> optionalFlag(const Json &object, std::string_view key);

// Members a model does not keep: present and non-null must be of this kind.
void checkText(const Json &object, std::string_view key);
void checkNumber(const Json &object, std::string_view key);
void checkFlag(const Json &object, std::string_view key);

// The string elements of an array in order; anything else gives an empty list.
QStringList stringList(const Json &value);
QStringList stringListOf(const Json &object, std::string_view key);

// The object elements of an array member decoded by `decode`, in order; other
// elements are skipped; a non-array member gives an empty list.
template <class T, class Decode>
QList<T> recordList(const Json &object, std::string_view key, Decode decode) {
  QList<T> out;
  const Json *array = member(object, key);
  if (array == nullptr || !array->is_array()) {
    return out;
  }
  out.reserve(qsizetype(array->size()));
  for (const Json &item : *array) {
    if (item.is_object()) {
      out.push_back(decode(item));
    }
  }
  return out;
}

template <class T>
QList<T> recordList(const Json &object, std::string_view key) {
  return recordList<T>(object, key, [](const Json &item) { return T::fromJson(item); });
}

// A whole array value (not a member) decoded the same way.
template <class T>
QList<T> recordArray(const Json &array) {
  QList<T> out;
  if (!array.is_array()) {
    return out;
  }
  out.reserve(qsizetype(array.size()));
  for (const Json &item : array) {
    if (item.is_object()) {
      out.push_back(T::fromJson(item));
    }
  }
  return out;
}

// Number of UTF-16 code units of a UTF-8 text (ill-formed bytes count as one).
qsizetype utf16Length(std::string_view utf8);

} // namespace tavro::json
