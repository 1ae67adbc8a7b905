// libFuzzer entry for the sync request decoder and the row encoder.
#include "sync_wire.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto result = tavro::relay::decodeSyncRequestJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (auto* request = std::get_if<tavro::relay::SyncRequest>(&result)) {
        // Whatever decodes must survive a round trip through the encoder.
        for (const auto& row : request->changes) {
            const std::string encoded = tavro::relay::encodeChangeRow(row);
            // The size the request check counts is the length written.
            if (tavro::relay::encodedChangeRowSize(row) != encoded.size())
                std::abort();
            std::string wrapped = "[\"\",\"\",0,[" + encoded + "]]";
            auto again = tavro::relay::decodeSyncRequestJson(wrapped);
            auto* decoded = std::get_if<tavro::relay::SyncRequest>(&again);
            if (!decoded || decoded->changes.size() != 1 || !(decoded->changes[0] == row))
                std::abort();
        }
    }
    return 0;
}
