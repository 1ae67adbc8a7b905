#pragma once
// Small helpers for model tests.

#include "model/models_json.h"

#include <string>

namespace tavro::testing {

inline json::Json J(const std::string &text) { return json::parse(std::string_view(text)); }

} // namespace tavro::testing
