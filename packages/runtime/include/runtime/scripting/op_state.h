// The operation state of a script runtime: one record per type, owned by the
// runtime and handed to its operations.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace syntria::scripting {

// A store of records keyed by their type: at most one record of each type.
// Used from the runtime's thread only. Movable, not copyable.
class OpState {
 public:
  OpState() = default;
  OpState(OpState&&) = default;
  OpState& operator=(OpState&&) = default;
  OpState(const OpState&) = delete;
  OpState& operator=(const OpState&) = delete;

  // Stores `record` as the record of type T, dropping one already there.
  template <class T>
  T& put(T record) {
    auto holder = std::make_unique<Holder<T>>(std::move(record));
    T& ref = holder->value;
    records_[std::type_index(typeid(T))] = std::move(holder);
    return ref;
  }

  // The record of type T, or nullptr when there is none.
  template <class T>
  T* try_get() {
    auto it = records_.find(std::type_index(typeid(T)));
    return it == records_.end() ? nullptr : &static_cast<Holder<T>*>(it->second.get())->value;
  }

  // Removes the record of type T; true when there was one.
  template <class T>
  bool remove() {
    return records_.erase(std::type_index(typeid(T))) > 0;
  }

  // Whether an operation holds the state (see OpStateHold).
  bool held() const { return held_; }

 private:
  friend class OpStateHold;
  struct Record {
    virtual ~Record() = default;
  };
  template <class T>
  struct Holder final : Record {
    explicit Holder(T v) : value(std::move(v)) {}
    T value;
  };

  std::unordered_map<std::type_index, std::unique_ptr<Record>> records_;
  bool held_ = false;
};

// An operation's exclusive hold of the operation state, from the moment it
// takes the state until its work on it is done. Operations never nest, so a
// second hold while one is active is a fault of the host; acquired() is then
// false and the operation must not touch the state.
class OpStateHold {
 public:
  explicit OpStateHold(OpState& state) : state_(state), acquired_(!state.held_) {
    if (acquired_) state_.held_ = true;
  }
  ~OpStateHold() {
    if (acquired_) state_.held_ = false;
  }
  OpStateHold(const OpStateHold&) = delete;
  OpStateHold& operator=(const OpStateHold&) = delete;

  bool acquired() const { return acquired_; }
  OpState& state() { return state_; }

 private:
  OpState& state_;
  bool acquired_;
};

}  // namespace syntria::scripting
