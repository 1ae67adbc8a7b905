#pragma once
// The building blocks of the settings page: titled cards, quiet collapsible
// tiles, switch rows (one bound to a settings key), value rows, language chips,
// the text field decoration and the page's toast. Blocks that show a state
// update their widgets in place: a rebuild would drop focus, caret and typing.
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tavro::ui {
class StyledLabel;
}

namespace tavro::settings {

using SettingGet = std::function<Future<std::optional<QString>>(const QString &key)>;
using SettingSet = std::function<Future<void>(const QString &key, const QString &value)>;

// A label in the accent colour above a rounded card holding the children in a column.
class Section : public QWidget {
  Q_OBJECT
 public:
  explicit Section(const QString &title = {}, QWidget *parent = nullptr);
  void setTitle(const QString &title);
  QString title() const;
  // The card's column.
  QVBoxLayout *body() const { return body_; }
  QWidget *card() const { return card_; }
  // A hairline between two children of the card.
  void addDivider();

 private:
  ui::StyledLabel *title_;
  QWidget *card_;
  QVBoxLayout *body_;
};

// A flat row: title, optional subtitle and an optional widget on the right.
// Used as the header of a quiet tile and as a switch row.
class TileRow : public ui::TvControl {
  Q_OBJECT
 public:
  explicit TileRow(QWidget *parent = nullptr);
  void setTitle(const QString &title);
  void setSubtitle(const QString &subtitle);
  QString title() const;
  QString subtitle() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // Width kept free on the right for what the row draws there.
  virtual int trailingWidth() const { return 0; }
  virtual void paintTrailing(QPainter &painter, const QRectF &box) { Q_UNUSED(painter) Q_UNUSED(box) }

 private:
  void place();
  ui::StyledLabel *title_;
  ui::StyledLabel *subtitle_;
};

// A row with a switch; activation flips it and reports the new value.
class SwitchRow : public TileRow {
  Q_OBJECT
 public:
  explicit SwitchRow(QWidget *parent = nullptr);
  bool isOn() const { return on_; }
  // Shows the value without reporting it.
  void setOn(bool on);

 signals:
  void switched(bool on);

 protected:
  int trailingWidth() const override { return 56; }
  void paintTrailing(QPainter &painter, const QRectF &box) override;

 private:
  bool on_ = false;
};

// A collapsible row without dividers: the child shows only while expanded, and
// the tile starts collapsed.
class QuietTile : public QWidget {
  Q_OBJECT
 public:
  QuietTile(QWidget *child, QWidget *parent = nullptr);
  void setTitle(const QString &title);
  void setSubtitle(const QString &subtitle);
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  TileRow *header() const { return header_; }
  QWidget *child() const { return child_; }

 private:
  TileRow *header_;
  QWidget *child_;
  bool expanded_ = false;
};

// A switch bound to one settings key, default on or off. The stored value is
// read once; until it arrives the default shows, and once the user has flipped
// the switch the late value no longer changes it.
class CoreSwitchTile : public QWidget {
  Q_OBJECT
 public:
  CoreSwitchTile(QString settingKey, bool defaultValue, SettingGet get, SettingSet set, QWidget *parent = nullptr);
  // None until the stored value was read or the user flipped the switch.
  std::optional<bool> value() const { return value_; }
  bool shown() const;
  SwitchRow *row() const { return row_; }
  void setTexts(const QString &title, const QString &subtitle);

 private:
  Future<void> read();
  void flip(bool on);
  const QString key_;
  const bool defaultValue_;
  SettingGet get_;
  SettingSet set_;
  SwitchRow *row_;
  std::optional<bool> value_;
  bool userChanged_ = false;
};

// A title on the left and a value on the right in the highlight colour.
class ValueRow : public QWidget {
  Q_OBJECT
 public:
  explicit ValueRow(QWidget *parent = nullptr);
  void setTitle(const QString &title);
  void setValue(const QString &value);
  QString title() const;
  QString value() const;

 private:
  ui::StyledLabel *title_;
  ui::StyledLabel *value_;
};

// A choice chip; the selected one has a dark label on the accent fill.
class ChoiceChip : public ui::TvControl {
  Q_OBJECT
 public:
  ChoiceChip(QString code, const QString &text, QWidget *parent = nullptr);
  QString code() const { return code_; }
  QString text() const { return text_; }
  void setText(const QString &text);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QString code_;
  QString text_;
  bool selected_ = false;
};

// Left to right, a new run when the width is used up.
class FlowLayout : public QLayout {
 public:
  FlowLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
  ~FlowLayout() override;
  void addItem(QLayoutItem *item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem *itemAt(int index) const override;
  QLayoutItem *takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect &rect) override;

 private:
  int place(const QRect &rect, bool apply) const;
  QList<QLayoutItem *> items_;
  int spacing_;
  int runSpacing_;
};

// The decoration of the page's text fields: a leading icon, a filled dark
// background, a faint border that turns to the accent colour with focus. The
// hint is the placeholder text, set by the caller with its language.
void decorateField(QLineEdit *field, ui::Icon icon);

// A transient message through the window's message host; nothing once `page`
// is gone (callers pass a guarded pointer).
void toast(const QWidget *page, const QString &message);

// "windows" on Windows, "linux" here.
QString platformWord();
// The computer's host name, or the platform word when it cannot be read.
QString settingsDeviceLabel();
QString settingsDeviceLabel(const QString &hostName);
// The platform word, a space and the system's version text; also used by the
// diagnostics report.
QString operatingSystemLine();

}  // namespace tavro::settings
