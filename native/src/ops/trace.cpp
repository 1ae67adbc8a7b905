// The log operations: the client's lines go into tavro.log under the layer "ui".
#include "core/core_instance.h"

namespace tavro::core {
namespace {

void traceClear(Call& call) { call.core().trace().clear(); }

void traceLog(Call& call, std::string level, std::string target, std::string message) {
  call.core().trace().write(level, "ui", target, message);
}

Json tracePaths(Call& call) {
  Json paths = Json::object();
  const auto file = call.core().trace().file();
  paths["file"] = file ? Json(file->string()) : Json(nullptr);
  paths["dir"] = file ? Json(file->parent_path().string()) : Json(nullptr);
  return paths;
}

Json traceRecent(Call& call, uint32_t count) {
  Json lines = Json::array();
  // Lines hold what the client sent; replace keeps the reply valid UTF-8.
  for (auto& line : call.core().trace().recent(count)) lines.push_back(std::move(line));
  return lines;
}

void traceSetVerbose(Call& call, bool verbose) { call.core().trace().setVerbose(verbose); }

void registerTraceOps(OpRegistry& r) {
  r.on<Op::traceClear>(traceClear);
  r.on<Op::traceLog>(traceLog);
  r.on<Op::tracePaths>(tracePaths, Lane::SerialRead);
  r.on<Op::traceRecent>(traceRecent, Lane::SerialRead);
  r.on<Op::traceSetVerbose>(traceSetVerbose);
}

const OpGroup kTraceGroup{"trace", registerTraceOps};

}  // namespace
}  // namespace tavro::core
