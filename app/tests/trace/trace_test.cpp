#include "trace/trace.h"
#include "testing/wait.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace tavro {
namespace {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { Trace::resetForTesting(); }
  void TearDown() override { Trace::resetForTesting(); }
};

TEST_F(TraceTest, RedactsAddressesAndSecrets) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      // Addresses keep scheme, host and port only; text after the next space stays.
      {"GET https://user:pw@example.com:8443/a/b?token=x#frag done", "GET https://example.com:8443/\u2026 done"},
      {"ws://[::1]:9000/socket", "ws://[::1]:9000/\u2026"},
      {"HTTP://Example.org", "HTTP://Example.org/\u2026"},
      {"tavro://addon/install", "tavro://addon/install"},
      // The listed field forms.
      {"token: abc123; next", "token=<redacted>; next"},
      {"password='hunter2' ok", "password=<redacted>' ok"},
      {"Api_Key=XYZ&x=1", "Api_Key=<redacted>&x=1"},
      {"refresh-token = r1, later", "refresh-token=<redacted>, later"},
      {"secret=s}", "secret=<redacted>}"},
      // Quoted JSON keys, prefixed keys and authorization headers.
      {R"({"password":"hunter2","user":"me"})", R"({"password"=<redacted>","user":"me"})"},
      {R"({"access_token": "a.b.c"})", R"({"access_token"=<redacted>"})"},
      {"client_secret=abc&grant=x", "client_secret=<redacted>&grant=x"},
      {"auth_token=zzz", "auth_token=<redacted>"},
      {"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig", "Authorization=<redacted>"},
      {"sent Bearer abcdefgh12345678 upstream", "sent Bearer <redacted> upstream"},
      // Passwords with spaces, their other names, cookie headers.
      {R"(password="correct horse battery" ok)", R"(password=<redacted>" ok)"},
      {"password: correct horse battery", "password=<redacted>"},
      {"Password : two words , next", "Password=<redacted> , next"},
      {"password='two words' next", "password=<redacted>' next"},
      {R"({"passphrase":"a \"b\" c","user":"me"})", R"({"passphrase"=<redacted>","user":"me"})"},
      {"pass=abc&x=1", "pass=<redacted>&x=1"},
      {"db_pwd: s3 cret; x", "db_pwd=<redacted>; x"},
      {"PASSWD=root", "PASSWD=<redacted>"},
      {"Cookie: sid=abc; theme=dark", "Cookie=<redacted>"},
      {"Set-Cookie: sid=abc; Path=/; HttpOnly\nnext line", "Set-Cookie=<redacted>\nnext line"},
      // Credentials in addresses of any scheme, a password holding '@' too.
      {"ftp://bob:hunter2@files.example/pub/a.iso", "ftp://files.example/pub/a.iso"},
      {"open stremio://u:p@addon.example/manifest.json now", "open stremio://addon.example/manifest.json now"},
      {"https://user:p@ss@example.com/x", "https://example.com/\u2026"},
      // The device flow's code, protocol-relative credentials, a password of several words.
      {"device_code=abc123def&interval=5", "device_code=<redacted>&interval=5"},
      {R"({"device_code":"dc-1","user_code":"ABCD"})", R"({"device_code"=<redacted>","user_code":"ABCD"})"},
      // Remote control's pairing codes and PINs, account keys, the device code in camel case.
      {"pairCode=482913 next", "pairCode=<redacted> next"},
      {R"({"pair_code":"482913"})", R"({"pair_code"=<redacted>"})"},
      {"pin: 4711", "pin=<redacted>"},
      {"PIN=4711&x=1", "PIN=<redacted>&x=1"},
      {"authKey=k-1, auth_key: k-2", "authKey=<redacted>, auth_key=<redacted>"},
      {"deviceCode=dc-9&x=1", "deviceCode=<redacted>&x=1"},
      {"fetch //me:pw@cdn.example/a.png", "fetch //cdn.example/a.png"},
      {"src=//me:p@w@cdn.example/x", "src=//cdn.example/x"},
      {"password=correct horse battery staple", "password=<redacted>"},
      {"password=correct horse, battery; next", "password=<redacted>; next"},
      {"pwd=a b c&x=1", "pwd=<redacted>&x=1"},
      // Nothing to hide.
      {"plain words, no secrets", "plain words, no secrets"},
      {"a path a//b@c stays", "a path a//b@c stays"},
      {"compass=north, bypass=1, passthrough: on", "compass=north, bypass=1, passthrough: on"},
      {"spin: 3, pinned=1, mapping: x", "spin: 3, pinned=1, mapping: x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Trace::redact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  }
}

TEST_F(TraceTest, ControlCharactersAreEscapedSoOneEntryIsOneHarmlessLine) {
  using namespace std::literals;
  const struct {
    std::u16string_view in;
    const char *out;
  } cases[] = {
      {u"a\nb\rc\td"sv, R"(a\nb\rc\td)"},
      {u"\x1b]0;title\x07" u"clear\x1b[2J"sv, R"(\u001b]0;title\u0007clear\u001b[2J)"},
      {u"nul\x00" u"del\x7f"sv, R"(nul\u0000del\u007f)"},
      {u"next\x85line\x9b" u"csi"sv, R"(next\u0085line\u009bcsi)"},
      {u"sep\u2028ERROR core/sync: FORGED\u2029"sv, R"(sep\u2028ERROR core/sync: FORGED\u2029)"},
      {u"Deutsch äöü 日本語 🎬"sv, "Deutsch äöü 日本語 🎬"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Trace::escapeControls(QString::fromUtf16(c.in.data(), static_cast<qsizetype>(c.in.size()))),
              QString::fromUtf8(c.out))
        << c.out;
  }
  Trace::log("addons", QString::fromUtf16(u"add-on \x1b[2Jname\u2028forged"));
  const QStringList lines = Trace::local();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral(R"(add-on \u001b[2Jname\u2028forged)"))) << lines.last().toStdString();
}

TEST_F(TraceTest, LineFormat) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 12 / 14} + hours{21} + minutes{5} + seconds{9};
  EXPECT_EQ(Trace::formatLine(base + microseconds{120345}, "info", "app", "hello"),
            "2026-12-14T21:05:09.120345Z INFO  ui/app: hello");
  EXPECT_EQ(Trace::formatLine(base + milliseconds{120}, "error", "startup", "x"),
            "2026-12-14T21:05:09.120Z ERROR ui/startup: x");
  EXPECT_EQ(Trace::formatLine(base, "debug", "nav", "y"), "2026-12-14T21:05:09.000Z DEBUG ui/nav: y");
}

TEST_F(TraceTest, RingAndQueueAreBoundedAndFlushedOnceTheCoreIsReady) {
  QStringList sent;
  Trace::setCoreSinks([&sent](const QString &level, const QString &target,
                              const QString &message) { sent << level + "|" + target + "|" + message; },
                      {});
  for (int i = 0; i < 501; ++i) {
    Trace::log("t", QString::number(i));
  }
  const QStringList ring = Trace::local();
  ASSERT_EQ(ring.size(), 500);
  EXPECT_TRUE(ring.front().endsWith("ui/t: 1"));
  EXPECT_TRUE(ring.back().endsWith("ui/t: 500"));

  ASSERT_EQ(Trace::pending().size(), 200u);
  EXPECT_TRUE(sent.isEmpty());
  Trace::coreReady();
  ASSERT_EQ(sent.size(), 200);
  EXPECT_EQ(sent.front(), "info|t|301");
  EXPECT_EQ(sent.back(), "info|t|500");
  EXPECT_TRUE(Trace::pending().empty());

  Trace::warn("w", "password=pw; after");
  EXPECT_EQ(sent.back(), "warn|w|password=<redacted>; after");
}

TEST_F(TraceTest, RecentUsesTheCoreOnceReadyAndFallsBackToTheWholeRing) {
  for (int i = 0; i < 150; ++i) {
    Trace::log("t", QString::number(i));
  }
  EXPECT_EQ(testing::waitFor(Trace::recent(100)).size(), 150);  // not ready: the whole ring

  bool coreFails = true;
  Trace::setCoreSinks([](const QString &, const QString &, const QString &) {},
                      [&coreFails](int count) {
                        return coreFails ? Future<QStringList>::failed(std::make_exception_ptr(std::runtime_error("x")))
                                         : Future<QStringList>::ready(QStringList(count, "core line"));
                      });
  Trace::coreReady();
  EXPECT_EQ(testing::waitFor(Trace::recent(100)).size(), 150);
  coreFails = false;
  EXPECT_EQ(testing::waitFor(Trace::recent(100)), QStringList(100, "core line"));
}

TEST_F(TraceTest, NavigationLinesMaskQueryValuesAndSurviveAFailingProvider) {
  TraceNavObserver observer([] {
    return QStringLiteral("/addons?install=https%3A%2F%2Fa.example%2Fkey%3Dsecret%2Fmanifest.json&x=1");
  });
  observer.didPush("addons", "home");
  EXPECT_TRUE(Trace::local().back().endsWith("ui/nav: push addons over home @ /addons?install=\u2026&x=\u2026"))
      << Trace::local().back().toStdString();

  TraceNavObserver failing([]() -> QString { throw std::runtime_error("no router"); });
  failing.didRemove("details");
  EXPECT_TRUE(Trace::local().back().endsWith("ui/nav: remove details @ ?"));
}

}  // namespace
}  // namespace tavro
