// Scene "focus": a rail and a content group with buttons, chips and cards in
// keyboard mode; the outlined button holds focus and shows its gold ring.
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "gallery.h"
#include "ui/focus/desktop_input_mode.h"
#include "ui/focus/focus_group.h"
#include "ui/focus/route_scope.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/styled_text.h"

using namespace tavro::ui;

namespace {

// A card painted in code, so the scene needs no artwork. Focus handling comes from TvControl; this
// class only draws the picture and the ring.
class SceneCard : public TvControl {
 public:
  explicit SceneCard(int index) : index_(index) { setFixedSize(152, 228); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 152, 228);
    // Hues step by 37 degrees per card, and the lower colour lies 40 further on: card 5 runs from
    // 185 to 225.
    gradient.setColorAt(0, QColor::fromHsv((index_ * 37) % 360, 120, 150));
    gradient.setColorAt(1, QColor::fromHsv((index_ * 37 + 40) % 360, 160, 50));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), 12, 12);
    // Drawn last, because the gradient fills the whole rectangle and would cover the ring.
    if (showsFocusRing()) {
      paintRing(painter, rect(), 12, 2.5, argb(palette::accent));
    }
  }

 private:
  int index_;
};

// The window argument is unused: the scene is returned without a parent, and main's layout takes
// it over.
QWidget *buildFocusScene(QWidget *) {
  auto *scene = new QWidget;
  auto *row = new QHBoxLayout(scene);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto *rail = new FocusGroup;
  rail->setFixedWidth(76);
  auto *railColumn = new QVBoxLayout(rail);
  // The side margins fit the fixed width exactly: 15 + 46 + 15 = 76.
  railColumn->setContentsMargins(15, 84, 15, 0);
  railColumn->setSpacing(6);
  for (Icon icon : {Icon::Explore, Icon::Search, Icon::TravelExplore, Icon::BookmarkBorder, Icon::Extension,
                    Icon::Tune}) {
    auto *button = new TvButton(TvButton::Kind::Icon, QString(), icon);
    button->setFixedSize(46, 46);
    railColumn->addWidget(button);
  }
  railColumn->addStretch();
  row->addWidget(rail);

  // The 76 matches the rail's fixed width above; change the two together.
  auto *content = new FocusGroup([](TraversalDirection) { return false; }, 76);
  auto *page = new QWidget;
  new RouteScope(page, RouteScope::Kind::Page);
  auto *contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(page);
  auto *column = new QVBoxLayout(page);
  column->setContentsMargins(32, 60, 32, 32);
  column->setSpacing(24);
  column->addWidget(new StyledLabel(QStringLiteral("Buttons, chips and cards"), TextRole::DisplayMedium, 1));
  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(16);
  auto *play = new TvButton(TvButton::Kind::Filled, QStringLiteral("Play"), Icon::PlayArrow);
  auto *details = new TvButton(TvButton::Kind::Outlined, QStringLiteral("Details"));
  buttons->addWidget(play);
  buttons->addWidget(details);
  buttons->addWidget(new TvButton(TvButton::Kind::Text, QStringLiteral("Trailer")));
  buttons->addWidget(new TvButton(TvButton::Kind::Icon, QString(), Icon::BookmarkAdd));
  buttons->addStretch();
  column->addLayout(buttons);
  auto *chips = new QHBoxLayout;
  chips->setSpacing(10);
  // Only the first chip, "All", starts selected.
  bool first = true;
  for (const char *label : {"All", "Movies", "Series", "Documentaries"}) {
    auto *chip = new TvChip(QString::fromLatin1(label));
    chip->setSelected(first);
    first = false;
    chips->addWidget(chip);
  }
  chips->addStretch();
  column->addLayout(chips);
  auto *cards = new QHBoxLayout;
  cards->setSpacing(16);
  for (int i = 0; i < 6; ++i) {
    cards->addWidget(new SceneCard(i));
  }
  cards->addStretch();
  column->addLayout(cards);
  column->addStretch();
  row->addWidget(content, 1);

  // While the scene is being built it is not yet in the main window, so details->window() would
  // return the wrong widget. The delay lets main add and show everything first, and at 50 ms it is
  // due well before main's 400 ms ready timer. With details as the context, the call is dropped if
  // the button is gone.
  QTimer::singleShot(50, details, [details] {
    details->window()->activateWindow();
    details->setFocus();
    DesktopInputMode::instance().setMode(DesktopInputMode::Mode::Keyboard);
  });
  return scene;
}

// Constructed before main, this only stores the function. The widgets are created when main calls
// it, after QApplication exists.
const tavro::gallery::SceneRegistration kFocusScene(QStringLiteral("focus"), buildFocusScene);

}  // namespace
