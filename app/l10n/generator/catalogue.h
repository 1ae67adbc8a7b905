#pragma once

// Reading, checking and turning the per-language message data into C++.
// Shared by the generator tool and the tests that guard the committed output.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavro::l10n {

struct MessageArg {
  std::string name;
  std::string type;  // "String", "int" or "Object"
};

struct MessageKey {
  std::string name;
  std::vector<MessageArg> args;
};

struct LanguageTexts {
  std::string code;
  // In file order; checked against the key list by validateCatalogue.
  std::vector<std::pair<std::string, std::string>> texts;
};

struct Catalogue {
  std::vector<MessageKey> keys;
  std::vector<LanguageTexts> languages;  // in languageCodes() order
  std::map<std::string, std::set<std::string>> identical;
};

// A text cut at its placeholders: constant pieces and argument references.
struct TextPiece {
  bool isArg = false;
  std::string text;  // the constant text, or the argument name
};

// The 26 interface languages in alphabetical order.
const std::vector<std::string>& languageCodes();

// Reads keys.json, <code>.json for every language and identical.json.
// Throws std::runtime_error naming the file on a missing file or malformed JSON.
Catalogue loadCatalogue(const std::filesystem::path& dataDir);

// Every fault that would make the generated catalogue wrong, one line each
// ("de: seasonN: unknown placeholder {count}"); empty when the data is sound.
std::vector<std::string> validateCatalogue(const Catalogue& catalogue);

// Splits a text at "{name}" placeholders. Any brace pair without inner braces
// counts as a placeholder, so a mistyped name is reported rather than shown.
std::vector<TextPiece> splitText(const std::string& text);

// Per language, the keys whose text still equals English and are not listed
// as allowed to be identical.
std::map<std::string, std::vector<std::string>> untranslatedKeys(const Catalogue& catalogue);

// File name -> content of every generated source. Requires a valid catalogue.
std::map<std::string, std::string> generateSources(const Catalogue& catalogue);

}  // namespace tavro::l10n
