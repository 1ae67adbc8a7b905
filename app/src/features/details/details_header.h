#pragma once
// The head of the title page: backdrop with its shade, back button, poster, and
// a column of title, facts, actions, description and people.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "model/models_meta.h"
#include "ui/focus/tv_control.h"

#include <functional>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

namespace tavro {
class AppLocalizations;
}

namespace tavro::ui {
class ExpandableText;
class PageBackButton;
class QueuedArtwork;
class StyledLabel;
}  // namespace tavro::ui

namespace tavro::details {

class WrapLayout;

inline constexpr int kBackdropDecodeWidth = 1600;
inline constexpr int kPosterDecodeWidth = 450;
inline constexpr int kArtworkFadeMs = 420;

struct HeaderActions {
  std::function<void()> back;
  std::function<void()> play;
  std::function<void()> startOver;
  std::function<void()> watched;
  std::function<void()> seriesWatched;
  std::function<void()> dismiss;
  std::function<void()> library;
  std::function<void()> trailer;
  std::function<void(const QString &address)> rating;
  std::function<void(const QString &address, const QString &genre)> genre;
  std::function<void(const QString &name)> person;
};

struct HeaderState {
  MetaDetail meta;
  QString title;
  QString playLabel;
  bool isSeries = false;
  bool showStartOver = false;
  bool filmWatched = false;
  bool seriesHasReleased = false;
  bool seriesAllWatched = false;
  bool showDismiss = false;
  bool inLibrary = false;
  bool trailerBusy = false;
  bool panelBusy = false;
  std::optional<QColor> ambient;
};

// A pill button of the action row: filled in the accent colour or outlined
// with an icon; the icon may give way to a progress ring.
class ActionButton : public ui::TvControl {
  Q_OBJECT
 public:
  ActionButton(bool filled, ui::Icon icon, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  void setIcon(ui::Icon icon);
  // Text and icon colour of an outlined button; none gives the default.
  void setInk(std::optional<QColor> ink);
  std::optional<QColor> ink() const { return ink_; }
  // Shows a progress ring labelled `label` for assistive technology.
  void setBusy(bool busy, const QString &label = {});
  bool isBusy() const { return busy_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  bool filled_;
  ui::Icon icon_;
  QString text_;
  std::optional<QColor> ink_;
  bool busy_ = false;
  QString idleName_;
  QVariantAnimation *spin_ = nullptr;
};

// A genre that opens its catalogue: underlined; framed and warm yellow when focused.
class GenreLink : public ui::TvControl {
  Q_OBJECT
 public:
  explicit GenreLink(const QString &text, QWidget *parent = nullptr);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString text_;
};

// The star and the rating; takes focus and opens its address only when it has one.
class RatingLabel : public ui::TvControl {
  Q_OBJECT
 public:
  RatingLabel(const QString &rating, bool linked, QWidget *parent = nullptr);
  bool isLinked() const { return linked_; }
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString text_;
  bool linked_;
};

class DetailsHeader : public QWidget {
  Q_OBJECT
 public:
  explicit DetailsHeader(HeaderActions actions, QWidget *parent = nullptr);

  void apply(const HeaderState &state, const AppLocalizations &t);

  ActionButton *playButton() const { return play_; }
  int backdropHeight() const;
  int topInset() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void placeChildren();
  void applyCompact();
  void setArtwork(const std::optional<QString> &background, const std::optional<QString> &poster);
  void rebuildMetaLine(const HeaderState &state, const AppLocalizations &t);
  void rebuildPeople(const QStringList &people);
  void setShadeColour(const QColor &colour);

  HeaderActions actions_;
  bool compact_ = false;
  std::optional<QString> background_;
  std::optional<QString> poster_;
  ui::QueuedArtwork *backdrop_ = nullptr;
  QWidget *shade_ = nullptr;
  QColor shadeFrom_;
  QColor shadeTo_;
  qreal shadeT_ = 1;
  QVariantAnimation *shadeAnimation_ = nullptr;
  ui::PageBackButton *backButton_ = nullptr;
  QWidget *content_ = nullptr;
  QWidget *posterFrame_ = nullptr;
  ui::QueuedArtwork *posterArt_ = nullptr;
  QWidget *title_ = nullptr;
  QWidget *metaLine_ = nullptr;
  WrapLayout *metaLayout_ = nullptr;
  QStringList metaKey_;
  ActionButton *play_ = nullptr;
  ActionButton *startOver_ = nullptr;
  ActionButton *watched_ = nullptr;
  ActionButton *seriesWatched_ = nullptr;
  ActionButton *dismiss_ = nullptr;
  ActionButton *library_ = nullptr;
  ActionButton *trailer_ = nullptr;
  QWidget *descriptionGap_ = nullptr;
  ui::ExpandableText *description_ = nullptr;
  QWidget *peopleGap_ = nullptr;
  QWidget *people_ = nullptr;
  WrapLayout *peopleLayout_ = nullptr;
  QStringList peopleKey_;
};

}  // namespace tavro::details
