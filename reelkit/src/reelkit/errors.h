#pragma once
// The error kinds the binding reports. ReelkitError (native_library.h) covers
// loading and engine failures.
#include <QString>
#include <QVariant>

#include <stdexcept>

namespace tavro {

// A broken rule of use, such as calling a disposed player.
class AssertionError : public std::logic_error {
 public:
  explicit AssertionError(const QString &message) : std::logic_error(message.toStdString()) {}
};

// A bad argument; `name` names it when there is one.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(const QString &message, QString name = {}, QVariant value = {})
      : std::invalid_argument(message.toStdString()), name_(std::move(name)), value_(std::move(value)) {}
  const QString &name() const { return name_; }
  const QVariant &value() const { return value_; }

 private:
  QString name_;
  QVariant value_;
};

// An operation that does not fit the object's current state.
class StateError : public std::logic_error {
 public:
  explicit StateError(const QString &message) : std::logic_error(message.toStdString()) {}
};

// Something this build or its peer cannot do.
class UnsupportedError : public std::runtime_error {
 public:
  explicit UnsupportedError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace tavro
