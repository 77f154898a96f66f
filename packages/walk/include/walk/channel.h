// An unbounded multi-producer, single-consumer channel.
//
// A channel is made by channel<T>(), which returns its first Sender and its
// only Receiver. Copying a Sender clones it: every copy is one more sender on
// the same channel. The channel is closed for the receiver once every sender
// is gone and every message has been taken; that close is how a walk tells
// its requester that it has ended. When the receiver is gone, send() fails,
// which tells a producer to stop.
//
// All operations are safe from any thread. Sending on a channel made by
// channel() never blocks on the receiver (there is no bound); a channel made
// by bounded_channel() holds messages up to a total weight, and a send that
// would go over it waits until the receiver has taken enough (or is gone).
// Receiving blocks until a message arrives or the channel closes.
//
// A sender may open a run (Sender::open_run): the messages it sends through
// the run reach the receiver one after another, with no other sender's
// message between them. While a run is open every other send, and every
// other run, waits for it to close; so a run must not wait for anything but
// the receiver. A producer whose output is too large to send as one
// message sends it in pieces through one run:
//
//   SenderRun<std::string> run = sender.open_run();
//   for (std::string& piece : pieces) {
//     if (!run.send(std::move(piece))) return;    // the receiver is gone
//   }
//   // closed when `run` goes
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace syntria {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The bound of a bounded channel: the weight of the queued messages, the
  // most it may reach, and the function that weighs one message. Unbounded
  // when `weigh` is null.
  std::condition_variable space;
  std::size_t queued_weight = 0;
  std::size_t capacity = 0;
  std::size_t (*weigh)(const T&) = nullptr;
  // Whether a sender has a run open. Senders waiting for the run to close
  // wait on `space` too.
  bool run_open = false;
};

}  // namespace channel_detail

template <class T>
class Receiver;
template <class T>
class SenderRun;

// The sending side. Copyable (a copy is a clone), movable (a moved-from
// sender no longer counts as a sender).
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `value` for the receiver. Returns false, dropping the value, when
  // the receiver is gone (or this sender was moved from). On a bounded
  // channel, first waits while the queue is not empty and `value` would take
  // its weight over the capacity; a message heavier than the capacity is
  // queued alone.
  // Also waits while another sender has a run open.
  bool send(T value) const { return push(std::move(value), false); }

  // Opens a run of messages that reach the receiver together (see
  // SenderRun): waits until no other run is open. When the receiver is
  // gone, returns at once a run whose sends fail.
  SenderRun<T> open_run() const {
    bool opened = false;
    if (state_) {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->space.wait(lock, [&] { return !state_->receiver_alive || !state_->run_open; });
      opened = state_->receiver_alive;
      if (opened) state_->run_open = true;
    }
    // Made after the lock is let go: the run's own sender takes it.
    return SenderRun<T>(*this, opened);
  }

  // True while the receiver exists.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t,
                                                           std::size_t (*)(const U&));

  friend class SenderRun<T>;

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    attach();
  }

  // Queues `value`; `in_run` when it is sent through the open run, which
  // the other sends wait for.
  bool push(T value, bool in_run) const {
    if (!state_) return false;
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      const std::size_t weight = state_->weigh ? state_->weigh(value) : 0;
      state_->space.wait(lock, [&] {
        if (!state_->receiver_alive) return true;
        if (state_->run_open && !in_run) return false;
        return !state_->weigh || state_->queue.empty() ||
               state_->queued_weight + weight <= state_->capacity;
      });
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      state_->queued_weight += weight;
    }
    state_->ready.notify_one();
    return true;
  }

  // Closes the open run and wakes the senders waiting for it.
  void close_run() const {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->run_open = false;
    }
    state_->space.notify_all();
  }

  void attach() {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->senders;
  }

  void detach() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A run of messages of one sender (Sender::open_run): what it sends reaches
// the receiver in order with nothing else between, and every other send
// waits until the run is closed, when it goes. A run counts as a sender of
// its own, so the channel stays open while it lasts. Movable, not copyable.
template <class T>
class SenderRun {
 public:
  SenderRun(SenderRun&& other) noexcept
      : sender_(std::move(other.sender_)), open_(std::exchange(other.open_, false)) {}
  SenderRun& operator=(SenderRun&& other) noexcept {
    if (this != &other) {
      close();
      sender_ = std::move(other.sender_);
      open_ = std::exchange(other.open_, false);
    }
    return *this;
  }
  SenderRun(const SenderRun&) = delete;
  SenderRun& operator=(const SenderRun&) = delete;
  ~SenderRun() { close(); }

  // Queues `value` as Sender::send does, but never waits for the run.
  // Returns false, dropping the value, when the receiver is gone.
  bool send(T value) const { return open_ && sender_.push(std::move(value), true); }

  // Closes the run at once; later sends fail.
  void close() {
    if (!open_) return;
    open_ = false;
    sender_.close_run();
  }

 private:
  friend class Sender<T>;

  SenderRun(const Sender<T>& sender, bool open) : sender_(sender), open_(open) {}

  Sender<T> sender_;
  // Whether this run holds the channel (false once closed or moved from,
  // and for a run opened after the receiver was gone).
  bool open_;
};

// The receiving side. Move-only; dropping it makes every later send() fail
// and discards what is still queued.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a message is available and returns it, oldest first.
  // Returns nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    if (state_->weigh) {
      state_->queued_weight -= state_->weigh(value);
      lock.unlock();
      state_->space.notify_all();
    }
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t,
                                                           std::size_t (*)(const U&));

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->queued_weight = 0;
    }
    // Senders waiting for room see that the receiver is gone.
    state_->space.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// Makes a new open channel: its first sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// Makes a new open channel whose queue holds messages of a total weight of
// at most `capacity` (`weigh` gives a message's weight; it must give the
// same weight each time it is asked about the same message): a producer
// that would go over it waits for the receiver, so a slow receiver holds
// back its producers instead of letting the queue grow.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity,
                                                  std::size_t (*weigh)(const T&)) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  state->weigh = weigh;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace syntria
