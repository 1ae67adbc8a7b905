#pragma once
// The about section's update block: whether a newer build is offered, its
// download, a check on demand, and the switch of the daily check. It keeps no
// state of its own: every notification of the update service updates the
// existing widgets in place, so focus and hover stay where they are.
#include <QString>
#include <QWidget>

#include <functional>

namespace tavro {

class AppLocalizations;
class SettingsScreen;
class UpdateService;

namespace settings {
class SwitchRow;
}
namespace ui {
class StyledLabel;
class TvButton;
}  // namespace ui

// The status text by the service's state, first rule that applies: checking,
// an offer, a failed check, no check yet (empty), up to date.
QString updateStatusText(const AppLocalizations &t, const UpdateService &service);

class UpdateSection : public QWidget {
  Q_OBJECT
 public:
  // Opens the offer's download address outside the client.
  using LinkOpener = std::function<void(QWidget *context, const QString &url)>;

  explicit UpdateSection(UpdateService *service, LinkOpener open = {}, QWidget *parent = nullptr);
  static QWidget *block(SettingsScreen &screen);

  QWidget *statusRow() const { return statusRow_; }
  ui::StyledLabel *statusText() const { return status_; }
  ui::TvButton *downloadButton() const { return download_; }
  ui::TvButton *checkNowButton() const { return checkNow_; }
  settings::SwitchRow *switchRow() const { return switch_; }

 protected:
  bool event(QEvent *event) override;

 private:
  void refresh();
  void openDownload();

  UpdateService *service_;
  LinkOpener open_;
  QWidget *statusRow_ = nullptr;
  ui::StyledLabel *status_ = nullptr;
  ui::TvButton *download_ = nullptr;
  ui::TvButton *checkNow_ = nullptr;
  settings::SwitchRow *switch_ = nullptr;
};

}  // namespace tavro
