/*
 * Checks the text conversions at the C boundary and the lookup of engine functions by name.
 * Incoming bytes are read as UTF-8 where possible, with a single-byte reading as the fallback, and
 * outgoing text is an owned, terminated buffer. The function table is run against a stub library
 * that lacks one function.
 */
#include "reelkit/errors.h"
#include "reelkit/mpv_functions.h"
#include "reelkit/native_library.h"

#include <QFile>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace tavro {
namespace {

TEST(NativeText, ReadsUtf8AndFallsBackForStrayBytes) {
  struct Row {
    QByteArray bytes;
    QString expected;
  };
  const Row rows[] = {
      {"plain", QStringLiteral("plain")},
      {"caf\xc3\xa9", QStringLiteral(u"café")},
      {"caf\xe8", QStringLiteral(u"caf\u00e8")},               // a stray 232 is ISO 8859-1
      {"\xc3\xa9 \xc8", QStringLiteral(u"\u00e9 \ufffd")},     // with a valid sequence the stray stays U+FFFD
      {"a\x80", QStringLiteral("a ")},                         // 128 reads as a space
      {"a\x81", QStringLiteral(u"a\u0081")},                   // 129 keeps its control character
      {"\xff\xfe", QStringLiteral(u"\u00ff\u00fe")},           // the table goes on to 255
      {"", QString()},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(fromNativeText(row.bytes.constData()), row.expected) << row.bytes.toHex().constData();
  }
  // A null pointer is an error, unlike the empty string in the last row, which gives an empty
  // QString.
  EXPECT_THROW(fromNativeText(nullptr), UnsupportedError);
}

TEST(NativeText, WritesNulTerminatedUtf8) {
  // Even a null QString yields a real buffer holding the terminator, so get() can go straight to a
  // C function.
  const NativeText empty = toNativeText(QString());
  EXPECT_EQ(empty.get()[0], '\0');
  const NativeText text = toNativeText(QStringLiteral(u"ü"));
  EXPECT_STREQ(text.get(), "\xc3\xbc");
}

TEST(MpvTable, AMissingFunctionFailsOnlyWhenFirstCalled) {
  void *stub = ::dlopen(TAVRO_STUB_MPV, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(stub, nullptr);
  MPV table(stub);
  mpv_handle *h = table.mpv_create();  // present
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(table.mpv_initialize(h), MPV_ERROR_UNSUPPORTED);
  try {
    // Building the table succeeded without this function. The lookup fails in the call itself, and
    // the error has to name the function.
    table.mpv_hook_continue(h, 1);
    FAIL() << "expected a lookup failure";
  } catch (const ReelkitError &e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("mpv_hook_continue"))) << e.what();
  }
}

}  // namespace
}  // namespace tavro
