// Owned<T>: the holder of a nested record of a rule document (the rule under
// `not`, a relation, an `ofRule`). Rule records nest into themselves, so the
// nested one must live in its own allocation; unlike std::unique_ptr, an
// Owned<T> copies deeply and compares by value, so the records that hold it
// stay plain copyable, comparable data.
#pragma once

#include <memory>
#include <utility>

namespace syntria {

// Either empty or the sole owner of one heap-allocated T. Copying copies the
// T; moving moves the pointer and leaves the source empty. T may be an
// incomplete type where Owned<T> is declared, but must be complete wherever
// an Owned<T> is created, copied, compared or destroyed.
template <class T>
class Owned {
 public:
  // An empty holder.
  Owned() = default;
  // A holder of `value`, moved into a fresh allocation.
  explicit Owned(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  // A holder of a T built in place from `args` (no temporary T on the stack).
  template <class... Args>
  static Owned make(Args&&... args) {
    Owned owned;
    owned.ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return owned;
  }

  Owned(const Owned& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  ~Owned() = default;

  // True when a value is held.
  bool has_value() const { return ptr_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  // The held value; must only be called when has_value().
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  // The held value's address, or nullptr when empty.
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }

  // Two holders are equal when both are empty or both hold equal values.
  friend bool operator==(const Owned& a, const Owned& b) {
    if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
    return *a.ptr_ == *b.ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace syntria
