// The Stremio import's rules without a window: when Import is ready, the
// options as sent, the summary of a reply (read leniently) and the error texts.
#include "features/addons/stremio_import_dialog.h"
#include "l10n/l10n.h"
#include "model/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavro {
namespace {

// Calls the import's rules directly with made-up forms, replies and exceptions. The expected
// summary lines are built from the same catalogue that is passed to the function under test, so
// those rows check which lines appear, their order and their counts, not the wording. ErrorTexts
// does spell out two sentences in full. The catalogue is loaded on the first call of en() and kept
// in a static, so the reference stays valid across the tests.
const AppLocalizations &en() {
  static const std::unique_ptr<AppLocalizations> catalogue = lookupAppLocalizations(AppLocale::parse(u"en"));
  return *catalogue;
}

TEST(StremioImportRules, ReadyTable) {
  // Sets the mode and the texts only. The options and busy keep their defaults, and the first row
  // shows that those defaults allow an import.
  const auto form = [](bool key, QString email, QString password, QString authKey) {
    StremioForm f;
    f.keyMode = key;
    f.email = std::move(email);
    f.password = std::move(password);
    f.authKey = std::move(authKey);
    return f;
  };
  // Copies of a complete sign-in form, each changed in one respect, so a wrong result points to
  // the options or to busy and not to a missing text.
  StremioForm allOff = form(false, "a@b.c", "pw", {});
  allOff.addons = allOff.library = allOff.progress = false;
  StremioForm oneOn = allOff;
  oneOn.progress = true;
  StremioForm busy = form(false, "a@b.c", "pw", {});
  busy.busy = true;
  // Blanks count in a password but not in an e-mail or a key. Each mode looks only at its own
  // fields, so a filled sign-in form does not help in key mode, nor a key in sign-in mode.
  const struct {
    const char *name;
    StremioForm form;
    bool ready;
  } cases[] = {
      {"sign-in filled", form(false, "a@b.c", "pw", {}), true},
      {"all options off", allOff, false},
      {"one option on", oneOn, true},
      {"busy", busy, false},
      {"password of blanks counts", form(false, "a@b.c", "   ", {}), true},
      {"e-mail of blanks does not", form(false, "  \t", "pw", {}), false},
      {"no password", form(false, "a@b.c", "", {}), false},
      {"key mode ignores sign-in fields", form(true, "a@b.c", "pw", {}), false},
      {"key of blanks", form(true, {}, {}, "   "), false},
      {"key trimmed", form(true, {}, {}, "  k  "), true},
      {"sign-in mode ignores the key", form(false, {}, {}, "k"), false},
  };
  for (const auto &c : cases) EXPECT_EQ(stremioReady(c.form), c.ready) << c.name;
}

TEST(StremioImportRules, OptionsTravelInOrderWithoutBlanks) {
  StremioImportRequest request;
  request.progress = false;
  // Compares the exact text, so the order of the keys matters as well as their values.
  EXPECT_EQ(request.options().dump(), R"({"addons":true,"library":true,"progress":false})");
  request.addons = false;
  request.progress = true;
  EXPECT_EQ(request.options().dump(), R"({"addons":false,"library":true,"progress":true})");
}

TEST(StremioImportRules, SummaryLinesAndLenientCounts) {
  using json::Json;
  const AppLocalizations &t = en();
  // A section that is missing or is no object gives no line. Failed may be a list, counted by its
  // length, or a number. With 3 skipped in the library and 5 in progress the line says 5, not 8,
  // and zeros give no such line. Numbers are cut to whole ones and held between 0 and 2147483647:
  // 2.9 gives 2, -4 gives 0 and 1e300 the maximum. Texts count only if they are all digits, so
  // "007" is 7 and "12a" is 0.
  const struct {
    const char *name;
    const char *reply;
    QStringList lines;
  } cases[] = {
      {"empty", "{}", {}},
      {"not an object", "[1,2]", {}},
      {"everything",
       R"({"addons":{"installed":3,"skipped":1,"failed":["x","y"]},"library":{"added":5,"already":2,"skipped":3},)"
       R"("progress":{"resumed":4,"watched":6,"skipped":5},"signedOut":true})",
       {t.importStremioResult("3", "1", "2"), t.stremioResultLibrary("5", "2"), t.stremioResultProgress("4", "6"),
        t.stremioResultSkipped("5"), t.stremioSignedOut()}},
      {"failed absent, sign-out failed", R"({"addons":{"installed":1},"signedOut":false})",
       {t.importStremioResult("1", "0", "0"), t.stremioSignOutFailed()}},
      {"skipped both zero", R"({"library":{"skipped":0},"progress":{"skipped":0}})",
       {t.stremioResultLibrary("0", "0"), t.stremioResultProgress("0", "0")}},
      {"counts of other types", R"({"addons":{"installed":"3","skipped":null,"failed":2},"library":{"added":2.9,"already":1e300}})",
       {t.importStremioResult("3", "0", "2"), t.stremioResultLibrary("2", "2147483647")}},
      {"negative and odd texts", R"({"library":{"added":-4,"already":"12a","skipped":"007"}})",
       {t.stremioResultLibrary("0", "0"), t.stremioResultSkipped("7")}},
      {"huge digit text", R"({"library":{"added":"99999999999999999999999"}})",
       {t.stremioResultLibrary("2147483647", "0")}},
      {"sections of another type", R"({"addons":[],"library":[],"progress":"x","signedOut":"yes"})", {}},
      {"failed of another type", R"({"addons":{"failed":"many"}})", {t.importStremioResult("0", "0", "0")}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(stremioSummaryLines(t, Json::parse(c.reply)), c.lines) << c.name;
  }
}

TEST(StremioImportRules, ErrorTexts) {
  const AppLocalizations &t = en();
  // Packs the text into an exception pointer, the form in which the function takes a failure. The
  // first two failures carry the same msg, so their different sentences can only come from the
  // code.
  const auto failure = [](const char *text) { return std::make_exception_ptr(std::runtime_error(text)); };
  EXPECT_EQ(stremioErrorText(t, failure(R"(tavro-err:{"code":"stremio_auth","msg":"no"})")),
            QStringLiteral("Stremio didn't accept that email and password."));
  EXPECT_EQ(stremioErrorText(t, failure(R"(tavro-err:{"code":"stremio_session","msg":"no"})")),
            QStringLiteral("Stremio didn't accept that auth key. Copy a fresh one and try again."));
  const auto offline = failure(R"(tavro-err:{"code":"offline","msg":"down"})");
  // A code without a sentence of its own gets the general text for that failure.
  EXPECT_EQ(stremioErrorText(t, offline), friendlyErrorL(t, offline));
}

}  // namespace
}  // namespace tavro
