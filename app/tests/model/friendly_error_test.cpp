/*
 * Checks the sentence a user sees for an error, from the raw text or exception through code and
 * status to the localized string. Known codes map to fixed texts, while others show the message
 * that came with the error. Both overloads of friendlyErrorL are held to the same table, and
 * German is compared with the localization's own methods.
 */
#include "model/errors.h"

#include "app_localizations.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavro {
namespace {

TEST(FriendlyError, EnglishTexts) {
  const auto en = createAppLocalizations(u"en");
  // The table dereferences en, so a missing localization has to stop the test here.
  ASSERT_TRUE(en);
  // Codes are matched by exact case: "Offline" is not known and falls back to its msg. An http
  // error without a status shows "?", and an unknown code with an empty msg gives an empty text.
  const struct {
    const char *error;
    const char *text;
  } cases[] = {
      {R"(CoreCallException(tavro-err:{"code":"offline","msg":"x"}))", "You appear to be offline."},
      {R"(tavro-err:{"code":"timeout"})", "The server took too long \xe2\x80\x94 try again."},
      {R"(tavro-err:{"code":"network"})", "Network error \xe2\x80\x94 check your connection."},
      {R"(tavro-err:{"code":"http"})", "Server error (?)."},
      {R"(tavro-err:{"code":"http","status":503})", "Server error (503)."},
      {R"(tavro-err:{"code":"http","status":404.9})", "Server error (404)."},
      {R"(tavro-err:{"code":"parse"})", "The addon sent an unreadable response."},
      {R"(saving: tavro-err:{"code":"db"} then more)", "Storage error \xe2\x80\x94 check free disk space."},
      {R"(tavro-err:{"code":"disk"})", "Not enough free disk space."},
      {R"(tavro-err:{"code":"notFound"})", "Not found."},
      {R"(tavro-err:{"code":"remoteAuth"})", "Wrong PIN"},
      {R"(tavro-err:{"code":"remoteProtocol"})", "Update Tavro on both devices to use secure remote control."},
      {R"(tavro-err:{"code":"stremio_auth","msg":"bad key"})", "bad key"},
      {R"(tavro-err:{"code":"other","msg":""})", ""},
      {R"(tavro-err:{"code":"Offline","msg":"case matters"})", "case matters"},
      {"Connection refused", "Connection refused"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    const auto error = std::make_exception_ptr(std::runtime_error(c.error));
    EXPECT_EQ(friendlyErrorL(*en, error), QString::fromUtf8(c.text));
    EXPECT_EQ(friendlyErrorL(*en, QString::fromUtf8(c.error)), QString::fromUtf8(c.text));
  }
  // This exception has to give the PIN text by its type, the same text that the code remoteAuth
  // gives above.
  EXPECT_EQ(friendlyErrorL(*en, WrongPinException::instance()), "Wrong PIN");
  const auto de = createAppLocalizations(u"de");
  EXPECT_EQ(friendlyErrorL(*de, WrongPinException::instance()), de->wrongPin());
  EXPECT_EQ(friendlyErrorL(*de, QStringLiteral(R"(tavro-err:{"code":"http","status":500})")), de->errHttp("500"));
}

} // namespace
} // namespace tavro
