#pragma once

#include "core/core_error.h"
#include "core/core_instance.h"
#include "core/operations.h"
#include "core/schema.h"
#include "library/library_services.h"
#include "library/op_error.h"

#include <string>
#include <utility>
#include <vector>

namespace tavro::library {

// A component's numbered upgrade steps from its plain SQL texts.
inline std::vector<core::SchemaStep> schemaSteps(const std::vector<std::string>& sql) {
  std::vector<core::SchemaStep> out;
  for (const auto& s : sql) out.emplace_back(s.c_str());
  return out;
}

inline LibraryServices& services(core::Call& call) { return call.core().service<LibraryServices>(); }

// Runs fn and turns this group's errors into the core's error replies.
template <class Fn>
decltype(auto) guarded(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const OpError& e) {
    throw core::CoreError(e.code(), e.what(), e.status());
  }
}

}  // namespace tavro::library
