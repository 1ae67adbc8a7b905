#pragma once
// Settings values that hold JSON arrays of texts.
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The text elements of a stored JSON array; none when the value is not JSON or
// not an array. Other elements are dropped.
std::optional<QStringList> textArrayOf(const std::optional<QString> &stored);
QString textArrayJson(const QStringList &texts);

// Trims the white space of ECMAScript's String.prototype.trim, which QString's
// trimmed() does not match (it keeps U+FEFF and drops U+0085).
QString trimScriptSpace(const QString &text);

}  // namespace tavro
