#pragma once
// Wrappers that screens put around sliders and text fields, the page focus
// guard, and the text length utility. The wrappers show what they wrap
// unchanged; the client has no on-screen keyboard.
#include <QAbstractSlider>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>


namespace tavro::ui {

class TvTextEditor {
 public:
  // User-perceived characters (extended grapheme clusters).
  static int length(const QString &text);
};

// Wraps a slider: it keeps Left and Right; its back closer never closes anything.
class TvAdjustable : public QWidget {
  Q_OBJECT
 public:
  explicit TvAdjustable(QAbstractSlider *slider, QWidget *parent = nullptr);
  ~TvAdjustable() override;
  QAbstractSlider *slider() const { return slider_; }
  // `widget` is a slider inside a TvAdjustable.
  static bool wraps(const QWidget *widget);

 private:
  QPointer<QAbstractSlider> slider_;
};

// Wraps a text field; shows it unchanged.
class TvFieldEscape : public QWidget {
  Q_OBJECT
 public:
  explicit TvFieldEscape(QLineEdit *field, QWidget *parent = nullptr);
  QLineEdit *field() const { return field_; }

 private:
  QPointer<QLineEdit> field_;
};

// Hosts a text field (maybe inside a TvFieldEscape): follows its text and length
// and keeps a back closer that lets back presses through.
class TvKeyboardHost : public QWidget {
  Q_OBJECT
 public:
  TvKeyboardHost(QWidget *child, QLineEdit *field, QWidget *parent = nullptr);
  ~TvKeyboardHost() override;
  void setField(QLineEdit *field);
  QString text() const { return text_; }
  int length() const { return length_; }

 signals:
  void textChanged(const QString &text);

 private:
  void read();
  QPointer<QLineEdit> field_;
  QMetaObject::Connection connection_;
  QString text_;
  int length_ = 0;
};

// The focus root of a detail page: an anchor named "page-<name>" that takes no
// focus itself, around the page.
class TvPageFocusGuard : public QWidget {
  Q_OBJECT
 public:
  TvPageFocusGuard(const QString &name, QWidget *child, QWidget *parent = nullptr);
  QString name() const { return name_; }
  // Moves no focus in the desktop client: when focus fell back to a scope, the
  // next arrow lands it top-left.
  void relandIfLost(const QString &reason);

 private:
  QString name_;
};

}  // namespace tavro::ui
