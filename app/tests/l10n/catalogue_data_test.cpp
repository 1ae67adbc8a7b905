// The message data: complete and well-formed in every language, and the
// committed generated catalogue in step with it.

#include "catalogue.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iostream>

namespace fs = std::filesystem;
using tavro::l10n::Catalogue;
using Json = nlohmann::ordered_json;

namespace {

// Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
// cannot be opened reads as empty and so differs from any generated text that is not.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete before anything
// loads it.
void writeJson(const fs::path& path, const Json& json) { std::ofstream(path) << json.dump(2); }

// Looks for a part of a message, so a case may leave out the prefix, as with "unknown placeholder
// {1}". Further problems in the list do no harm.
bool mentions(const std::vector<std::string>& problems, const std::string& needle) {
  for (const auto& p : problems)
    if (p.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(CatalogueData, EveryLanguageIsCompleteAndWellFormed) {
  const Catalogue c = tavro::l10n::loadCatalogue(TAVRO_L10N_DATA_DIR);
  // These totals are fixed by hand and have to be changed along with the data when a key or a
  // language is added or removed.
  EXPECT_EQ(c.keys.size(), 373u);
  ASSERT_EQ(c.languages.size(), 26u);
  const auto problems = tavro::l10n::validateCatalogue(c);
  // One failure per problem, so a single run shows them all.
  for (const auto& p : problems) ADD_FAILURE() << p;

  // Every language is translated; a text equal to English must be listed in identical.json.
  for (const auto& [code, keys] : tavro::l10n::untranslatedKeys(c)) {
    if (keys.empty()) continue;
    std::string list;
    for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
    ADD_FAILURE() << "untranslated in " << code << ": " << list;
  }
}

TEST(CatalogueData, CommittedSourcesMatchTheData) {
  // The sources are generated in memory and compared in both directions: each generated file must
  // equal its committed copy, and each committed file of the family must still be generated.
  const auto files = tavro::l10n::generateSources(tavro::l10n::loadCatalogue(TAVRO_L10N_DATA_DIR));
  const fs::path gen = TAVRO_L10N_GEN_DIR;
  for (const auto& [name, content] : files)
    EXPECT_TRUE(readFile(gen / name) == content)
        << name << " is out of date: build the target l10n_regenerate and commit app/l10n/gen";
  for (const auto& entry : fs::directory_iterator(gen)) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Files with other names in the directory are ignored.
    if (name.rfind("app_localizations", 0) == 0) {
      EXPECT_TRUE(files.count(name)) << "stray file " << name;
    }
  }
}

// A small catalogue on disk, broken in one way per case.
TEST(CatalogueData, ValidationReportsEachKindOfFault) {
  // Each case changes one of the three documents of a sound catalogue, in place, and names the
  // message this should bring.
  struct Case {
    const char* what;
    std::function<void(Json& keys, Json& de, Json& identical)> breakIt;
    const char* expected;
  };
  const Case cases[] = {
      {"missing key", [](Json&, Json& de, Json&) { de.erase("hello"); }, "de: hello: missing"},
      {"unknown key", [](Json&, Json& de, Json&) { de["bye"] = "Tschüss"; }, "de: bye: not a known key"},
      {"empty text", [](Json&, Json& de, Json&) { de["hello"] = ""; }, "de: hello: empty text"},
      {"blank text", [](Json&, Json& de, Json&) { de["hello"] = "  "; }, "de: hello: empty text"},
      {"unknown placeholder", [](Json&, Json& de, Json&) { de["seasonN"] = "Staffel {n} {season}"; },
       "de: seasonN: unknown placeholder {n}"},
      {"numbered placeholder", [](Json&, Json& de, Json&) { de["seasonN"] = "Staffel {1}"; },
       "unknown placeholder {1}"},
      {"placeholder twice", [](Json&, Json& de, Json&) { de["seasonN"] = "{season}/{season}"; },
       "de: seasonN: placeholder {season} used 2 times"},
      {"placeholder dropped", [](Json&, Json& de, Json&) { de["seasonN"] = "Staffel"; },
       "de: seasonN: placeholder {season} used 0 times"},
      {"order differs",
       [](Json&, Json& de, Json&) {
         // An ordered_json object keeps the order of insertion, so putting seasonN in first is
         // what turns the order around. The texts stay the same, which leaves the order as the
         // only fault.
         Json swapped = Json::object();
         swapped["seasonN"] = de["seasonN"];
         swapped["hello"] = de["hello"];
         de = swapped;
       },
       "de: keys not in the order of keys.json"},
      {"bad type", [](Json& keys, Json&, Json&) { keys["seasonN"]["args"][0]["type"] = "double"; },
       "unknown type double"},
      {"keyword argument", [](Json& keys, Json&, Json&) { keys["seasonN"]["args"][0]["name"] = "new"; },
       "argument new is not usable"},
      {"reserved key", [](Json& keys, Json&, Json&) { keys["of"] = {{"args", Json::array()}}; },
       "keys: of: not usable as a member name"},
      {"identical lists unknown key", [](Json&, Json&, Json& identical) { identical["de"] = {"nope"}; },
       "identical: de: unknown key nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    // The sound documents and the directory are made anew for every case, so faults do not add up.
    Json keys = Json::parse(R"({"hello": {"args": []},
        "seasonN": {"args": [{"name": "season", "type": "int"}]}})");
    Json de = Json::parse(R"({"hello": "Hallo", "seasonN": "Staffel {season}"})");
    Json identical = Json::object();
    c.breakIt(keys, de, identical);
    writeJson(root / "keys.json", keys);
    writeJson(root / "identical.json", identical);
    // Every language needs its file, or loading would throw before validation starts. Only German
    // takes the changed document; the others get the plain English texts.
    for (const std::string& code : tavro::l10n::languageCodes())
      writeJson(root / (code + ".json"),
                code == "de" ? de : Json::parse(R"({"hello": "Hello", "seasonN": "Season {season}"})"));
    const auto problems = tavro::l10n::validateCatalogue(tavro::l10n::loadCatalogue(root));
    EXPECT_TRUE(mentions(problems, c.expected)) << "got " << ::testing::PrintToString(problems);
  }
}

TEST(CatalogueData, UnreadableFilesNameTheFile) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  // The text breaks off after a comma, so parsing fails. The parse error of nlohmann is not a
  // std::runtime_error, so the loader has to turn it into one, with the file name in it.
  std::ofstream(root / "keys.json") << R"({"hello": {"args": []},)";
  try {
    tavro::l10n::loadCatalogue(root);
    FAIL() << "malformed JSON was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("keys.json"), std::string::npos) << e.what();
  }
  // Opening the stream again empties the file, and now the keys are valid. Loading gets as far as
  // the languages, none of which has a file, and the message must name cs.json.
  std::ofstream(root / "keys.json") << R"({"hello": {"args": []}})";
  try {
    tavro::l10n::loadCatalogue(root);
    FAIL() << "a missing language file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cs.json"), std::string::npos) << e.what();
  }
}

TEST(CatalogueData, SplitKeepsStrayBracesAsText) {
  using tavro::l10n::splitText;
  // Only {x} is an argument. The first brace meets another opening brace before it is closed, {}
  // holds no name and the last brace closes nothing, so all of these stay in the text around it.
  const auto pieces = splitText("a { b {x} c {} d }");
  // Stops here on a wrong count, since the lines below index the pieces.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "a { b ");
  EXPECT_TRUE(pieces[1].isArg);
  EXPECT_EQ(pieces[1].text, "x");
  EXPECT_EQ(pieces[2].text, " c {} d }");
}
