// Argument encoding into the core's memory and strict reply decoding.
#include <gtest/gtest.h>

#include "bridge/bridge_errors.h"
#include "bridge/native_binding.h"
#include "bridge/wire_codec.h"
#include "fake_core_control.h"

namespace tavro {
namespace {

using testing::FakeCoreControl;

// Checks the bytes the bridge writes for the core and how strictly it reads the replies.
// ArgumentBuffer gets its memory through a NativeBinding, so these tests share one static binding
// to the fake library, loaded on first use. A test appends values, then compares capacity and
// position or takes the finished bytes out with bytesOf(). ReplyReader needs no binding and runs
// over plain byte arrays.
NativeBinding& fakeBinding() {
  static NativeBinding binding(QString::fromStdString(FakeCoreControl::defaultDir()) + "/libtavro_native.so", "test");
  return binding;
}

// release() hands the vector to the caller, so the bytes are copied out before the memory is
// freed. The growth test calls this only to give the memory back.
std::vector<uint8_t> bytesOf(ArgumentBuffer& buffer) {
  auto h = buffer.release();
  std::vector<uint8_t> out(h.vec, h.vec + h.length);
  std::free(h.vec);  // the fake allocates with malloc
  return out;
}

TEST(ArgumentBuffer, GrowsByTheRules) {
  // Capacity and position are those expected right after the append, so a case follows the growth
  // step by step.
  struct Step {
    std::function<void(ArgumentBuffer&)> append;
    int32_t capacity;
    int32_t position;
  };
  const auto text = [](const char* s) { return [s](ArgumentBuffer& b) { b.appendString(QString::fromUtf8(s)); }; };
  const auto flag = [](ArgumentBuffer& b) { b.appendBool(true); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Growth starts from 8 bytes and takes the larger of double the capacity and the size needed.
  // The large text has 40 bytes after a 4-byte length: 44 is more than 16, so the capacity becomes
  // exactly 44. Single bytes may fill the buffer: the eighth bool leaves it at 8 of 8 and the
  // ninth grows it to 16.
  std::vector<Case> cases = {
      // The length field of "a" ends at 4, "a" at 5; b's length field ends at 9 >= 8: 16.
      {"settingsSet a b", {{text("a"), 8, 5}, {text("b"), 16, 10}}},
      // 4+2 = 6 fits; the next length field ends at 10: 16; 3 bytes end at 13.
      {"strings of 2 and 3", {{text("ab"), 8, 6}, {text("abc"), 16, 13}}},
      {"nine bools", {{flag, 8, 1}, {flag, 8, 2}, {flag, 8, 3}, {flag, 8, 4}, {flag, 8, 5}, {flag, 8, 6},
                      {flag, 8, 7}, {flag, 8, 8}, {flag, 16, 9}}},
      // A multi-byte append that would fill the buffer exactly grows it first.
      {"exact fill", {{[](ArgumentBuffer& b) { b.appendScalar<int64_t>(1); }, 16, 8}}},
      {"large text", {{text("0123456789012345678901234567890123456789"), 44, 44}}},
  };
  for (auto& c : cases) {
    ArgumentBuffer buffer(fakeBinding());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i].append(buffer);
      EXPECT_EQ(buffer.capacity(), c.steps[i].capacity) << c.name << " step " << i;
      EXPECT_EQ(buffer.position(), c.steps[i].position) << c.name << " step " << i;
    }
    bytesOf(buffer);
  }
}

TEST(ArgumentBuffer, Encodings) {
  struct Case {
    const char* name;
    std::function<void(ArgumentBuffer&)> append;
    std::vector<uint8_t> bytes;
  };
  // Numbers are written low byte first, and a text is its UTF-8 byte count in four bytes followed
  // by the bytes. An optional starts with 1 or 0, so a null QString inside an optional still
  // counts as present and is written as 1 and a zero length.
  const Case cases[] = {
      {"settingsSet a b",
       [](ArgumentBuffer& b) {
         b.appendString("a");
         b.appendString("b");
       },
       {0x01, 0, 0, 0, 0x61, 0x01, 0, 0, 0, 0x62}},
      {"empty text", [](ArgumentBuffer& b) { b.appendString(""); }, {0, 0, 0, 0}},
      {"absent optional", [](ArgumentBuffer& b) { b.appendOptString(std::nullopt); }, {0}},
      {"present empty optional", [](ArgumentBuffer& b) { b.appendOptString(QString()); }, {1, 0, 0, 0, 0}},
      {"uint64 -1", [](ArgumentBuffer& b) { b.appendScalar<uint64_t>(static_cast<uint64_t>(-1)); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint16", [](ArgumentBuffer& b) { b.appendScalar<uint16_t>(0x1234); }, {0x34, 0x12}},
      {"optional int64", [](ArgumentBuffer& b) { b.appendOptInt64(-2); },
       {1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"list", [](ArgumentBuffer& b) { b.appendStringList({"x", ""}); },
       {2, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0}},
      {"utf-8", [](ArgumentBuffer& b) { b.appendString(QString::fromUtf8("\xC3\xA9")); }, {2, 0, 0, 0, 0xC3, 0xA9}},
  };
  for (const auto& c : cases) {
    ArgumentBuffer buffer(fakeBinding());
    c.append(buffer);
    EXPECT_EQ(bytesOf(buffer), c.bytes) << c.name;
  }
}

// QByteArray copies the bytes, so the result may outlive the initializer list.
QByteArray raw(std::initializer_list<uint8_t> bytes) {
  return QByteArray(reinterpret_cast<const char*>(std::data(bytes)), qsizetype(bytes.size()));
}

TEST(ReplyReader, DecodesStrictly) {
  {
    const auto ok = raw({0x00, 0x02, 0, 0, 0, 0x6F, 0x6B});
    // Reading starts at offset 1, past the leading 0; the length 2 then covers 0x6F 0x6B, "ok".
    ReplyReader in(ok, 1);
    EXPECT_EQ(in.string(), "ok");
  }
  {
    const auto bom = raw({3, 0, 0, 0, 0xEF, 0xBB, 0xBF});
    ReplyReader in(bom);
    EXPECT_EQ(in.string(), QString(QChar(0xFEFF)));  // kept, not swallowed
  }
  struct Bad {
    const char* name;
    QByteArray bytes;
    bool format;  // else a range error
  };
  // A length that does not fit the data is a range error: four 0xFF bytes read as -1, and 5
  // promises more than the single byte left. Where the length fits but the bytes are not valid
  // UTF-8, it is a format error: 0xE2 opens a three-byte sequence, yet the length allows one byte.
  const Bad cases[] = {
      {"negative length", raw({0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"length past the end", raw({5, 0, 0, 0, 'a'}), false},
      {"short length", raw({1, 0}), false},
      {"invalid byte", raw({2, 0, 0, 0, 0xC3, 0x28}), true},
      {"overlong form", raw({2, 0, 0, 0, 0xC0, 0xAF}), true},
      {"surrogate", raw({3, 0, 0, 0, 0xED, 0xA0, 0x80}), true},
      {"truncated sequence", raw({1, 0, 0, 0, 0xE2}), true},
  };
  for (const auto& c : cases) {
    ReplyReader in(c.bytes);
    if (c.format) {
      EXPECT_THROW(in.string(), BridgeFormatError) << c.name;
    } else {
      EXPECT_THROW(in.string(), std::out_of_range) << c.name;
    }
  }
  const auto shortInt = raw({1, 2, 3});
  ReplyReader in(shortInt);
  EXPECT_THROW(in.int64(), std::out_of_range);
}

}  // namespace
}  // namespace tavro
