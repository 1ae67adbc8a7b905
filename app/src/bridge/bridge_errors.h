// Errors of calls into the native core. Their text form (what()) is the type
// name with the core's message in parentheses: CoreException.parse reads it.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tavro {

// An error reply (tag 1) or error item of a stream.
class CoreCallException : public std::runtime_error {
 public:
  explicit CoreCallException(const QString& message)
      : std::runtime_error("CoreCallException(" + message.toStdString() + ")"), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A fault reply (tag 3): the core's handler failed unexpectedly.
class CoreFaultException : public std::runtime_error {
 public:
  explicit CoreFaultException(const QString& message)
      : std::runtime_error("CoreFaultException(" + message.toStdString() + ")"), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The bridge used in the wrong state (not initialised, initialised twice,
// interface out of sync).
class BridgeStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Invalid UTF-8 in a reply text.
class BridgeFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end-of-stream tag (2) on a call that is not a stream.
class EndOfStreamMarker : public std::runtime_error {
 public:
  EndOfStreamMarker() : std::runtime_error("end of stream") {}
};

}  // namespace tavro
