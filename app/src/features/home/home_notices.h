#pragma once
// The two notices at the top of the home page. The guide card tells a user
// without a stream add-on how to get one, until closed for good; the update
// strip announces a newer build until it is set aside. Each hides itself when
// it has nothing to say.
#include <QPointer>
#include <QWidget>

#include "async/future.h"
#include "services/settings_keys.h"

#include <functional>
#include <optional>

namespace tavro {

class AddonsService;
class UpdateService;

namespace ui {
class TvButton;
class StyledLabel;
}  // namespace ui

namespace home {

struct GuideCardOps {
  std::function<Future<std::optional<QString>>(const QString &key)> settingsGet;
  std::function<Future<void>(const QString &key, const QString &value)> settingsSet;
  std::function<void(const QString &location)> push;
  // The add-on guide page "How addons work" opens.
  QString guideUrl;
};

// The guide page's default address; TAVRO_ADDON_GUIDE_URL replaces it.
QString addonGuideUrl();

class SourcesGuideCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr QLatin1StringView kDismissedKey = keys::uiSourcesGuideDismissed;

  SourcesGuideCard(AddonsService *addons, GuideCardOps ops, QWidget *parent = nullptr);

  bool dismissedFlag() const { return dismissed_; }
  // Hides the card at once, then stores the choice.
  Future<void> dismiss();

  ui::TvButton *addButton() const { return add_; }
  ui::TvButton *howButton() const { return how_; }
  ui::TvButton *closeButton() const { return close_; }

 protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  Future<void> readStored();
  void refresh();
  void retranslate();

  QPointer<AddonsService> addons_;
  GuideCardOps ops_;
  bool dismissed_ = true;  // until the stored choice is known
  ui::StyledLabel *title_ = nullptr;
  ui::StyledLabel *body_ = nullptr;
  ui::TvButton *add_ = nullptr;
  ui::TvButton *how_ = nullptr;
  ui::TvButton *close_ = nullptr;
};

class UpdateStrip : public QWidget {
  Q_OBJECT
 public:
  explicit UpdateStrip(UpdateService *updates, QWidget *parent = nullptr);

  ui::TvButton *notesButton() const { return notes_; }
  ui::TvButton *downloadButton() const { return download_; }
  ui::TvButton *dismissButton() const { return dismiss_; }
  QString text() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void refresh();
  // Places the parts in one row, or wraps the buttons under the text; the height.
  int arrange(int width, bool apply);

  QPointer<UpdateService> updates_;
  QString notesUrl_;
  QString downloadUrl_;
  ui::StyledLabel *label_ = nullptr;
  ui::TvButton *notes_ = nullptr;
  ui::TvButton *download_ = nullptr;
  ui::TvButton *dismiss_ = nullptr;
};

}  // namespace home
}  // namespace tavro
