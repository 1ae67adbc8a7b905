/*
 * Checks the board and search event parsers and the decoders for whole browse payloads. The event
 * parsers take JSON text, pick a variant by its kind and fill it, throwing when the content does
 * not fit. The browse test runs the same numbers through the text decoder and through fromJson,
 * and demands equal values and equal failures. Malformed text raises FormatError there, while
 * well-formed JSON of the wrong shape raises TypeError.
 */
#include "model/models_events.h"
#include "model/models_meta.h"
#include "test_json.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(BoardEventParse, Kinds) {
  const auto row = parseBoardEvent(R"({"kind":"row","row":{"key":"k","position":2.5,"items":[{"id":"a"},1]}})");
  ASSERT_TRUE(std::holds_alternative<BoardRowEvent>(row));
  EXPECT_EQ(std::get<BoardRowEvent>(row).row.position, 2);
  EXPECT_EQ(std::get<BoardRowEvent>(row).row.items.size(), 1);

  EXPECT_TRUE(std::holds_alternative<BoardRowErrorEvent>(
      parseBoardEvent(R"({"kind":"rowError","position":1.5,"title":"T","error":"E"})")));
  // A missing kind, or one that is not a string, ends up as a done event:
  // {"kind":["row"],"total":1} yields a total of 1.
  EXPECT_EQ(std::get<BoardDoneEvent>(parseBoardEvent("{}")).total, 0);
  EXPECT_EQ(std::get<BoardDoneEvent>(parseBoardEvent(R"({"kind":"done","total":4})")).total, 4);
  EXPECT_EQ(std::get<BoardDoneEvent>(parseBoardEvent(R"({"kind":["row"],"total":1})")).total, 1);

  // The list mixes wrongly shaped JSON with a text that is cut off, so the loop accepts any
  // exception type.
  const char *failing[] = {
      R"({"kind":"row"})",                      // row missing: an error, not a done event
      R"({"kind":"row","row":[]})",
      R"({"kind":"row","row":{"key":"k"}})",
      R"({"kind":"rowError","error":3})",
      R"({"kind":"rowError","position":"1"})",
      R"({"total":"4"})",
      R"([])",
      R"({"kind":"row",)",
  };
  for (const char *text : failing) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(parseBoardEvent(text));
  }
}

TEST(SearchEventParse, Kinds) {
  const auto section = parseSearchEvent(R"({"kind":"section","title":"Films","items":[]})");
  ASSERT_TRUE(std::holds_alternative<SearchSectionEvent>(section));
  EXPECT_TRUE(std::get<SearchSectionEvent>(section).items.isEmpty());
  EXPECT_EQ(std::get<SearchSectionEvent>(section).mediaType, "movie");
  EXPECT_TRUE(std::holds_alternative<SearchDoneEvent>(parseSearchEvent(R"({"kind":"done"})")));
  // A section must have items and they must be a list, though an empty list is fine. One bad item,
  // here a numeric id, fails the whole section.
  EXPECT_THROW(parseSearchEvent(R"({"kind":"section"})"), TypeError);
  EXPECT_THROW(parseSearchEvent(R"({"kind":"section","items":{}})"), TypeError);
  EXPECT_THROW(parseSearchEvent(R"({"kind":"section","items":[{"id":1}]})"), TypeError);
}

// Browse payloads go through a faster reader; it must agree with the strict one.
TEST(BrowsePayloads, FastReaderAgreesWithStrictReader) {
  struct {
    const char *position;
    // Empty means that both readers must throw. The two limits of qint64 are accepted exactly, and
    // 9223372036854775808, one above the maximum, is refused rather than rounded or wrapped.
    std::optional<qint64> expected;
  } numbers[] = {{"3", 3},
                 {"-2.9", -2},
                 {"9223372036854775807", INT64_MAX},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", {}},
                 {"18446744073709551616", {}},
                 {"1e300", {}},
                 {"true", {}}};
  for (const auto &n : numbers) {
    SCOPED_TRACE(n.position);
    const std::string row = std::string(R"({"key":"k","position":)") + n.position + "}";
    if (n.expected) {
      // The board decoder expects a list, so the row is wrapped in brackets here, while fromJson
      // takes the bare row.
      EXPECT_EQ(decodeHomeBoard("[" + row + "]")[0].position, *n.expected);
      EXPECT_EQ(CatalogRow::fromJson(testing::J(row)).position, *n.expected);
    } else {
      EXPECT_THROW(decodeHomeBoard("[" + row + "]"), TypeError);
      EXPECT_THROW(CatalogRow::fromJson(testing::J(row)), TypeError);
    }
  }
  // Strict UTF-8 and surrogates, whichever reader takes the text.
  EXPECT_THROW(decodeCatalogPage("{\"items\":[{\"id\":\"\xed\xa0\x80\"}]}"), FormatError);
  EXPECT_THROW(decodeCatalogPage(R"({"items":[{"id":"\udc00"}]})"), FormatError);
  EXPECT_THROW(decodeCatalogPage(R"({"items":[{"id":"\ud800x"}]})"), FormatError);
  EXPECT_EQ(decodeCatalogPage(R"({"items":[{"id":"\ud83d\ude00"}]})").items[0].id, QString::fromUtf8("\xf0\x9f\x98\x80"));
  // Anything left after the complete object is an error, even though the object itself is valid.
  EXPECT_THROW(decodeCatalogPage(R"({"items":[]} x)"), FormatError);
  EXPECT_THROW(decodeCatalogPage(R"({"hasMore":NaN})"), FormatError);
  // Deep nesting is refused before either reader recurses into it.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_THROW(decodeCatalogPage(R"({"items":[{"id":"a","x":)" + deep + "}]}"), FormatError);
  EXPECT_THROW(json::parse(deep), FormatError);
  // The limit is 512 open levels: three around the item's member, the rest in it.
  const auto nested = [](int levels) {
    return R"({"items":[{"id":"a","x":)" + std::string(size_t(levels), '[') + std::string(size_t(levels), ']') + "}]}";
  };
  // The page object, its items list and the item make three levels, so 509 brackets reach exactly
  // 512 and 510 go one over.
  EXPECT_EQ(decodeCatalogPage(nested(509)).items[0].id, "a");
  EXPECT_THROW(decodeCatalogPage(nested(510)), FormatError);
  // The event form has five levels around the brackets: event, row, items, item and the object in
  // x. With 507 that makes 512, and with 508 it makes 513.
  EXPECT_EQ(std::get<BoardRowEvent>(parseBoardEvent(R"({"kind":"row","row":{"key":"k","position":1,"items":[{"id":"a","x":{"y":)" +
                                                    std::string(507, '[') + std::string(507, ']') + "}}]}}"))
                .row.items.size(),
            1);
  EXPECT_THROW(parseBoardEvent(R"({"kind":"row","row":{"key":"k","position":1,"items":[{"id":"a","x":{"y":)" +
                               std::string(508, '[') + std::string(508, ']') + "}}]}}"),
               FormatError);
  // A repeated member: the last one counts in both.
  EXPECT_EQ(decodeCatalogPage(R"({"items":[{"id":"a","id":"b"}]})").items[0].id, "b");
  // The escaped first value must not change which member wins.
  EXPECT_EQ(decodeCatalogPage(R"({"items":[{"id":"\u00e9","id":"b"}]})").items[0].id, "b");
}

} // namespace
} // namespace tavro
