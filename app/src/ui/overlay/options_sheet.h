/*
 * Splits a typed choice into an untyped list of rows and a list of values. showOptions copies the
 * display fields of its items into OptionRowSpec entries, lets showOptionsIndex run the sheet, and
 * turns the resulting index back into a T. The widgets therefore never handle T, and only the
 * template has to live in the header.
 */
#pragma once
// A centred sheet of options; returns the chosen item's value.
#include <QString>
#include <QWidget>

#include "async/future.h"
#include "ui/focus/tv_control.h"
#include "ui/theme/icons.h"
#include "ui/theme/styled_text.h"

#include <optional>
#include <vector>

namespace tavro::ui {

class ScrollView;

// T must be copyable, because showOptions copies each value. There is no field here for a disabled
// row or a height, so rows made from these items keep the defaults of OptionRowSpec.
template <class T>
struct OptionItem {
  T value;
  QString label;
  std::optional<Icon> icon;
  bool selected = false;
  bool destructive = false;
};

// showOptions fills the first four fields by position, so their order matters: a field inserted
// among them would shift the initialisers.
struct OptionRowSpec {
  QString label;
  std::optional<Icon> icon;
  bool selected = false;
  bool destructive = false;
  // Shown dimmed; neither focus nor a click reaches it.
  bool disabled = false;
  // The row's height; 0 keeps the sheet's own.
  int height = 0;
};

class OptionRow : public TvControl {
  Q_OBJECT
 public:
  static constexpr int rowHeight = 43;  // padding 12 around a 19 px line

  explicit OptionRow(const OptionRowSpec &spec, QWidget *parent = nullptr);
  const OptionRowSpec &spec() const { return spec_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;

 private:
  OptionRowSpec spec_;
};

class OptionsSheet : public QWidget {
  Q_OBJECT
 public:
  // Black at alpha 0x99, which is 153 of 255 or 60 %, a little darker than ModalEntry's default
  // barrier.
  static constexpr QRgb barrier = 0x99000000;
  static constexpr int maxWidth = 380;

  OptionsSheet(const QString &title, const std::vector<OptionRowSpec> &rows, QWidget *parent = nullptr);
  const std::vector<OptionRow *> &rows() const { return rows_; }
  ScrollView *column() const { return column_; }
  QSize sizeHint() const override;

 signals:
  // Counts every row given to the constructor, disabled ones included: with the second of three
  // rows disabled, the last still emits 2.
  void chosen(int index);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  StyledLabel *title_;
  ScrollView *column_;
  // In the order of the specs. The pointers do not own the rows, which are Qt children of the list
  // widget.
  std::vector<OptionRow *> rows_;
};

// The index of the chosen row, or none; an empty list shows nothing.
Future<std::optional<int>> showOptionsIndex(QWidget *context, const QString &title,
                                            const std::vector<OptionRowSpec> &rows);

template <class T>
Future<std::optional<T>> showOptions(QWidget *context, const std::vector<OptionItem<T>> &items, const QString &title) {
  Completer<std::optional<T>> completer;
  if (items.empty()) {
    completer.complete(std::optional<T>());
    return completer.future();
  }
  std::vector<OptionRowSpec> rows;
  std::vector<T> values;
  // Both vectors grow in the same pass, so index i means the same item in each; the unchecked
  // lookup below depends on that.
  for (const OptionItem<T> &item : items) {
    rows.push_back(OptionRowSpec{item.label, item.icon, item.selected, item.destructive});
    values.push_back(item.value);
  }
  showOptionsIndex(context, title, rows)
      .then(
          [completer, values](const std::optional<int> &index) mutable {
            // The values were copied into this callback, so the caller's items may be gone by now.
            // Index 2 yields values[2]; no index yields an empty optional.
            completer.complete(index ? std::optional<T>(values[static_cast<std::size_t>(*index)]) : std::nullopt);
          },
          [completer](std::exception_ptr error) mutable { completer.completeError(error); });
  return completer.future();
}

}  // namespace tavro::ui
