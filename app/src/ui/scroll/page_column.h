#pragma once
// The frame of a scrolling page: a vertical scroller with smooth wheel steps filling
// its host, and the column the page's content stands in. The page hands the content to
// the scroller once it is filled.
#include <QMargins>
#include <QString>

class QVBoxLayout;
class QWidget;

namespace tavro::ui {

class ScrollView;

struct PageColumn {
  ScrollView *scroll;
  QWidget *content;
  QVBoxLayout *column;
};

// Names the scroller "<name>Scroll" and the content "<name>Content".
PageColumn pageColumn(QWidget *host, const QString &name, const QMargins &margins, int spacing);

}  // namespace tavro::ui
