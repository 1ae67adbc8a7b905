// The Stremio import dialog in the window's modal layer, with the core's import
// calls answered by the scriptable fake core: the request's bytes, success
// (callback once, then the summary; Close returns the reply), the two refusal
// texts with the secret fields emptied, and busy (Cancel off, back declined).
#include "core_fake_test_support.h"
#include "features/addons/stremio_import_dialog.h"
#include "l10n/l10n.h"
#include "testing/wait.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_back_modes.h"
#include "ui/overlay/modal_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tavro {
namespace {

using testing::waitUntil;
using wire::Op;

// Drives the import dialog through its own widgets in a shown window, while the fake core holds,
// answers or refuses the calls. A test calls open(), fills the fields, activates Import and then
// waits on the dialog's state, because the outcome is not there at once. The callback given by
// open() records how often it ran and what the dialog held at that moment, and result completes
// when the dialog is closed or cancelled. The two argument helpers read the bytes of the latest
// call of an operation, so a test first has to wait until that call was made.
class StremioDialogOnFakeCore : public testing::OnFakeCore {
 protected:
  void SetUp() override {
    OnFakeCore::SetUp();
    // The back modes are reached through static calls, so a mode left over from an earlier test
    // would distort the closeActive() checks.
    ui::TvBackModes::resetForTesting();
    window = std::make_unique<QWidget>();
    // The language is fixed because the refusal test compares whole English sentences.
    new LocalizationScope(window.get(), AppLocale::parse(u"en"));
    new ui::RouteScope(window.get(), ui::RouteScope::Kind::Page);
    auto *layout = new QVBoxLayout(window.get());
    opener = new QWidget();
    // The layout makes opener a child of the window, so it is deleted with the window and the
    // plain pointer owns nothing.
    layout->addWidget(opener);
    window->resize(1200, 900);
    window->show();
    QApplication::setActiveWindow(window.get());
  }
  void TearDown() override { window.reset(); }

  StremioImportDialog *open() {
    result = showStremioImportDialog(opener, [this] {
      ++callbacks;
      // Tells whether the reply was already set when the callback ran. The success test expects
      // false, which places the callback before the summary.
      dialogAtCallback = dialog() ? dialog()->reply().has_value() : false;
    });
    waitUntil([this] { return dialog() != nullptr; });
    return dialog();
  }
  // Searches the widget tree on every call instead of keeping a pointer, so it gives null again
  // once the dialog is gone. The last test waits for exactly that.
  StremioImportDialog *dialog() const { return window->findChild<StremioImportDialog *>(); }
  ui::ModalEntry *top() const {
    ui::ModalLayer *layer = ui::ModalLayer::find(window.get());
    return layer ? layer->top() : nullptr;
  }
  // The arguments of the last call of `op` end with this string argument.
  bool endsWithStringArg(Op op, const std::string &text) {
    const int i = lastCallOf(op);
    // A negative index means the operation was never called.
    if (i < 0) return false;
    const testing::Bytes args = fake.callArgs(i);
    testing::Bytes tail;
    const auto len = static_cast<uint32_t>(text.size());
    // Builds the expected ending: the length as four bytes, lowest first, then the text. The 47
    // characters of the options text in the sign-in test give 2F 00 00 00 before the text.
    for (int shift = 0; shift < 32; shift += 8) tail.push_back(static_cast<uint8_t>(len >> shift));
    for (char c : text) tail.push_back(static_cast<uint8_t>(c));
    // The size comparison has to come first, or the subtraction would step in front of the first
    // argument byte.
    return args.size() >= tail.size() && std::equal(tail.begin(), tail.end(), args.end() - tail.size());
  }
  // False also covers the case where no call was made, so each negative check in the tests stands
  // beside a positive one that proves the call.
  bool argsContain(Op op, const std::string &text) {
    const int i = lastCallOf(op);
    if (i < 0) return false;
    const testing::Bytes args = fake.callArgs(i);
    const testing::Bytes needle(text.begin(), text.end());
    return std::search(args.begin(), args.end(), needle.begin(), needle.end()) != args.end();
  }

  std::unique_ptr<QWidget> window;
  QWidget *opener = nullptr;
  // Starts as a finished, empty future; open() replaces it with the dialog's own.
  Future<std::optional<json::Json>> result = Future<std::optional<json::Json>>::ready(std::nullopt);
  int callbacks = 0;
  // Starts as true, so the later check for false can pass only after the callback has run.
  bool dialogAtCallback = true;
};

TEST_F(StremioDialogOnFakeCore, SignInSuccessRunsTheCallbackOnceThenShowsTheSummary) {
  auto *d = open();
  EXPECT_FALSE(d->keyMode());
  EXPECT_FALSE(d->importButton()->isEnabled());
  d->emailField()->setText(QStringLiteral("  viewer@mail.example "));
  d->passwordField()->setText(QStringLiteral(" pässwörd "));
  EXPECT_TRUE(d->importButton()->isEnabled());
  d->option(1)->activate();  // library off
  // Holding the answer keeps the dialog busy for as long as the checks below need. It must be set
  // before Import is activated.
  fake.hold(Op::stremioSignInImport);
  d->importButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return callsOf(Op::stremioSignInImport) == 1; }));
  // The options must be the last argument, with their keys in this order and without blanks.
  EXPECT_TRUE(endsWithStringArg(Op::stremioSignInImport, R"({"addons":true,"library":false,"progress":true})"));
  EXPECT_TRUE(argsContain(Op::stremioSignInImport, "viewer@mail.example"));
  // The e-mail is trimmed for the request only; the field keeps its blanks. The password below
  // must arrive with its blanks, as UTF-8.
  EXPECT_FALSE(argsContain(Op::stremioSignInImport, "  viewer@mail.example "));
  EXPECT_TRUE(argsContain(Op::stremioSignInImport, QStringLiteral(" pässwörd ").toStdString()));
  // The secrets left the fields before the call; the e-mail stays.
  EXPECT_TRUE(d->passwordField()->text().isEmpty());
  EXPECT_EQ(d->emailField()->text(), QStringLiteral("  viewer@mail.example "));

  // Busy: the progress view, Cancel off, the back action and Escape declined, no barrier.
  EXPECT_TRUE(d->busy());
  EXPECT_TRUE(d->progressView()->isVisibleTo(d));
  EXPECT_FALSE(d->cancelButton()->isEnabled());
  // Activates the disabled button directly, which must have no effect.
  d->cancelButton()->activate();
  EXPECT_TRUE(ui::TvBackModes::closeActive());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(d, &escape);
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Back, Qt::NoModifier);
  QApplication::sendEvent(d, &back);
  // If one of the attempts above had removed the entry, this stops the test before a null pointer
  // is used.
  ASSERT_NE(top(), nullptr);
  EXPECT_FALSE(top()->isClosing());
  // A tap beside the dialog never closes it.
  QMouseEvent tap(QEvent::MouseButtonPress, QPointF(4, 4), top()->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(top(), &tap);
  // Lets queued events run, so a close that was merely posted would show up in the next check.
  QApplication::processEvents();
  ASSERT_NE(top(), nullptr);
  EXPECT_FALSE(top()->isClosing());

  // Mixes number forms on purpose: the text "3" counts as 3 and null as 0. There is no progress
  // section, so the summary has three lines and none for progress.
  const std::string reply =
      R"({"addons":{"installed":2,"skipped":0,"failed":[]},"library":{"added":"3","already":null},"signedOut":true})";
  const int call = lastCallOf(Op::stremioSignInImport);
  // Answers the held call through the port that came with it.
  ASSERT_TRUE(fake.post(fake.callPort(call), testing::okString(reply)));
  ASSERT_TRUE(waitUntil([&] { return d->reply().has_value(); }));
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(dialogAtCallback);  // before the summary
  EXPECT_FALSE(d->busy());
  EXPECT_TRUE(d->summaryView()->isVisibleTo(d));
  EXPECT_FALSE(d->cancelButton()->isVisibleTo(d));
  const AppLocalizations &t = L10nX::t(d);
  EXPECT_EQ(d->summaryLines(), (QStringList{t.importStremioResult("2", "0", "0"), t.stremioResultLibrary("3", "0"),
                                            t.stremioSignedOut()}));
  // The mode that was active while busy must be released once the summary shows, or back would
  // stay declined.
  EXPECT_FALSE(ui::TvBackModes::closeActive());
  d->closeButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
  const std::optional<json::Json> closed = testing::waitFor(result);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ((*closed)["addons"]["installed"], 2);
  // Still one: closing the summary must not run the callback a second time.
  EXPECT_EQ(callbacks, 1);
}

TEST_F(StremioDialogOnFakeCore, RefusalsShowTheirOwnTextsWithTheSecretsEmptied) {
  auto *d = open();
  d->emailField()->setText(QStringLiteral("viewer@mail.example"));
  d->passwordField()->setText(QStringLiteral("wrong"));
  // The refusal is set up before Import is activated, so it is ready when the call arrives.
  replyError(Op::stremioSignInImport, R"(tavro-err:{"code":"stremio_auth","msg":"Wrong password"})");
  d->importButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return d->errorText().has_value() && !d->busy(); }));
  EXPECT_EQ(*d->errorText(), QStringLiteral("Stremio didn't accept that email and password."));
  EXPECT_TRUE(d->errorLabel()->isVisibleTo(d));
  EXPECT_TRUE(d->passwordField()->text().isEmpty());
  EXPECT_EQ(d->emailField()->text(), QStringLiteral("viewer@mail.example"));
  // Follows from the emptied password: the form is no longer complete until it is typed again.
  EXPECT_FALSE(d->importButton()->isEnabled());
  EXPECT_EQ(callbacks, 0);

  // Switching modes clears the error, not the texts.
  d->modeButton()->activate();
  EXPECT_TRUE(d->keyMode());
  EXPECT_FALSE(d->errorText().has_value());
  EXPECT_EQ(d->emailField()->text(), QStringLiteral("viewer@mail.example"));
  d->keyField()->setText(QStringLiteral("  stale-key  "));
  replyError(Op::stremioImport, R"(tavro-err:{"code":"stremio_session","msg":"Session does not exist"})");
  d->importButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return d->errorText().has_value() && !d->busy(); }));
  EXPECT_EQ(*d->errorText(), QStringLiteral("Stremio didn't accept that auth key. Copy a fresh one and try again."));
  EXPECT_TRUE(d->keyField()->text().isEmpty());
  EXPECT_TRUE(argsContain(Op::stremioImport, "stale-key"));
  EXPECT_FALSE(argsContain(Op::stremioImport, "  stale-key"));

  // A reply that is no object fails like any other failure.
  d->keyField()->setText(QStringLiteral("k"));
  replyText(Op::stremioImport, "[1,2,3]");
  d->importButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return d->errorText().has_value() && !d->busy(); }));
  EXPECT_FALSE(d->reply().has_value());
  EXPECT_EQ(callbacks, 0);

  // All options off: Import stays disabled.
  d->keyField()->setText(QStringLiteral("k"));
  // The options start switched on, so one activation each turns them all off. The key is filled
  // in, which leaves the options as the only reason for the disabled button.
  for (int i = 0; i < 3; ++i) d->option(i)->activate();
  EXPECT_FALSE(d->importButton()->isEnabled());
  d->cancelButton()->activate();
  ASSERT_TRUE(waitUntil([&] { return result.isReady(); }));
  // Cancelling completes the future with no value, while Close after a success returns the reply.
  EXPECT_FALSE(testing::waitFor(result).has_value());
  // Waited for separately, because the dialog may still be in the tree when the result is ready.
  EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
}

}  // namespace
}  // namespace tavro
