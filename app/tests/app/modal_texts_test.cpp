// Every modal surface placed where the program places it: the root element
// holds the language on a page window, dialogs and snacks sit in the window's
// own layers beside it. Each must show the catalogue's texts in en, de and ja.
#include "app/hand_over.h"
#include "app_localizations.h"
#include "features/play_on/play_on_dialog.h"
#include "features/sources/sources_panel.h"
#include "l10n/l10n.h"
#include "ui/focus/tv_control.h"
#include "ui/focus/tv_text.h"
#include "ui/overlay/focused_dialog.h"
#include "ui/overlay/messenger.h"
#include "ui/overlay/modal_layer.h"
#include "ui/overlay/options_sheet.h"
#include "ui/overlay/qr_link_dialog.h"
#include "ui/overlay/tooltip_layer.h"
#include "ui/router/router.h"
#include "ui/theme/styled_text.h"
#include "ui/widgets/poster_card.h"
#include "ui/widgets/shelf.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace tavro {
namespace {

void settle() {
  // One round may not be enough, since handling an event can post further ones, such as a layout
  // request after a show.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// What a person reads inside `root`: labels, button texts, field hints, option rows.
QStringList textsIn(const QWidget *root) {
  QStringList texts;
  for (const QWidget *w : root->findChildren<QWidget *>()) {
    // Visibility is judged relative to `root`, so texts count even when `root` itself is not on
    // screen, while children hidden inside it are left out.
    if (!w->isVisibleTo(root)) continue;
    // Separate checks, not an else chain: a widget that matches two kinds adds its text twice,
    // which does no harm to a contains() check.
    if (const auto *l = dynamic_cast<const ui::StyledLabel *>(w)) texts << l->text();
    if (const auto *l = qobject_cast<const QLabel *>(w)) texts << l->text();
    if (const auto *b = qobject_cast<const ui::TvButton *>(w)) texts << b->text();
    if (const auto *r = qobject_cast<const ui::OptionRow *>(w)) texts << r->spec().label;
    // The hint only; text typed into the field is not collected.
    if (const auto *f = qobject_cast<const QLineEdit *>(w)) texts << f->placeholderText();
  }
  return texts;
}

// The root element on a window, as the hand-over builds it: the router's page
// inside, the modal layer and the messenger beside it on the window.
struct Window {
  QWidget window;
  ui::Router router;
  // Owned by `window` once the layout has taken it in, so it is never deleted here.
  TavroApp *app = nullptr;
  // Filled in when the router builds the page, and turns null by itself if that page is destroyed.
  QPointer<QWidget> page;
  ui::Messenger *messenger = nullptr;

  explicit Window(const QString &language) {
    router.addRoute({QStringLiteral("/"), ui::Router::Level::Shell, [this](const ui::RouteArgs &) {
                       auto *widget = new QWidget;
                       widget->setObjectName(QStringLiteral("page"));
                       page = widget;
                       return widget;
                     }});
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    app = new TavroApp(router, {});
    layout->addWidget(app);
    // Its parent is the window and not `app`, so the messenger lies outside the root element and
    // its language lookup has to work from there.
    messenger = new ui::Messenger(&window);
    router.go(QStringLiteral("/"));
    window.resize(1280, 800);
    window.show();
    // Applied after the window is shown, so every test also relies on a language change reaching a
    // page that is already in place.
    app->applyLocale(language);
    settle();
  }

  // Looks the scope up on each call, so the texts follow a later applyLocale(). The root element
  // must already carry a scope, as the result is used without a check.
  const AppLocalizations &t() const { return LocalizationScope::find(app)->localizations(); }
  // Null as long as the window has no modal layer.
  ui::ModalEntry *top() const {
    ui::ModalLayer *layer = ui::ModalLayer::find(&window);
    return layer ? layer->top() : nullptr;
  }
};

struct Surface {
  const char *name;
  // Opens the surface from the page as the program does; answers the widget
  // that shows it and the texts it must show.
  std::function<std::pair<QWidget *, QStringList>(Window &)> open;
};

const std::vector<Surface> &surfaces() {
  // Built once and shared by all languages. That works because the openers capture nothing and
  // reach the window only through their argument.
  static const std::vector<Surface> all = {
      {"dialog",
       [](Window &w) {
         // The content reads its texts once placed, as the screens do.
         ui::showFocusedDialog<bool>(w.page, [](const std::shared_ptr<ui::DialogHandle<bool>> &) {
           auto *ok = new ui::TvButton(ui::TvButton::Kind::Filled, QString());
           auto *frame = new ui::DialogFrame(QString(), new QWidget, {ok});
           ok->setText(AppLocalizations::of(ok).close());
           return frame;
         });
         settle();
         return std::pair<QWidget *, QStringList>(w.top(), {w.t().close()});
       }},
      {"option sheet",
       [](Window &w) {
         // The shelf's "⋮" menu, opened from a shelf on the page.
         auto *shelf = new ui::RowShelf(ui::RowShelfConfig{QStringLiteral("Shelf")}, w.page);
         // The expected text is the hide entry, so the shelf is given a hide action; the test
         // never picks it.
         shelf->setOnHide([] {});
         shelf->setGeometry(0, 0, 1200, 300);
         shelf->show();
         settle();
         // Emitting the signal opens the menu without a mouse or key press.
         emit shelf->moreButton()->activated();
         settle();
         return std::pair<QWidget *, QStringList>(w.top(), {w.t().hideShelf()});
       }},
      {"snack",
       [](Window &w) {
         w.messenger->showMessage(AppLocalizations::of(w.messenger).retry());
         settle();
         // There is no widget to search: the caller reads the snack from the messenger.
         return std::pair<QWidget *, QStringList>(nullptr, {w.t().retry()});
       }},
      {"tooltip",
       [](Window &w) {
         ui::PosterCardConfig config;
         config.title = QStringLiteral("Movie");
         config.onRemove = [] {};
         auto *card = new ui::PosterCard(config, w.page);
         card->move(100, 100);
         card->show();
         settle();
         QWidget *remove = nullptr;
         // Picks the last child with a tooltip. The caller compares that text with the remove
         // label, so a wrong pick fails there.
         for (QWidget *child : card->findChildren<QWidget *>()) {
           if (!child->toolTip().isEmpty()) remove = child;
         }
         // The empty list makes the caller's size check fail, which reports a missing button
         // without dereferencing null.
         if (remove == nullptr) return std::pair<QWidget *, QStringList>(nullptr, {});
         remove->show();
         ui::TooltipLayer::instance().showFor(remove);
         settle();
         // The box shows the target's tooltip: that text is the one to check.
         EXPECT_NE(ui::TooltipLayer::instance().box(), nullptr);
         return std::pair<QWidget *, QStringList>(nullptr, {remove->toolTip()});
       }},
      {"QR fallback",
       [](Window &w) {
         (void)ui::showQrLinkDialog(w.page, QStringLiteral("https://example.com/a"));
         settle();
         return std::pair<QWidget *, QStringList>(w.top(), {w.t().qrLinkTitle(), w.t().qrLinkScan(), w.t().close()});
       }},
      {"play-on",
       [](Window &w) {
         PlayOnOps ops;
         // An empty list answered at once brings the dialog straight to its "no devices" state,
         // whose texts are among those expected below.
         ops.discover = [] { return Future<QList<DiscoveredDevice>>::ready({}); };
         ops.client.reserve = [] { return Future<QString>::ready(QStringLiteral("op")); };
         (void)showPlayOnDialog(w.page, json::Json::object(), ops);
         settle();
         return std::pair<QWidget *, QStringList>(
             w.top(), {w.t().playOnTitle(), w.t().noDevicesFound(), w.t().scanAgain(), w.t().cancel(),
                       w.t().playThere()});
       }},
      {"resolving",
       [](Window &w) {
         // Opened on the window itself, with the texts of the window.
         ui::showFocusedDialog<bool>(&w.window, [&w](const std::shared_ptr<ui::DialogHandle<bool>> &handle) {
           // The cancel action keeps a share of the handle, so it can still close the dialog after
           // this builder has returned.
           return sources_ui::buildResolvingDialog(AppLocalizations::of(&w.window), [handle] { handle->close(); });
         });
         settle();
         return std::pair<QWidget *, QStringList>(w.top(), {w.t().torrentResolving(), w.t().torrentResolvingHint()});
       }},
  };
  return all;
}

TEST(ModalTexts, EverySurfaceShowsTheCataloguesTextsInEveryLanguage) {
  for (const char *language : {"en", "de", "ja"}) {
    for (const Surface &surface : surfaces()) {
      SCOPED_TRACE(std::string(surface.name) + " in " + language);
      // A new window for each pair, 3 languages by 7 surfaces, so no dialog or snack is carried
      // over.
      Window w{QString::fromLatin1(language)};
      // Without this a language that failed to apply would go unnoticed, as the shown and expected
      // texts would both come from the same wrong catalogue.
      ASSERT_EQ(w.t().localeName(), language);
      auto [shown, expected] = surface.open(w);
      QStringList texts;
      // Compared as std::string because `name` is a plain char pointer, and == on two pointers
      // would compare addresses.
      if (surface.name == std::string("snack")) {
        texts << w.messenger->currentText();
      } else if (surface.name == std::string("tooltip")) {
        ASSERT_EQ(expected.size(), 1);
        // The real check for the tooltip. `texts` is then set to `expected`, so the loop below
        // adds only that the text is not empty.
        EXPECT_EQ(expected.front(), w.t().removeFromCw());
        texts = expected;
      } else {
        ASSERT_NE(shown, nullptr);
        texts = textsIn(shown);
      }
      for (const QString &text : expected) {
        // An empty catalogue entry could match any blank label, so it is ruled out separately.
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not among: " << texts.join(" | ").toStdString();
      }
    }
  }
}

TEST(ModalTexts, AnOpenDialogFollowsALanguageChange) {
  Window w{QStringLiteral("en")};
  PlayOnOps ops;
  ops.discover = [] { return Future<QList<DiscoveredDevice>>::ready({}); };
  ops.client.reserve = [] { return Future<QString>::ready(QStringLiteral("op")); };
  (void)showPlayOnDialog(w.page, json::Json::object(), ops);
  settle();
  ASSERT_NE(w.top(), nullptr);
  EXPECT_TRUE(textsIn(w.top()).contains(w.t().playOnTitle()));
  // The dialog stays open across the change. w.t() now answers in Japanese, so the last check
  // passes only if the open dialog has renewed its own texts.
  w.app->applyLocale(QStringLiteral("ja"));
  settle();
  EXPECT_EQ(w.t().localeName(), "ja");
  EXPECT_TRUE(textsIn(w.top()).contains(w.t().playOnTitle())) << textsIn(w.top()).join(" | ").toStdString();
}

TEST(ModalTexts, AWidgetNoScopeServesReadsEnglish) {
  QWidget lone;
  // Its only ancestor is `lone`, which has no scope, so the lookup ends at the fallback texts.
  auto *button = new ui::TvButton(ui::TvButton::Kind::Filled, QString(), std::nullopt, &lone);
  button->setText(AppLocalizations::of(button).close());
  EXPECT_EQ(button->text(), fallbackLocalizations().close());
  EXPECT_FALSE(button->text().isEmpty());
}

}  // namespace
}  // namespace tavro
