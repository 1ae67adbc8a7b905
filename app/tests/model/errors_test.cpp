/*
 * Pins down how an error text or an exception pointer turns into a CoreException with a code, a
 * message and an optional status. The table feeds raw texts to the string form of parse, and the
 * next test sends thrown values through the other form. When no usable object follows the marker,
 * the code becomes unknown and the whole text is kept as the message. The last test covers the
 * wrong-PIN value, which is told apart by its type.
 */
#include "model/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavro {
namespace {

struct ParseCase {
  const char *text;
  const char *code;
  const char *msg; // nullptr: the whole text
  std::optional<qint64> status;
};

TEST(CoreExceptionParse, Table) {
  // Text after the object is ignored unless it brings another brace: "while saving" still gives
  // db, but "(see {log})" gives unknown. One wrongly typed field discards the rest too, so status
  // "404" loses the code http.
  const ParseCase cases[] = {
      // The bridge's text form: the closing parenthesis follows the object's last brace.
      {R"(CoreCallException(tavro-err:{"code":"timeout","msg":"slow"}))", "timeout", "slow", {}},
      {"Connection refused", "unknown", nullptr, {}},
      {R"(failed: tavro-err:{"code":"db","msg":"locked"} while saving)", "db", "locked", {}},
      {R"(tavro-err:{"other":1})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":"http"})", "http", nullptr, {}},
      {R"(tavro-err:{"code":"http","status":404.9})", "http", nullptr, 404},
      {R"(tavro-err:{"code":"http","status":-3.7})", "http", nullptr, -3},
      {R"(tavro-err:{"code":"db"} (see {log}))", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":"db"} tavro-err:{"code":"disk"})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":"http","status":"404"})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":"http","status":1e300})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":5})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":null,"msg":null,"status":null})", "unknown", nullptr, {}},
      {R"(tavro-err:{"code":"x","msg":""})", "x", "", {}},
      {R"(tavro-err:[1,{}])", "unknown", nullptr, {}},
      {"} tavro-err:{", "unknown", nullptr, {}},
      {"tavro-err:", "unknown", nullptr, {}},
      {"", "unknown", "", {}},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    const CoreException e = CoreException::parse(text);
    EXPECT_EQ(e.code, QString::fromUtf8(c.code));
    // An empty msg is a real value, so the row with code x expects "" and not the input text.
    EXPECT_EQ(e.msg, c.msg ? QString::fromUtf8(c.msg) : text);
    EXPECT_EQ(e.status, c.status);
  }
}

TEST(CoreExceptionParse, ReadsErrorValues) {
  const auto error = std::make_exception_ptr(std::runtime_error(R"(E(tavro-err:{"code":"offline"}))"));
  EXPECT_EQ(CoreException::parse(error).code, "offline");
  EXPECT_EQ(CoreException::parse(error).msg, R"(E(tavro-err:{"code":"offline"}))");
  // A thrown int carries no what() text, yet parsing it must still yield a code.
  EXPECT_EQ(CoreException::parse(std::make_exception_ptr(42)).code, "unknown");
}

TEST(WrongPin, IsOneSharedValueTestedByType) {
  // Non-null exception pointers compare equal only when they refer to the same exception object,
  // so this proves sharing.
  EXPECT_EQ(WrongPinException::instance(), WrongPinException::instance());
  EXPECT_THROW(std::rethrow_exception(WrongPinException::instance()), WrongPinException);
}

} // namespace
} // namespace tavro
