// Work that keeps itself alive (it runs on after its caller let go) holds itself
// here instead of in a reference cycle: the application's end lets go of it,
// since nothing can run that work any more.
//
//   hold_ = tavro::AppHold(shared_from_this());   // until release()
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace tavro {

class AppHold {
 public:
  AppHold() = default;
  // UI thread only; needs a QCoreApplication (once it is gone, nothing is held).
  explicit AppHold(std::shared_ptr<void> object);
  AppHold(AppHold &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
  AppHold &operator=(AppHold &&other) noexcept;
  AppHold(const AppHold &) = delete;
  AppHold &operator=(const AppHold &) = delete;
  // Keeps holding: the object is let go by release() or the application's end.
  ~AppHold() = default;

  // Lets go at once; the object may be destroyed before this returns.
  void release();
  bool holding() const;

 private:
  std::uint64_t id_ = 0;
};

}  // namespace tavro
