/*
 * Drives the start-up window and the error window by clicking their buttons and reading back their
 * texts. The first window is built on a StartupController and follows it through starting,
 * failure, retry and blocked states; the second is built from error details, or put in place of a
 * widget that failed to build. Both hand their report to a callback that answers whether the copy
 * worked, so no test touches the real clipboard. The error report also carries the process-wide
 * Trace log, which is why its tests reset that log first.
 */
#include "spine/startup_controller.h"
#include "trace/trace.h"
#include "testing/wait.h"
#include "spine/error_screen.h"
#include "spine/startup_recovery.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <stdexcept>

namespace tavro {
namespace {

TEST(RecoveryScreen, FailureRetryAndCopy) {
  bool failOpen = true;
  // The first step succeeds, so the texts checked after the failure must have moved on to the
  // second step.
  std::vector<StartupStep> steps{StartupStep::sync("Initialize playback support", [] {}),
                                 StartupStep::sync("Open library and database", [&failOpen] {
                                   if (failOpen) {
                                     throw std::runtime_error("cannot open https://db.example:7/x?password=1 now");
                                   }
                                 })};
  // Declared before the screen, which is given its address, so the controller is destroyed after
  // it.
  StartupController controller(std::move(steps));
  QStringList clipboard;
  bool clipboardWorks = true;
  StartupRecoveryApp screen(&controller, [&](const QString &text) {
    clipboard << text;
    return clipboardWorks;
  });
  // No step has run yet: the screen already names the first one before retry() is called.
  EXPECT_EQ(screen.heading(), "Starting Tavro");
  EXPECT_EQ(screen.stageText(), "Initialize playback support");
  EXPECT_TRUE(screen.progressVisible());
  // A start that goes well never looks up the icons of the failure's buttons.
  EXPECT_TRUE(screen.retryButton()->icon().isNull());

  testing::waitFor(controller.retry());
  EXPECT_EQ(screen.heading(), "Tavro could not start");
  EXPECT_FALSE(screen.retryButton()->icon().isNull());
  EXPECT_EQ(screen.stageText(), "Open library and database");
  EXPECT_FALSE(screen.progressVisible());
  EXPECT_TRUE(screen.retryButton()->isEnabled());
  // An ordinary exception leaves this text empty and Retry enabled; only the blocking exception
  // types in the next test fill it.
  EXPECT_EQ(screen.blockedText(), "");
  // The URL keeps its scheme, host and port, its path and query shrink to an ellipsis, and the
  // word after it survives: "/x?password=1 now" becomes "/… now".
  EXPECT_EQ(screen.errorText(), "cannot open https://db.example:7/\u2026 now");

  screen.copyButton()->click();
  ASSERT_EQ(clipboard.size(), 1);
  EXPECT_EQ(clipboard.front(), controller.diagnostics());
  EXPECT_EQ(screen.copyStatus(), "Diagnostics copied");
  // The callback reads this flag by reference, so the next click gets a refusal, and the button
  // has to stay usable for another try.
  clipboardWorks = false;
  screen.copyButton()->click();
  EXPECT_EQ(screen.copyStatus(), "Clipboard unavailable. Diagnostics are shown below.");
  EXPECT_TRUE(screen.copyButton()->isEnabled());

  // Must be cleared before the click, because the controller can run the step inside the click
  // itself.
  failOpen = false;
  screen.retryButton()->click();
  // Checked before waiting: the retry clears the message of the earlier copy at once.
  EXPECT_EQ(screen.copyStatus(), "");
  testing::waitFor(controller.done());
  EXPECT_EQ(screen.heading(), "Starting Tavro");
  EXPECT_EQ(screen.stageText(), "Opening Tavro");
}

TEST(RecoveryScreen, BlockedShowsTheMessageAndDisablesRetry) {
  // Each exception carries two texts; only the second, written for the user, may appear as the
  // blocked text.
  for (const auto &[error, shown] :
       std::vector<std::pair<std::exception_ptr, QString>>{
           {std::make_exception_ptr(StartupRecoveryBlocked("marker", "Legacy migration needs help.")),
            "Legacy migration needs help."},
           {std::make_exception_ptr(
                StartupRestartRequired("bridge", "Close and reopen Tavro before trying again.")),
            "Close and reopen Tavro before trying again."}}) {
    // The step returns a failed future instead of throwing, so the prepared exception reaches the
    // controller with its type intact.
    std::vector<StartupStep> steps{{"Step", [error] { return Future<void>::failed(error); }}};
    StartupController controller(std::move(steps));
    StartupRecoveryApp screen(&controller, [](const QString &) { return true; });
    testing::waitFor(controller.retry());
    EXPECT_FALSE(screen.retryButton()->isEnabled());
    EXPECT_EQ(screen.blockedText(), shown);
  }
}

TEST(ErrorScreen, ShowsAndCopiesRedactedTextWithTheTimeline) {
  // The report counts the trace lines, so leftovers from an earlier test would break the "last 2
  // lines" heading below.
  Trace::resetForTesting();
  Trace::log("app", "one");
  Trace::log("app", "two");
  QString copied;
  TavroErrorScreen screen({"bad token=abc in https://h.example/p?q", std::nullopt, "widgets", std::nullopt},
                          [&copied](const QString &text) {
                            copied = text;
                            return true;
                          });
  EXPECT_EQ(screen.shownException(), "bad token=<redacted> in https://h.example/\u2026");
  EXPECT_EQ(screen.shownStack(), "(no stack)");
  EXPECT_EQ(screen.buttonText(), "Copy report");
  // The report is put together asynchronously; the copied text and the new button label are
  // checked only after this wait.
  testing::waitFor(screen.copyReport());
  EXPECT_EQ(screen.buttonText(), "Report copied \u2014 paste it to the developer");
  const QStringList lines = copied.split('\n');
  // Stops the test here if the report is short, before lines[9] and lines[10] are read.
  ASSERT_GE(lines.size(), 12);
  // Absent details are printed, not left out, so the layout stays fixed: the missing stack reads
  // "(none)" here but "(no stack)" in the window.
  EXPECT_EQ(lines.mid(0, 9),
            QStringList({"Tavro error report", "exception: bad token=<redacted> in https://h.example/\u2026",
                         "library: widgets", "context: -", "", "stack:", "(none)", "", "timeline (last 2 lines):"}));
  EXPECT_TRUE(lines[9].endsWith("ui/app: one"));
  EXPECT_TRUE(lines[10].endsWith("ui/app: two"));
}

TEST(ErrorScreen, CutsALongLineAndCopiesAfterClosing) {
  Trace::resetForTesting();
  Completer<QStringList> held;
  // The log read returns a future that the test completes itself, which keeps the copy unfinished
  // for as long as needed.
  Trace::setCoreSinks([](const QString &, const QString &, const QString &) {},
                      [&held](int) { return held.future(); });
  Trace::coreReady();
  QString copied;
  auto screen = std::make_unique<TavroErrorScreen>(
      ErrorDetails{QString(5000, QChar('x')), std::nullopt, "widgets", std::nullopt},
      [&copied](const QString &text) {
        copied = text;
        return true;
      });
  EXPECT_LE(screen->shownException().size(), 601);
  // The future and the copied text live outside the screen, so both can still be checked after it
  // is destroyed.
  auto copy = screen->copyReport();
  screen.reset();  // the screen goes while the log is read
  held.complete(QStringList{"a line"});
  testing::waitFor(copy);
  EXPECT_TRUE(copied.startsWith("Tavro error report"));
  Trace::resetForTesting();
}

TEST(ErrorScreen, ReplacesAnElementThatFailsToBuild) {
  QWidget parent;
  // The builder's exception must not escape; the returned widget is the error screen, owned by the
  // parent passed in.
  QWidget *built = buildOrErrorScreen([]() -> QWidget * { throw std::runtime_error("layout exploded"); },
                                      "building the poster row", &parent);
  auto *screen = qobject_cast<TavroErrorScreen *>(built);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->shownException(), "layout exploded");
  EXPECT_EQ(built->parent(), &parent);
}

}  // namespace
}  // namespace tavro
