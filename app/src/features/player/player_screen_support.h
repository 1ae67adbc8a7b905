#pragma once
// Small helpers the player screen's source files share.
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

#include "model/errors.h"
#include "model/models_json.h"

namespace tavro::player_screen {

// The trace tag of the player's lines.
inline const QString kPlayer = QStringLiteral("player");

inline qint64 wholeSeconds(std::chrono::microseconds value) {
  return std::chrono::duration_cast<std::chrono::seconds>(value).count();
}

inline QString describeError(const std::exception_ptr &error) { return errorText(error); }

// A JSON text of the engine; none when it does not parse.
inline std::optional<json::Json> parseJson(const std::optional<QString> &text) {
  if (!text || text->isEmpty()) return std::nullopt;
  json::Json value = json::Json::parse(text->toStdString(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tavro::player_screen
