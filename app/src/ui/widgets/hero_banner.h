#pragma once
// The featured title at the top of the home page: its backdrop under three
// shades, the logo or the title, rating, year and genres, the description, and
// the main and details buttons. The backdrop and shades are composed once per
// (image, size) off the UI thread into one pixmap, so a repaint is one blit.
#include "model/models_meta.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tavro {
class LibraryService;
}

namespace tavro::ui {

class QueuedArtwork;

// A button of the hero: icon and label inside the given padding, filled gold or
// outlined on a translucent dark fill.
class HeroButton : public TvControl {
  Q_OBJECT
 public:
  HeroButton(bool filled, Icon icon, qreal iconSize, qreal fontSize, QSizeF padding, QWidget *parent = nullptr);
  void setText(const QString &text);
  QString text() const { return text_; }
  void setPadding(QSizeF padding);
  bool isFilled() const { return filled_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  bool filled_;
  Icon icon_;
  qreal iconSize_;
  QFont font_;
  QSizeF padding_;
  QString text_;
};

class HeroBanner : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 430;
  static constexpr int kCompactHeight = 340;
  static constexpr int kDecodeWidth = 1600;
  static constexpr int kFadeMs = 420;
  static constexpr QRgb kDarkFill = 0xFF0C0F16;

  // `library` defaults to the app's library service.
  HeroBanner(MetaPreview preview, std::function<void()> onOpen, LibraryService *library = nullptr,
             QWidget *parent = nullptr);
  ~HeroBanner() override;

  void setPreview(MetaPreview preview);
  const MetaPreview &preview() const { return preview_; }

  // The focus target of the banner.
  HeroButton *mainButton() const { return main_; }
  HeroButton *detailsButton() const { return details_; }

  bool compact() const { return compact_; }
  // The name, or the id when there is none.
  QString titleText() const;
  // The logo artwork shows in place of the title.
  bool showsLogo() const;
  // The rating, release and genre texts shown, in order.
  QStringList metaTexts() const;
  bool showsDescription() const;
  // The address of the backdrop (background, else poster), if any.
  std::optional<QString> backdropUrl() const;
  QueuedArtwork *backdrop() const { return backdrop_; }
  QueuedArtwork *logo() const { return logo_; }
  // The artwork's composite is ready (until then the dark fill shows).
  bool hasImageComposite() const { return !imageComposite_.isNull(); }

  // The backdrop at `device` pixels: the image (cover, top centre) or the dark
  // fill when null, with the three shades over it. Safe on any thread.
  static QImage composeBackdrop(const QImage &image, const QSize &device);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A composite for the current image and size has arrived.
  void backdropComposed();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool event(QEvent *event) override;

 private:
  struct MetaItem {
    QString text;
    bool rating = false;
    QRectF box;
  };
  void build();
  void updateCompact();
  void refreshTexts();
  void relayout();
  void compose();
  void ensureFillComposite();
  void paintTitle(QPainter &painter);
  void paintMeta(QPainter &painter);

  MetaPreview preview_;
  std::function<void()> onOpen_;
  LibraryService *library_;
  bool compact_ = false;
  HeroButton *main_;
  HeroButton *details_;
  QueuedArtwork *backdrop_ = nullptr;
  QueuedArtwork *logo_ = nullptr;
  bool logoFailed_ = false;

  StyledText title_;
  QRectF titleBox_;
  QImage titleShadow_;
  std::vector<MetaItem> meta_;
  StyledText description_;
  QRectF descriptionBox_;

  QPixmap fillComposite_;
  QPixmap imageComposite_;
  QSize imageCompositeFor_;
  int composeGeneration_ = 0;
  QVariantAnimation *fade_;
};

}  // namespace tavro::ui
