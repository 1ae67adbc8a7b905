// The language fields' stores where their order matters, on the scriptable
// fake core: one store at a time in typing order, stores that go on after the
// page closed, a refused store in the middle, two fields that never wait for
// each other, and a late read at open that must not undo typing.
#include "core_fake_test_support.h"
#include "features/settings/language_preference_field.h"
#include "settings_rig.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using testing::FakeCoreControl;
using testing::SettingsRig;
using testing::waitUntil;
using wire::Op;

testing::Bytes optText(const std::optional<std::string> &text) {
  if (!text) return {0, 0};
  testing::Bytes out{0, 1};
  const auto len = static_cast<uint32_t>(text->size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(len >> shift));
  for (char c : *text) out.push_back(static_cast<uint8_t>(c));
  return out;
}

const testing::Bytes kStored{0};

// The page's own settings service keeps its values in memory, so the core's
// calls seen here are the fields' and the page's.
SettingsOps languageMemoryOps() {
  auto values = std::make_shared<QHash<QString, QString>>();
  SettingsOps ops;
  ops.get = [values](const QString &key) {
    const auto it = values->constFind(key);
    return Future<std::optional<QString>>::ready(it == values->constEnd() ? std::nullopt
                                                                          : std::optional<QString>(*it));
  };
  ops.set = [values](const QString &key, const QString &value) {
    values->insert(key, value);
    return Future<void>::ready();
  };
  return ops;
}

void withFields(SettingsScreenOps &ops) {
  ops.blocks[SettingsSlot::AudioLanguages] = AudioLanguageField::block;
  ops.blocks[SettingsSlot::SubtitleLanguages] = SubtitleLanguageField::block;
}

class LanguageFieldsOnFakeCore : public testing::OnFakeCore {
 protected:
  struct Store {
    int call;
    std::string key;
    std::string value;
  };

  // Every settingsSet so far, in call order.
  std::vector<Store> stores() {
    std::vector<Store> out;
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) != int32_t(Op::settingsSet)) continue;
      const testing::Bytes args = fake.callArgs(i);
      uint32_t keyLen = 0;
      std::memcpy(&keyLen, args.data(), 4);
      uint32_t valueLen = 0;
      std::memcpy(&valueLen, args.data() + 4 + keyLen, 4);
      out.push_back({i, std::string(args.begin() + 4, args.begin() + 4 + long(keyLen)),
                     std::string(args.begin() + 8 + long(keyLen), args.begin() + 8 + long(keyLen) + valueLen)});
    }
    return out;
  }
  std::vector<std::string> valuesOf(const std::string &key) {
    std::vector<std::string> out;
    for (const Store &s : stores()) {
      if (s.key == key) out.push_back(s.value);
    }
    return out;
  }
  int readOf(const std::string &key) {
    for (int i = 0; i < fake.callCount(); ++i) {
      if (fake.callFunc(i) == int32_t(Op::settingsGet) && firstStringArg(i) == key) return i;
    }
    return -1;
  }
  // Answers the held stores of `key` one by one as they come; each next one
  // must not be asked before the one before it was answered.
  void answerInTurn(const std::string &key, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      ASSERT_TRUE(waitUntil([&] { return valuesOf(key).size() == k + 1; })) << "store " << k;
      // While this one is out, the next waits in the chain.
      for (int i = 0; i < 3; ++i) QApplication::processEvents();
      ASSERT_EQ(valuesOf(key).size(), k + 1);
      const std::vector<Store> all = stores();
      int call = -1;
      std::size_t seen = 0;
      for (const Store &s : all) {
        if (s.key == key && seen++ == k) call = s.call;
      }
      ASSERT_TRUE(fake.post(fake.callPort(call), kStored));
    }
  }

  void openRaw(LanguagePreferenceField *field) {
    field->advancedTile()->setExpanded(true);
    field->rawField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->rawField()->hasFocus(); }));
  }
};

template <class T>
T *fieldIn(SettingsRig &rig, SettingsSlot slot) {
  return rig.screen->slot(slot)->findChild<T *>();
}

const std::vector<std::string> kTyped{"e", "en", "en,", "en,", "en, n", "en, nl"};

TEST_F(LanguageFieldsOnFakeCore, TypingStoresEveryTextInOrderOneAtATime) {
  for (int i = 0; i < 6; ++i) fake.hold(Op::settingsSet);
  SettingsRig rig(withFields, languageMemoryOps());
  auto *field = fieldIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  ASSERT_TRUE(field);
  openRaw(field);
  testing::typeText("en, nl");
  answerInTurn("audio.langs", kTyped.size());
  EXPECT_EQ(valuesOf("audio.langs"), kTyped);
  EXPECT_EQ(field->text(), "en, nl");
  EXPECT_TRUE(field->edited());
}

TEST_F(LanguageFieldsOnFakeCore, StoresGoOnAfterThePageClosed) {
  for (int i = 0; i < 6; ++i) fake.hold(Op::settingsSet);
  auto rig = std::make_unique<SettingsRig>(withFields, languageMemoryOps());
  auto *field = fieldIn<SubtitleLanguageField>(*rig, SettingsSlot::SubtitleLanguages);
  ASSERT_TRUE(field);
  openRaw(field);
  testing::typeText("en, nl");
  ASSERT_TRUE(waitUntil([&] { return valuesOf("sub.langs").size() == 1; }));
  // Back right after the last key: the page, its fields and the window go.
  rig.reset();
  answerInTurn("sub.langs", kTyped.size());
  EXPECT_EQ(valuesOf("sub.langs"), kTyped);
}

TEST_F(LanguageFieldsOnFakeCore, ARefusedStoreToastsOnceAndTheChainGoesOn) {
  fake.script(Op::settingsSet, {FakeCoreControl::reply(kStored)});
  fake.script(Op::settingsSet, {FakeCoreControl::reply(kStored)});
  fake.script(Op::settingsSet,
              {FakeCoreControl::reply(testing::errorString(R"(tavro-err:{"code":"disk","msg":"disk full"})"))});
  SettingsRig rig(withFields, languageMemoryOps());
  auto *field = fieldIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  ASSERT_TRUE(field);
  openRaw(field);
  testing::typeText("en, nl");
  ASSERT_TRUE(waitUntil([&] { return valuesOf("audio.langs").size() == kTyped.size(); }));
  EXPECT_EQ(valuesOf("audio.langs"), kTyped);
  // The error's own text, not a friendly paraphrase.
  ASSERT_TRUE(waitUntil([&] { return rig.messenger->currentText() == "Failed: disk full"; }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(rig.messenger->queued(), 0);
  // The field keeps what was typed.
  EXPECT_EQ(field->text(), "en, nl");
}

TEST_F(LanguageFieldsOnFakeCore, TheTwoFieldsDoNotWaitForEachOther) {
  fake.hold(Op::settingsSet);
  SettingsRig rig(withFields, languageMemoryOps());
  auto *audio = fieldIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  auto *subs = fieldIn<SubtitleLanguageField>(rig, SettingsSlot::SubtitleLanguages);
  ASSERT_TRUE(audio && subs);
  openRaw(audio);
  testing::typeText("j");
  ASSERT_TRUE(waitUntil([&] { return valuesOf("audio.langs").size() == 1; }));
  // The audio store is still out; the subtitle field's own store goes through.
  openRaw(subs);
  testing::typeText("d");
  ASSERT_TRUE(waitUntil([&] { return valuesOf("sub.langs") == std::vector<std::string>{"d"}; }));
  EXPECT_EQ(valuesOf("audio.langs").size(), 1u);
  // Meanwhile more audio typing queues behind the held store.
  openRaw(audio);
  testing::typeText("a");
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(valuesOf("audio.langs"), std::vector<std::string>{"j"});
  ASSERT_TRUE(fake.post(fake.callPort(stores().front().call), kStored));
  ASSERT_TRUE(waitUntil([&] { return valuesOf("audio.langs") == std::vector<std::string>({"j", "ja"}); }));
}

TEST_F(LanguageFieldsOnFakeCore, ALateReadAtOpenDoesNotOverwriteAnEditedField) {
  // The page's reads: TMDB key, anime bridge, two timings, then the fields'.
  for (int i = 0; i < 6; ++i) fake.hold(Op::settingsGet);
  SettingsRig rig(withFields, languageMemoryOps());
  auto *audio = fieldIn<AudioLanguageField>(rig, SettingsSlot::AudioLanguages);
  auto *subs = fieldIn<SubtitleLanguageField>(rig, SettingsSlot::SubtitleLanguages);
  ASSERT_TRUE(audio && subs);
  ASSERT_TRUE(waitUntil([&] { return readOf("audio.langs") >= 0 && readOf("sub.langs") >= 0; }));
  openRaw(audio);
  testing::typeText("fr");
  ASSERT_TRUE(fake.post(fake.callPort(readOf("audio.langs")), optText("ja, en")));
  ASSERT_TRUE(fake.post(fake.callPort(readOf("sub.langs")), optText("de")));
  ASSERT_TRUE(waitUntil([&] { return subs->text() == "de"; }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(audio->text(), "fr");
  EXPECT_EQ(audio->codes(), QStringList({"fr"}));
  EXPECT_EQ(subs->codes(), QStringList({"de"}));
  // Filling a field from the store stores nothing.
  EXPECT_TRUE(valuesOf("sub.langs").empty());
  EXPECT_FALSE(subs->edited());
}

}  // namespace
}  // namespace tavro
