/*
 * Converts between stored JSON text and lists of strings, and trims text by the white space rule
 * that search queries and switch values share.
 */
#include "services/settings_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace tavro {

std::optional<QStringList> textArrayOf(const std::optional<QString> &stored) {
  if (!stored) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QStringList texts;
  // ["a",1,"b"] gives a and b. An empty array gives an empty list, which callers can tell from
  // none.
  for (const QJsonValue &v : doc.array()) {
    if (v.isString()) texts.append(v.toString());
  }
  return texts;
}

QString textArrayJson(const QStringList &texts) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

namespace {

bool isScriptSpace(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

QString trimScriptSpace(const QString &text) {
  // For "  a " begin stops at 2 and end at 3, so one character is kept. Text of white space only
  // moves begin up to end, and the result is empty.
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isScriptSpace(text.at(begin).unicode())) ++begin;
  while (end > begin && isScriptSpace(text.at(end - 1).unicode())) --end;
  return text.mid(begin, end - begin);
}

}  // namespace tavro
