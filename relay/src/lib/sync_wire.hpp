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

// A stored row seen in place, as the page query hands it over; encoded exactly like the ChangeRow it holds.
struct ChangeRowView {
    std::string_view entity;
    std::string_view key;
    std::optional<std::string_view> payload;
    std::int64_t updatedAt = 0;
    bool deleted = false;
    std::string_view deviceId;
};

// A reply page as the relay writes it: its rows already in their compact encoding, joined by commas. Each row is
// encoded once, while the page is read, so its size in the byte budget is the length it takes in the reply.
struct EncodedPage {
    std::int64_t cursor = 0;
    std::string rows;
    std::size_t rowCount = 0;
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
void appendChangeRow(std::string& out, const ChangeRowView& row);
std::string encodeChangeRow(const ChangeRow& row);
// encodeChangeRow(row).size(), counted without writing it.
std::size_t encodedChangeRowSize(const ChangeRow& row);
std::string encodeSyncResponse(const SyncResponse& response);
// The reply body of a page: the same bytes as encodeSyncResponse writes for its rows.
std::string encodePageReply(const EncodedPage& page);
// The same bytes, written around the page's own rows in their buffer: a page of rows is a large block, and a second
// one for each reply cost fresh memory to fault in.
std::string encodePageReply(EncodedPage&& page);
std::string encodeErrorBody(std::string_view code);

// application/json or application/*+json, parameters allowed, case-insensitive.
bool isJsonContentType(std::string_view value);

} // namespace tavro::relay
