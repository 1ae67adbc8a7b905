/*
 * Checks how sync requests are decoded from JSON, how rows, pages and errors are encoded, and
 * which content types count as JSON. Request bodies are built from small string helpers, so a case
 * spells out only the part it is about. Decoding gives either a SyncRequest or a DecodeFailure,
 * and the tests take the expected one out with std::get, which throws when the other is held.
 * Encoding is held to exact text and byte counts, to a separate size function that must agree with
 * it, and to a round trip through the decoder.
 */
#include "sync_wire.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavro::relay {
namespace {

const std::string kSpace(64, 'a');

// Leaves the object open after a comma, so the caller must add at least one member and the closing
// brace.
std::string prefix()
{
    return "{\"space\":\"" + kSpace + "\",\"deviceId\":\"d\",";
}

// The text goes between the brackets as it is, so it may hold several elements separated by
// commas, or a value that is no change at all.
std::string withChange(const std::string& changeJson)
{
    return prefix() + "\"since\":0,\"changes\":[" + changeJson + "]}";
}

TEST(SyncWire, DecodesObjectAndArrayForms)
{
    auto request = std::get<SyncRequest>(decodeSyncRequestJson(prefix() + "\"since\":7}"));
    EXPECT_EQ(request.space, kSpace);
    EXPECT_EQ(request.since, 7);
    EXPECT_TRUE(request.changes.empty());

    auto rows = std::get<SyncRequest>(decodeSyncRequestJson(withChange(
        R"({"entity":"e","key":"k","updatedAt":-5,"deleted":false,"deviceId":"x","extra":[{"a":[1,2]}]},)"
        R"({"entity":"e","key":"k2","payload":null,"updatedAt":1,"deleted":true,"deviceId":"x"},)"
        R"(["e","k3","p\u00e9\ud83d\ude00",2,false,"y"])")));
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(rows.changes.size(), 3u);
    EXPECT_EQ(rows.changes[0].payload, std::nullopt);
    EXPECT_EQ(rows.changes[0].updatedAt, -5);
    EXPECT_EQ(rows.changes[0], (ChangeRow{"e", "k", std::nullopt, -5, false, "x"}));
    EXPECT_EQ(rows.changes[1].payload, std::nullopt);
    EXPECT_EQ(rows.changes[2].payload, std::string("p\xc3\xa9\xf0\x9f\x98\x80"));

    // The array form may end after since, leaving out the list of changes.
    auto array = std::get<SyncRequest>(decodeSyncRequestJson("[\"" + kSpace + "\",\"d\",0]"));
    EXPECT_EQ(array.deviceId, "d");
    // Unknown members are skipped and trailing bytes after the value are not examined.
    auto lenient = std::get<SyncRequest>(decodeSyncRequestJson(" \n" + prefix() + "\"x\":{\"y\":[null]},\"since\":1} trailing"));
    EXPECT_EQ(lenient.since, 1);
    // The lowest value that since can hold; one less is among the rejections below.
    auto extremes = std::get<SyncRequest>(decodeSyncRequestJson(prefix() + "\"since\":-9223372036854775808}"));
    EXPECT_EQ(extremes.since, INT64_MIN);
}

// Syntax covers text that breaks the JSON grammar or the nesting limit, and also an array with an
// element too many. Data covers readable JSON of the wrong shape, such as a missing member, a
// wrong type or an array that is too short.
TEST(SyncWire, Rejections)
{
    using K = DecodeFailureKind;
    struct Case {
        std::string body;
        K kind;
        // Only a part of the description, so a case fixes the position only where it spells it
        // out.
        std::string contains;
    };
    // Columns count the bytes read on the line: the body without since is 28 bytes long, and its
    // error is at column 28, the closing brace. A repeated name is reported before its value or
    // any missing member, so a second space set to null is a duplicate and not a wrong type.
    // Integers outside the range fail differently at each end: 9223372036854775808 is an invalid
    // integer value, while -9223372036854775809 is reported as a floating point number.
    const Case cases[] = {
        {"", K::Syntax, "EOF while parsing a value at line 1 column 0"},
        {"  \n ", K::Syntax, "EOF"},
        {prefix() + "\"since\":0", K::Syntax, "EOF"},
        {prefix() + "\"since\" 0}", K::Syntax, "expected `:`"},
        {prefix() + "\"since\":0,}", K::Syntax, "trailing comma"},
        {prefix() + "\"since\":01}", K::Syntax, "invalid number"},
        {prefix() + "\"since\":0,\"z\":\"\\x\"}", K::Syntax, "invalid escape"},
        {prefix() + "\"since\":0,\"z\":\"\\ud800\"}", K::Syntax, "surrogate"},
        {prefix() + "\"since\":0,\"z\":\"\xff\"}", K::Syntax, "invalid unicode"},
        {prefix() + "\"since\":0,\"z\":\"a\nb\"}", K::Syntax, "control character"},
        {"[\"" + kSpace + "\",\"d\",0,[],1]", K::Syntax, "trailing characters"},
        {prefix() + "\"since\":0,\"z\":" + std::string(200, '[') + std::string(200, ']') + "}", K::Syntax, "recursion limit"},
        {R"({"space":"x","deviceId":"d"})", K::Data, "missing field `since` at line 1 column 28"},
        {"{}", K::Data, "missing field `space`"},
        {prefix() + "\"since\":0,\"space\":null}", K::Data, "duplicate field `space`"},
        {prefix() + "\"since\":1.0}", K::Data, "invalid type: floating point `1.0`, expected i64"},
        {prefix() + "\"since\":\"5\"}", K::Data, "invalid type: string \"5\", expected i64"},
        {prefix() + "\"since\":9223372036854775808}", K::Data, "invalid value: integer `9223372036854775808`, expected i64"},
        {prefix() + "\"since\":-9223372036854775809}", K::Data, "invalid type: floating point"},
        {prefix() + "\"since\":0,\"changes\":null}", K::Data, "invalid type: null, expected a sequence"},
        {withChange("null"), K::Data, "changes[0]: invalid type: null, expected struct ChangeRow"},
        {withChange(R"({"entity":"e","key":"k","updatedAt":1,"deleted":0,"deviceId":"x"})"), K::Data,
         "changes[0].deleted: invalid type: integer `0`, expected a boolean"},
        {withChange(R"({"entity":"e","key":"k","payload":5,"updatedAt":1,"deleted":false,"deviceId":"x"})"), K::Data,
         "changes[0].payload: invalid type: integer `5`, expected a string"},
        {withChange(R"({"entity":"e","updatedAt":1,"deleted":false,"deviceId":"x"})"), K::Data, "changes[0]: missing field `key`"},
        {withChange(R"(["e","k",null,1,false])"), K::Data, "invalid length 5, expected struct ChangeRow with 6 elements"},
        // The path names the element and member being read, also after others were read whole.
        {withChange(R"(["e","k",null,1,false,"x"],{"entity":"e","key":"k","updatedAt":1e3,"deleted":false,"deviceId":"x"})"),
         K::Data, "changes[1].updatedAt: invalid type: floating point `1e3`, expected i64"},
        {withChange(R"({"entity":"e","key":"k","updatedAt":1,"deleted":false,"deviceId":"x"},["e","k",null,1,false,7])"),
         K::Data, "changes[1].deviceId: invalid type: integer `7`, expected a string"},
        {withChange(R"({"entity":"e","key":"k","updatedAt":1,"deleted":false,"deviceId":"x"},{"key":"k","key":"k"})"), K::Data,
         "changes[1]: duplicate field `key`"},

        {"[\"" + kSpace + "\",\"d\"]", K::Data, "invalid length 2, expected struct SyncRequest with 4 elements"},
        {"\"text\"", K::Data, "invalid type: string \"text\", expected struct SyncRequest"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its body, cut short because the nesting case alone holds 400
        // brackets.
        SCOPED_TRACE(c.body.substr(0, 160));
        auto result = decodeSyncRequestJson(c.body);
        // Must stop the test when decoding succeeded, because std::get on the next line would
        // throw.
        ASSERT_TRUE(std::holds_alternative<DecodeFailure>(result));
        const auto& failure = std::get<DecodeFailure>(result);
        EXPECT_EQ(failure.kind, c.kind) << failure.description;
        EXPECT_NE(failure.description.find(c.contains), std::string::npos) << failure.description;
        EXPECT_NE(failure.description.find(" at line "), std::string::npos);
    }
    // A member after the list of changes is named without a path.
    auto top = std::get<DecodeFailure>(decodeSyncRequestJson(prefix() + R"("changes":[["e","k",null,1,false,"x"]],"since":"1"})"));
    // The match has to be at position 0, since a path left over from the list, such as
    // "changes[0]", would stand before the message.
    EXPECT_EQ(top.description.rfind("invalid type: string \"1\", expected i64 at line 1", 0), 0u) << top.description;
}

TEST(SyncWire, PositionCountsLines)
{
    // The wrong value is on the second line, so the newline after the brace must have been
    // counted.
    auto result = decodeSyncRequestJson("{\n  \"space\": 1\n}");
    auto description = std::get<DecodeFailure>(result).description;
    EXPECT_NE(description.find("at line 2 column"), std::string::npos) << description;
}

TEST(SyncWire, CompactEncodingSizesAndEscapes)
{
    // A missing payload is written as null and not left out; those four bytes are part of the 83.
    EXPECT_EQ(encodeChangeRow({"e", "k", std::nullopt, 5, true, "d"}).size(), 83u);
    EXPECT_EQ(encodeSyncResponse({0, {}, false}), R"({"cursor":0,"changes":[],"hasMore":false})");
    EXPECT_EQ(encodeSyncResponse({0, {}, false}).size(), 41u);
    EXPECT_EQ(encodeErrorBody("relay_full"), R"({"error":"relay_full"})");

    // The baseline for the next two lines, whose payloads are also two bytes long, so a difference
    // in size comes from escaping alone.
    auto plain = encodeChangeRow({"e", "k", std::string("ab"), 1, false, "d"}).size();
    // The quote becomes \" and adds one byte.
    EXPECT_EQ(encodeChangeRow({"e", "k", std::string("a\""), 1, false, "d"}).size(), plain + 1);
    EXPECT_EQ(encodeChangeRow({"e", "k", std::string("\xc3\xa9"), 1, false, "d"}).size(), plain);
    EXPECT_EQ(encodeChangeRow({"e", "k", std::string("\\/\x7f\b\t\n\f\r\x01", 9), -12, false, ""}),
              "{\"entity\":\"e\",\"key\":\"k\",\"payload\":\"\\\\/\x7f\\b\\t\\n\\f\\r\\u0001\",\"updatedAt\":-12,"
              "\"deleted\":false,\"deviceId\":\"\"}");
    // Escapes are found at every offset of a longer text, control bytes included.
    const auto clean = encodeChangeRow({"e", "k", std::string(20, 'x'), 1, false, "d"}).size();
    for (std::size_t at = 0; at < 20; ++at)
        for (char special : {'"', '\\', '\x1f', '\n'}) {
            std::string payload(20, 'x');
            payload[at] = special;
            EXPECT_EQ(encodeChangeRow({"e", "k", payload, 1, false, "d"}).size(), clean + (special == '\x1f' ? 5 : 1)) << at;
        }
    // The size that the request check counts is the length the encoder writes, for every byte at every offset.
    std::vector<ChangeRow> rows{{"e", "k", std::nullopt, 0, false, ""},
                                {"e", "k", std::string(), INT64_MIN, true, "d"},
                                {"\x7f\xc3\xa9", "k\"\\", std::string("a\0b", 3), INT64_MAX, false, "\b\f"}};
    // Offsets 5, 8, 15 and 16 put the byte inside, at the start and at the end of eight-byte
    // stretches, and 16 is also the last position of the text. From 128 up, a lone byte is not
    // valid UTF-8, yet both functions must still agree on its size.
    for (int byte = 0; byte < 256; ++byte)
        for (std::size_t at : {0, 5, 8, 15, 16}) {
            std::string text(17, 'x');
            text[at] = static_cast<char>(byte);
            // The other members vary too: the timestamp runs from 0 to -255, deleted alternates,
            // and the device id begins with the tested byte and is 17 down to 1 bytes long.
            rows.push_back({"e", text, text, -byte, byte % 2 == 0, text.substr(at)});
        }
    for (const auto& r : rows)
        EXPECT_EQ(encodedChangeRowSize(r), encodeChangeRow(r).size()) << encodeChangeRow(r);
    // What the encoder writes, the decoder reads back unchanged.
    ChangeRow row{"e\"", "k\\", std::string("\x1f\xe2\x82\xac", 4), INT64_MAX, true, "\t"};
    // The row needs escapes in all four of its strings and carries the largest timestamp, so a
    // mismatch between the two directions shows up in the comparison.
    auto decoded = std::get<SyncRequest>(decodeSyncRequestJson(withChange(encodeChangeRow(row))));
    EXPECT_EQ(decoded.changes.at(0), row);
}

// A page encoded row by row while it is read writes the same bytes as the whole response encoded at once.
TEST(SyncWire, EncodedPageRepliesAsTheResponse)
{
    const std::vector<ChangeRow> rows = {
        {"e", "k", std::nullopt, 5, true, "d"},
        {"e\"", "k\\", std::string("\x1f\xe2\x82\xac\n", 5), INT64_MIN, false, ""},
        {"item", "b0-1", std::string(300, 'p'), 1, false, "writer"},
    };
    // Runs from an empty page to one with all three rows, hence <= and not <.
    for (std::size_t n = 0; n <= rows.size(); ++n)
        for (bool more : {false, true}) {
            // The cursor follows the row count (0, 7, 14, 21), so its width changes from one digit
            // to two between pages.
            SyncResponse whole{static_cast<std::int64_t>(n * 7), {rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n)}, more};
            // The page starts with empty row text but already carries the final count n; the loop
            // below must append exactly that many rows.
            EncodedPage page{whole.cursor, {}, n, more};
            for (std::size_t i = 0; i < n; ++i) {
                // appendChangeRow writes no separator, so the caller puts a comma before each row
                // but the first.
                if (i)
                    page.rows += ',';
                // Stays empty for a row without payload, which must come out as null and not as an
                // empty string. Otherwise it points into rows, which outlives the call.
                std::optional<std::string_view> payload;
                if (rows[i].payload)
                    payload = *rows[i].payload;
                appendChangeRow(page.rows, ChangeRowView{rows[i].entity, rows[i].key, payload, rows[i].updatedAt,
                                                         rows[i].deleted, rows[i].deviceId});
            }
            // Comes before the moving call below, which gives the page away.
            EXPECT_EQ(encodePageReply(page), encodeSyncResponse(whole)) << n << " rows, hasMore " << more;
            EXPECT_EQ(encodePageReply(std::move(page)), encodeSyncResponse(whole)) << n << " rows in place, hasMore " << more;
        }
}

TEST(SyncWire, JsonContentTypes)
{
    // Case and parameters do not matter, and a +json suffix is accepted. The subtype must
    // otherwise match as a whole, so jsonx fails, as do a control byte after the type and a space
    // before the slash.
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"APPLICATION/JSON", true},
        {"application/vnd.tavro+json", true},
        {"text/plain", false},
        {"application/jsonx", false},
        {"application/", false},
        {"json", false},
        {"", false},
        {"application/json\x01", false},
        {"application /json", false},
    };
    for (const auto& [value, ok] : cases)
        EXPECT_EQ(isJsonContentType(value), ok) << value;
}

} // namespace
} // namespace tavro::relay
