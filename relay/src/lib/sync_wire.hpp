#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavro::relay {

struct ChangeRow {
    std::string entity;
    std::string key;
    std::optional<std::string> payload;
    std::int64_t updatedAt = 0;
    bool deleted = false;
    std::string deviceId;

    bool operator==(const ChangeRow&) const = default;
};

struct SyncRequest {
    std::string space;
    std::string deviceId;
    std::int64_t since = 0;
    std::vector<ChangeRow> changes;
};

struct SyncResponse {
    std::int64_t cursor = 0;
    std::vector<ChangeRow> changes;
    bool hasMore = false;
};

enum class DecodeFailureKind { Syntax, Data };

struct DecodeFailure {
    DecodeFailureKind kind;
    // Ends with " at line {line} column {column}".
    std::string description;
};

// Strict decoding of the request body: duplicate members, wrong types, integers out of range and
// malformed JSON or UTF-8 are failures; unknown members are skipped; bytes after the value are ignored.
std::variant<SyncRequest, DecodeFailure> decodeSyncRequestJson(std::string_view body);

// Compact encodings; a row's encoding is both its size for the limits and its bytes in the reply.
void appendChangeRow(std::string& out, const ChangeRow& row);
std::string encodeChangeRow(const ChangeRow& row);
std::string encodeSyncResponse(const SyncResponse& response);
std::string encodeErrorBody(std::string_view code);

// application/json or application/*+json, parameters allowed, case-insensitive.
bool isJsonContentType(std::string_view value);

} // namespace tavro::relay
