#pragma once
// The Stremio import: a dialog that takes the account's e-mail and password (or
// an auth key) and the parts to bring over, hands one request to the core (which
// imports and signs out again), and shows what the core reports. The secrets
// live only in the dialog's fields and in the one request.
#include <QString>
#include <QStringList>
#include <QWidget>

#include "async/future.h"
#include "model/models_json.h"

#include <exception>
#include <functional>
#include <optional>

class QLineEdit;

namespace tavro {

class AppLocalizations;

namespace ui {
class StyledLabel;
class TvButton;
class TvControl;
template <class T>
class DialogHandle;
}  // namespace ui

struct StremioImportRequest {
  std::optional<QString> email;
  std::optional<QString> password;
  std::optional<QString> authKey;
  bool addons = true;
  bool library = true;
  bool progress = true;

  // {"addons":…,"library":…,"progress":…} in that order.
  json::Json options() const;
};

using StremioImporter = std::function<Future<json::Json>(const StremioImportRequest &request)>;
// The key request goes to the core's key import, the other to its sign-in import.
Future<json::Json> coreStremioImporter(const StremioImportRequest &request);

// The form's state as the Import button reads it.
struct StremioForm {
  bool busy = false;
  bool keyMode = false;
  bool addons = true;
  bool library = true;
  bool progress = true;
  QString email;
  QString password;
  QString authKey;
};
// Not busy, one option on, and the mode's fields filled: a trimmed key; or a
// trimmed e-mail and a password as typed (blanks count).
bool stremioReady(const StremioForm &form);

// The summary of a reply, read leniently: a count of another type never turns
// a finished import into an error.
QStringList stremioSummaryLines(const AppLocalizations &t, const json::Json &reply);
// A count as the summary reads it: numbers truncated and clamped to 0 … 2^31−1,
// texts of digits by their value, anything else 0.
qint64 stremioCount(const json::Json &value);

// The text under the form for a failed import.
QString stremioErrorText(const AppLocalizations &t, const std::exception_ptr &error);

class StremioImportDialog : public QWidget {
  Q_OBJECT
 public:
  StremioImportDialog(StremioImporter importer, std::function<void()> afterImport,
                      std::function<void(std::optional<json::Json>)> close, QWidget *parent = nullptr);
  ~StremioImportDialog() override;

  bool keyMode() const { return keyMode_; }
  bool busy() const { return busy_; }
  bool ready() const;
  const std::optional<json::Json> &reply() const { return reply_; }
  std::optional<QString> errorText() const { return error_; }

  QLineEdit *emailField() const { return email_; }
  QLineEdit *passwordField() const { return password_; }
  QLineEdit *keyField() const { return key_; }
  ui::TvControl *option(int index) const;
  ui::TvButton *modeButton() const { return mode_; }
  ui::TvButton *cancelButton() const { return cancel_; }
  ui::TvButton *importButton() const { return import_; }
  ui::TvButton *closeButton() const { return closeButton_; }
  ui::StyledLabel *errorLabel() const { return errorLabel_; }
  QWidget *progressView() const { return progress_; }
  QWidget *summaryView() const { return summary_; }
  QStringList summaryLines() const;

  Future<void> submit();
  void setKeyMode(bool keyMode);

 protected:
  bool event(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  StremioForm form() const;
  void sync();
  void retranslate();
  void setBusy(bool busy);

  StremioImporter importer_;
  std::function<void()> afterImport_;
  std::function<void(std::optional<json::Json>)> close_;
  bool keyMode_ = false;
  bool options_[3] = {true, true, true};
  bool busy_ = false;
  std::optional<QString> error_;
  std::optional<json::Json> reply_;

  ui::StyledLabel *title_;
  QWidget *form_;
  ui::StyledLabel *intro_;
  QWidget *signIn_;
  QLineEdit *email_;
  QLineEdit *password_;
  QWidget *keyHost_;
  QLineEdit *key_;
  QList<ui::TvControl *> optionRows_;
  QWidget *note_;
  ui::StyledLabel *noteText_;
  ui::StyledLabel *errorLabel_;
  ui::TvButton *mode_;
  QWidget *progress_;
  ui::StyledLabel *progressText_;
  QWidget *summary_;
  QList<ui::StyledLabel *> summaryLabels_;
  QWidget *actions_;
  ui::TvButton *cancel_;
  ui::TvButton *import_;
  ui::TvButton *closeButton_;
};

// Shows the dialog in the window's modal layer (no dismissal by a tap beside
// it); completes with the reply once the summary is closed, or none.
Future<std::optional<json::Json>> showStremioImportDialog(QWidget *context, std::function<void()> afterImport,
                                                          StremioImporter importer = coreStremioImporter);
// The same for a caller that keeps no result (the add-ons page: the refreshes carry it).
Future<void> openStremioImport(QWidget *context, std::function<void()> afterImport);

}  // namespace tavro
