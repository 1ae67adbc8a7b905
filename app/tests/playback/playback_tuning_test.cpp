/*
 * Checks the conversions from stored setting text to player options, mainly what comes out of odd
 * or unreadable text. The functions are called directly and the tests share no state.
 */
#include "playback/playback_tuning.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(PlaybackTuning, LanguageListsAndPreferences) {
  EXPECT_EQ(parseLangs("nl, de"), (QStringList{"nl", "de"}));
  // Commas and white space both separate, case is folded, and the second nl is dropped.
  EXPECT_EQ(parseLangs(" NL,,, de  nl ,\tfr,"), (QStringList{"nl", "de", "fr"}));
  EXPECT_EQ(parseLangs(" , "), QStringList());
  EXPECT_EQ(langOrNull(QString(" EN ")), QString("en"));
  EXPECT_EQ(langOrNull(QString("off")), std::nullopt);
  // With the flag set, "off" passes as a choice; without it, it reads as no language.
  EXPECT_EQ(langOrNull(QString("Off"), true), QString("off"));
  EXPECT_EQ(langOrNull(QString("  ")), std::nullopt);

  EXPECT_EQ(langPref(langKeys(std::nullopt, parseLangs("nl, de"), std::nullopt, "en")),
            "nl,nld,dut,de,deu,ger,en,eng");
  // First, the set and last in order; duplicates and "off" left out; unknown keys pass alone.
  EXPECT_EQ(langKeys(QString("fr"), {"nl", "fr", "off"}, QString("NLD"), "de"),
            (QStringList{"fr", "nl", "de", "en"}));
  EXPECT_EQ(langPref({"xx"}), "xx");
}

TEST(PlaybackTuning, StoredNumbers) {
  // One text, three rules. Speed takes 3 but refuses 3.5 and 0. Volume is clamped, so 140 gives
  // 100 and -4 gives 0. The subtitle scale keeps 140 and -4 and falls back to 1 when the text is
  // no finite number.
  const struct {
    std::optional<QString> text;
    std::optional<double> speed;
    std::optional<double> volume;
    double subScale;
  } rows[] = {
      {QString("3"), 3.0, 3.0, 3.0},
      {QString("3.5"), std::nullopt, 3.5, 3.5},
      {QString("0"), std::nullopt, 0.0, 0.0},
      {QString("140"), std::nullopt, 100.0, 140.0},
      {QString("-4"), std::nullopt, 0.0, -4.0},
      {QString("nan"), std::nullopt, std::nullopt, 1.0},
      {QString("inf"), std::nullopt, std::nullopt, 1.0},
      {QString("fast"), std::nullopt, std::nullopt, 1.0},
      {std::nullopt, std::nullopt, std::nullopt, 1.0},
  };
  for (const auto &row : rows) {
    const std::string name = row.text.value_or("<none>").toStdString();
    EXPECT_EQ(storedSpeed(row.text), row.speed) << name;
    EXPECT_EQ(storedVolume(row.text), row.volume) << name;
    EXPECT_EQ(storedSubScale(row.text), row.subScale) << name;
  }
  EXPECT_EQ(equaliserFilter("bass"), QString("lavfi=[equalizer=f=80:t=q:w=1.2:g=5]"));
  // A known name without a filter gives empty text, an unknown name gives no value.
  EXPECT_EQ(equaliserFilter("off"), QString(""));
  EXPECT_EQ(equaliserFilter("loud"), std::nullopt);
}

}  // namespace
}  // namespace tavro
