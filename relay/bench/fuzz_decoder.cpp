#include "sync_wire.hpp"
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { (void)tavro::relay::decodeSyncRequestJson(std::string_view(reinterpret_cast<const char*>(data), size)); return 0; }
