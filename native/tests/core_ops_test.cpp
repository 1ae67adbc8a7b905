// The core's own operations on a real data folder: initCore, settings, the log.
#include <gtest/gtest.h>

#include <fstream>

#include "core_harness.h"

namespace tavro::testing {
namespace {

// The refused second folder must leave the first database open, which the final read of "k" shows.
TEST(InitCore, OpensDatabaseAndLogInTheDataFolder) {
  CoreHarness h;
  h.call<Op::initApp>().expectOk();
  h.initCore();
  // The write comes before the file checks because the -wal file is only sure to exist once
  // something was written and a connection is still open.
  h.call<Op::settingsSet>("k", "v").expectOk();
  EXPECT_TRUE(std::filesystem::exists(h.dataDir() / "tavro.db"));
  EXPECT_TRUE(std::filesystem::exists(h.dataDir() / "tavro.db-wal"));  // WAL mode
  EXPECT_TRUE(std::filesystem::exists(h.dataDir() / "tavro.log"));
  // The same folder again is fine; another one is refused.
  h.initCore();
  auto other = h.call<Op::initCore>((h.dataDir().parent_path() / "other").string());
  EXPECT_EQ(other.errorCode(), "db");
  EXPECT_EQ(h.call<Op::settingsGet>("k").optString(), "v");
}

TEST(InitCore, RetryAfterAFailureWorks) {
  CoreHarness h;
  // A file where the folder should be: creating the folder fails.
  std::filesystem::create_directories(h.dataDir().parent_path());
  // The stream is a temporary, closed at the end of this statement, so the blocking file is on
  // disk before initCore runs. Its parent folder had to be created first, as ofstream makes no
  // folders.
  std::ofstream(h.dataDir()) << "in the way";
  auto failed = h.call<Op::initCore>(h.dataDir().string());
  EXPECT_EQ(failed.errorCode(), "disk");
  EXPECT_EQ(h.call<Op::settingsGet>("k").errorCode(), "db");  // nothing is open

  std::filesystem::remove(h.dataDir());
  h.initCore();
  h.call<Op::settingsSet>("k", "v").expectOk();
  // An empty path gives "invalid" even while a database is open, not the "db" that another folder
  // gets.
  EXPECT_EQ(h.call<Op::initCore>("").errorCode(), "invalid");
}

TEST(Settings, RoundTripKeepsAbsentDistinctFromEmpty) {
  CoreHarness h;
  h.initCore();
  EXPECT_EQ(h.call<Op::settingsGet>("missing").optString(), std::nullopt);
  // Quotes, backslashes, SQL text and multi-byte characters must come back byte for byte, in keys
  // as well as in values.
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"ui.locale", "de"},
      {"it's'; DROP TABLE settings; --", "quote ' and \" and \\"},
      {"player.lastSource.dHQx", R"({"url":"http://127.0.0.1/a","headers":{}})"},
      {"unicode", "\xE2\x80\xA6 \xF0\x9F\x8E\xAC"},
  };
  // All writes finish before the first read, so a key that overwrote another one would show up.
  for (const auto& [key, value] : cases) h.call<Op::settingsSet>(key, value).expectOk();
  for (const auto& [key, value] : cases) EXPECT_EQ(h.call<Op::settingsGet>(key).optString(), value) << key;
  h.call<Op::settingsSet>("ui.locale", "fr").expectOk();
  EXPECT_EQ(h.call<Op::settingsGet>("ui.locale").optString(), "fr");
}

TEST(Settings, PersistAcrossInstances) {
  std::filesystem::path dir;
  {
    CoreHarness first;
    first.initCore();
    first.call<Op::settingsSet>("k", "kept").expectOk();
    // The folder name is fixed, so leftovers of an earlier run are removed first; copying onto
    // existing files would fail.
    dir = std::filesystem::temp_directory_path() / "tavro-settings-persist";
    std::filesystem::remove_all(dir);
    // Shutting down before the copy means no open connection is changing the database files while
    // they are read.
    first.shutdown();
    std::filesystem::copy(first.dataDir(), dir);
  }
  CoreHarness second;
  second.call<Op::initCore>(dir.string()).expectOk();
  EXPECT_EQ(second.call<Op::settingsGet>("k").optString(), "kept");
  second.shutdown();
  std::filesystem::remove_all(dir);
}

TEST(Settings, CallsRunInDispatchOrder) {
  CoreHarness h;
  h.initCore();
  // Fire many writes without waiting, then read: the read sees the last one.
  std::vector<int64_t> ports;
  for (int i = 0; i < 200; ++i) {
    // dispatchRaw returns a port without waiting for the reply, so up to 200 writes can be pending
    // when the read is dispatched. The read gives "199" only if it runs after all of them. The
    // replies are collected afterwards.
    ports.push_back(h.dispatchRaw(static_cast<int32_t>(Op::settingsSet), encodeArgs<Op::settingsSet>("n", std::to_string(i))));
  }
  EXPECT_EQ(h.call<Op::settingsGet>("n").optString(), "199");
  for (auto port : ports) EXPECT_TRUE(h.wait(port).ok());
}

// Returns up to n lines as a JSON array, oldest first, so the newest line is the last element.
Json recent(CoreHarness& h, uint32_t n) { return h.call<Op::traceRecent>(n).json(); }

TEST(Trace, LinesInTheClientFormat) {
  CoreHarness h;
  h.initCore();
  h.call<Op::traceClear>().expectOk();
  h.call<Op::traceLog>("info", "app", "hello").expectOk();
  h.call<Op::traceLog>("warn", "nav", "two\nlines\r").expectOk();
  h.call<Op::traceLog>("error", "startup", "bad").expectOk();
  const auto lines = recent(h, 10);
  ASSERT_EQ(lines.size(), 3u);
  const std::string first = lines[0];
  // 2026-12-14T21:05:09.120345Z INFO  ui/app: hello (microseconds may be dropped)
  ASSERT_GE(first.size(), 24u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[19], '.');
  const auto z = first.find('Z');
  // The date and time take 19 characters and the dot one more, so Z stands at index 23 after three
  // digits or at 26 after six.
  ASSERT_TRUE(z == 23 || z == 26) << first;
  // Each line its own: a time on a whole millisecond is written without microseconds.
  const auto afterTime = [](const Json& line) {
    const std::string text = line;
    return text.substr(text.find('Z') + 1);
  };
  EXPECT_EQ(afterTime(lines[0]), " INFO  ui/app: hello");
  // The level is padded to five characters, which is why WARN has two spaces behind it and ERROR
  // has one. Line breaks in the message become visible escapes.
  EXPECT_EQ(afterTime(lines[1]), " WARN  ui/nav: two\\nlines\\r");
  EXPECT_EQ(afterTime(lines[2]), " ERROR ui/startup: bad");
  EXPECT_EQ(recent(h, 1).size(), 1u);
  // The limit counts back from the newest line, and a limit of 0 gives an empty array.
  EXPECT_EQ(recent(h, 1)[0], lines[2]);
  EXPECT_EQ(recent(h, 0).size(), 0u);
}

// Some literals are split, as in "\x07" "clear", because the hex escape would otherwise swallow
// the c. The NUL case passes its length of 8, since a C string would end at the NUL. Escaping goes
// by code point: the bytes E2 80 A8 are escaped as U+2028, while the dash E2 80 94 passes
// unchanged.
TEST(Trace, ControlCharactersAreEscapedSoOneEntryIsOneHarmlessLine) {
  // An add-on's name can reach the log: none of its controls may act on a terminal or split the line.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {"\x1b]0;title\x07" "clear\x1b[2J", R"(\u001b]0;title\u0007clear\u001b[2J)"},
      {std::string("nul\0del\x7f", 8), R"(nul\u0000del\u007f)"},
      {"next\xc2\x85line\xc2\x9b" "csi", R"(next\u0085line\u009bcsi)"},
      {"sep\xe2\x80\xa8" "ERROR core/sync: FORGED\xe2\x80\xa9", R"(sep\u2028ERROR core/sync: FORGED\u2029)"},
      {"Deutsch \xc3\xa4 \xe6\x97\xa5 \xe2\x80\x94", "Deutsch \xc3\xa4 \xe6\x97\xa5 \xe2\x80\x94"},
  };
  for (const auto& [in, out] : cases) {
    // Time 0 gives a fixed prefix, so the whole line can be compared.
    EXPECT_EQ(core::TraceLog::formatLine(0, "warn", "core", "addons", in),
              "1970-01-01T00:00:00.000Z WARN  core/addons: " + out);
  }
}

TEST(Trace, Timestamps) {
  const std::pair<int64_t, std::string> cases[] = {
      {1797282309120345, "2026-12-14T21:05:09.120345Z"},
      {1797282309120000, "2026-12-14T21:05:09.120Z"},
      {0, "1970-01-01T00:00:00.000Z"},
  };
  // A remainder of 120345 microseconds prints six digits, while 120000 is a whole 120 milliseconds
  // and prints three.
  for (const auto& [micros, text] : cases) EXPECT_EQ(core::TraceLog::timestamp(micros), text);
}

TEST(Trace, VerboseSwitchKeepsDebugLines) {
  CoreHarness h;
  h.initCore();
  h.call<Op::traceClear>().expectOk();
  h.call<Op::traceLog>("debug", "app", "hidden").expectOk();
  h.call<Op::traceSetVerbose>(true).expectOk();
  h.call<Op::traceLog>("debug", "app", "shown").expectOk();
  h.call<Op::traceSetVerbose>(false).expectOk();
  h.call<Op::traceLog>("debug", "app", "hidden too").expectOk();
  // The lines are read after verbose was switched off again, yet "shown" is there: the switch
  // decides when a line is logged, not when it is read.
  const auto lines = recent(h, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].get<std::string>().find("DEBUG ui/app: shown"), std::string::npos);
}

TEST(Trace, PathsClearAndLinesBeforeInitCore) {
  CoreHarness h;
  h.call<Op::traceLog>("info", "app", "early").expectOk();
  auto before = h.call<Op::tracePaths>().json();
  EXPECT_TRUE(before["file"].is_null());
  // With no file open yet, the line is still readable, and initCore later writes it to the file.
  EXPECT_EQ(recent(h, 5).size(), 1u);

  h.initCore();
  auto paths = h.call<Op::tracePaths>().json();
  EXPECT_EQ(paths["file"], (h.dataDir() / "tavro.log").string());
  EXPECT_EQ(paths["dir"], h.dataDir().string());
  std::ifstream file(h.dataDir() / "tavro.log");
  std::string content((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(content.find("ui/app: early"), std::string::npos);  // the early line was kept

  h.call<Op::traceClear>().expectOk();
  EXPECT_EQ(recent(h, 5).size(), 0u);
  // Clearing empties the current log but leaves the file in place; file_size would throw if it
  // were gone.
  EXPECT_EQ(std::filesystem::file_size(h.dataDir() / "tavro.log"), 0u);
}

TEST(Trace, RotatesAndReadsAcrossFiles) {
  core::CoreInstance::Options options;
  // A line here takes about 48 bytes, so 400 bytes hold eight or nine. Forty lines therefore
  // rotate the log several times, and the 12 lines read below need more than one file.
  options.trace.maxBytes = 400;
  options.trace.keepFiles = 2;
  CoreHarness h(options);
  h.initCore();
  for (int i = 0; i < 40; ++i) h.call<Op::traceLog>("info", "t", "line " + std::to_string(i)).expectOk();
  EXPECT_TRUE(std::filesystem::exists(h.dataDir() / "tavro.log.1"));
  EXPECT_TRUE(std::filesystem::exists(h.dataDir() / "tavro.log.2"));
  EXPECT_FALSE(std::filesystem::exists(h.dataDir() / "tavro.log.3"));
  EXPECT_LE(std::filesystem::file_size(h.dataDir() / "tavro.log"), 400u);
  // The newest lines in order, reaching back into the rotated file.
  const auto lines = recent(h, 12);
  ASSERT_EQ(lines.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string line = lines[static_cast<size_t>(i)];
    EXPECT_TRUE(line.ends_with("ui/t: line " + std::to_string(28 + i))) << line;
  }
  // Clearing also removes the rotated files, otherwise old lines would still be read back.
  h.call<Op::traceClear>().expectOk();
  EXPECT_FALSE(std::filesystem::exists(h.dataDir() / "tavro.log.1"));
}

}  // namespace
}  // namespace tavro::testing
