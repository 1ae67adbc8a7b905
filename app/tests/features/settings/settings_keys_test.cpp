// The settings readers, one table per rule, with the stored texts the store
// can hold after other versions, other devices or hand edits.
#include "services/settings_keys.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using Stored = std::optional<QString>;

TEST(SettingsKeys, ReadersTable) {
  struct Case {
    Stored stored;
    bool flag;         // "ui.*": only "1"
    bool updateCheck;  // on unless "0"
    bool bridge;       // default on; trimmed "0", "false", "off" are off
  };
  const Case cases[] = {
      {std::nullopt, false, true, true},
      {QString("1"), true, true, true},
      {QString("0"), false, false, false},
      {QString(""), false, true, true},
      {QString("true"), false, true, true},
      {QString("false"), false, true, false},
      {QString("off"), false, true, false},
      {QString(" off "), false, true, false},
      {QString("\u00A0off\uFEFF"), false, true, false},
      {QString("\toff\n"), false, true, false},
      {QString("Off"), false, true, true},
      {QString("FALSE"), false, true, true},
      {QString("no"), false, true, true},
      {QString(" 0"), false, true, false},
      {QString(" 1"), false, true, true},
      {QString("00"), false, true, true},
  };
  for (const Case &c : cases) {
    const std::string label = c.stored ? "\"" + c.stored->toStdString() + "\"" : "missing";
    EXPECT_EQ(keys::flagOn(c.stored), c.flag) << label;
    EXPECT_EQ(keys::updateCheckOn(c.stored), c.updateCheck) << label;
    EXPECT_EQ(keys::switchOn(c.stored), c.bridge) << label;
  }
  // A default-off switch stays off only while nothing is stored.
  EXPECT_FALSE(keys::switchOn(std::nullopt, false));
  EXPECT_TRUE(keys::switchOn(QString("no"), false));
  EXPECT_FALSE(keys::switchOn(QString("off"), false));
}

TEST(SettingsKeys, StringListsTable) {
  struct Case {
    Stored stored;
    QStringList list;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {QString(""), {}},
      {QString("not json"), {}},
      {QString("{\"a\":\"b\"}"), {}},
      {QString("\"top\""), {}},
      {QString("[\"addon/movie/top\""), {}},
      {QString("[]"), {}},
      {QString("[1,\"addon/movie/top\",null,{\"k\":\"v\"},[\"x\"],true]"), {"addon/movie/top"}},
      {QString("[\"b\",\"a\",\"b\"]"), {"b", "a", "b"}},
      {QString(" [\"x\"] "), {"x"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keys::stringListOf(c.stored), c.list) << (c.stored ? c.stored->toStdString() : "missing");
  }
}

TEST(SettingsKeys, FlagsAndPerTitleKeys) {
  EXPECT_EQ(keys::flagText(true), "1");
  EXPECT_EQ(keys::flagText(false), "0");
  // What a flag writer stores, the flag reader reads back.
  EXPECT_TRUE(keys::flagOn(keys::flagText(true)));
  EXPECT_FALSE(keys::flagOn(keys::flagText(false)));
  EXPECT_FALSE(keys::switchOn(keys::flagText(false)));
  EXPECT_EQ(keys::playerSubLang("tt0111161"), "player.subLang.tt0111161");
  EXPECT_EQ(keys::playerAudioLang("kitsu:1"), "player.audioLang.kitsu:1");
}

}  // namespace
}  // namespace tavro
