#pragma once
// Bounded channels: hand elements from producer tasks to consumer tasks, with
// back-pressure.
//
//   platform::Channel<std::string> messages(64);
//   co_await messages.send(std::move(message));      // waits while 64 are queued
//   ...
//   for (;;) {
//     std::optional<std::string> message = co_await messages.receive();
//     if (!message) break;                           // closed and drained
//     handle(*message);
//   }
//
// `send` suspends while the channel holds `capacity` elements, so a fast
// producer is slowed down to the pace of its consumers instead of filling
// memory or dropping elements. A capacity of 0 hands each element directly
// from a sender to a receiver. Any number of tasks may send and receive at
// once, from any thread; waiting senders and receivers are served in the
// order they began to wait, and elements come out in the order they went in.
//
// `close()` ends the channel: elements already queued are still received,
// then `receive` yields empty. Sending on a closed channel throws
// `ChannelClosedError`, also to senders waiting when it is closed (their
// elements are not delivered).
//
// Cancellation: a send or receive by a task that is cancelled (before or
// while it waits) throws `CancellationError`, and then its element was not
// delivered (send) or nothing was taken (receive). An element is never lost
// or delivered twice: a send that already handed its element over returns
// normally even when its task is cancelled a moment later, and a receive
// that was already given an element returns it.
//
// Copies of a `Channel` share one channel.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace platform {

/// Thrown by `send` on a closed channel.
class ChannelClosedError : public std::exception {
 public:
  const char* what() const noexcept override { return "The channel is closed"; }
};

namespace detail {

template <class T>
class ChannelCore {
 public:
  enum class Outcome { pending, done, cancelled, closed };

  /// A suspended sender or receiver, queued in one of the two wait lists.
  struct Waiter : CancellationHandlerNode {
    ChannelCore* core = nullptr;
    Resumption resumption;
    Waiter* next = nullptr;
    Waiter* previous = nullptr;
    bool isSender = false;
    bool queued = false;           // in one of the wait lists (under the core's mutex)
    bool cancelRequested = false;  // under the core's mutex
    Outcome outcome = Outcome::pending;
    /// A sender's element (until it is taken); a receiver's element.
    std::optional<T> element;
  };

  class WaitList {
   public:
    bool empty() const noexcept { return head_ == nullptr; }
    void pushBack(Waiter& waiter) noexcept {
      waiter.previous = tail_;
      waiter.next = nullptr;
      (tail_ != nullptr ? tail_->next : head_) = &waiter;
      tail_ = &waiter;
      waiter.queued = true;
    }
    Waiter* popFront() noexcept {
      Waiter* first = head_;
      if (first != nullptr) remove(*first);
      return first;
    }
    void remove(Waiter& waiter) noexcept {
      (waiter.previous != nullptr ? waiter.previous->next : head_) = waiter.next;
      (waiter.next != nullptr ? waiter.next->previous : tail_) = waiter.previous;
      waiter.next = waiter.previous = nullptr;
      waiter.queued = false;
    }

   private:
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
  };

  explicit ChannelCore(std::size_t capacity) noexcept : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }

  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  void close() {
    Waiter* woken = nullptr;  // linked through `next`, out of both lists
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      // Receivers wait only while nothing is queued: they get the end.
      takeAll(senders_, woken);
      takeAll(receivers_, woken);
    }
    while (woken != nullptr) {
      Waiter* waiter = std::exchange(woken, woken->next);
      waiter->resumption.resume();  // touches nothing of the waiter afterwards
    }
  }

  /// Delivers `element` or finds the channel closed; false when the sender
  /// has to wait. `wake` is set to a receiver to resume after unlocking.
  bool trySend(std::optional<T>& element, Outcome& outcome, Waiter*& wake) {
    if (closed_) {
      outcome = Outcome::closed;
      return true;
    }
    if (Waiter* receiver = receivers_.popFront()) {
      receiver->element = std::move(element);
      receiver->outcome = Outcome::done;
      wake = receiver;
    } else if (buffer_.size() < capacity_) {
      buffer_.push_back(std::move(*element));
    } else {
      return false;
    }
    element.reset();
    outcome = Outcome::done;
    return true;
  }

  /// Takes the next element or finds the end; false when the receiver has
  /// to wait. `wake` is set to a sender to resume after unlocking.
  bool tryReceive(std::optional<T>& element, Outcome& outcome, Waiter*& wake) {
    if (!buffer_.empty()) {
      element.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      if (Waiter* sender = senders_.popFront()) {  // its element takes the freed place
        buffer_.push_back(std::move(*sender->element));
        sender->element.reset();
        sender->outcome = Outcome::done;
        wake = sender;
      }
      outcome = Outcome::done;
      return true;
    }
    if (Waiter* sender = senders_.popFront()) {  // capacity 0: straight from the sender
      element = std::move(sender->element);
      sender->element.reset();
      sender->outcome = Outcome::done;
      wake = sender;
      outcome = Outcome::done;
      return true;
    }
    if (closed_) {
      outcome = Outcome::closed;
      return true;
    }
    return false;
  }

  template <class Attempt>
  bool attemptNow(Attempt attempt) {
    Waiter* wake = nullptr;
    bool decided = false;
    {
      std::lock_guard lock(mutex_);
      decided = attempt(wake);
    }
    if (wake != nullptr) wake->resumption.resume();
    return decided;
  }

  /// Queues `waiter` unless `attempt` decides its outcome first (or its
  /// task's cancellation came first); true when it was queued.
  template <class Attempt>
  bool attemptOrQueue(Waiter& waiter, Attempt attempt) {
    Waiter* wake = nullptr;
    bool queued = false;
    {
      std::lock_guard lock(mutex_);
      if (waiter.cancelRequested) {
        waiter.outcome = Outcome::cancelled;
      } else if (!attempt(wake)) {
        (waiter.isSender ? senders_ : receivers_).pushBack(waiter);
        queued = true;
      }
    }
    if (wake != nullptr) wake->resumption.resume();
    return queued;
  }

  static void waiterCancelled(CancellationHandlerNode* node) noexcept {
    auto* waiter = static_cast<Waiter*>(node);
    ChannelCore& core = *waiter->core;
    {
      std::lock_guard lock(core.mutex_);
      waiter->cancelRequested = true;
      if (!waiter->queued) return;  // not queued yet, or already served
      (waiter->isSender ? core.senders_ : core.receivers_).remove(*waiter);
      waiter->outcome = Outcome::cancelled;
    }
    waiter->resumption.resume();
  }

 private:
  static void takeAll(WaitList& list, Waiter*& taken) noexcept {
    Waiter** last = &taken;
    while (*last != nullptr) last = &(*last)->next;
    while (Waiter* waiter = list.popFront()) {
      waiter->outcome = Outcome::closed;
      *last = waiter;
      last = &waiter->next;
    }
  }

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::deque<T> buffer_;
  WaitList senders_;
  WaitList receivers_;
  bool closed_ = false;
};

/// The part of a send or receive awaiter that waits in a channel's list.
template <class T>
class ChannelAwaiterBase {
 protected:
  using Core = ChannelCore<T>;
  using Outcome = typename Core::Outcome;

  ChannelAwaiterBase(std::shared_ptr<Core> core, bool sending) noexcept : core_(std::move(core)) {
    waiter_.core = core_.get();
    waiter_.isSender = sending;
    waiter_.invoke = &Core::waiterCancelled;
  }
  ~ChannelAwaiterBase() { unregister(); }
  ChannelAwaiterBase(const ChannelAwaiterBase&) = delete;
  ChannelAwaiterBase& operator=(const ChannelAwaiterBase&) = delete;

  /// Registers for cancellation, then queues unless `attempt` decides at
  /// once; returns whether the caller stays suspended.
  template <class Attempt>
  bool suspend(std::coroutine_handle<> caller, Attempt attempt) {
    waiter_.resumption.capture(caller);
    if (TaskState* task = currentTask()) {
      if (!task->registerCancellationHandler(waiter_)) {
        waiter_.outcome = Outcome::cancelled;
        return false;
      }
      task_ = task;
    }
    if (!core_->attemptOrQueue(waiter_, attempt)) return false;
    return waiter_.resumption.arm();
  }

  void unregister() noexcept {
    if (task_ != nullptr) std::exchange(task_, nullptr)->unregisterCancellationHandler(waiter_);
  }

  std::shared_ptr<Core> core_;
  typename Core::Waiter waiter_;
  TaskState* task_ = nullptr;
};

template <class T>
class [[nodiscard]] ChannelSendAwaiter : ChannelAwaiterBase<T> {
  using Base = ChannelAwaiterBase<T>;
  using typename Base::Outcome;

 public:
  ChannelSendAwaiter(std::shared_ptr<typename Base::Core> core, T element)
      : Base(std::move(core), true) {
    this->waiter_.element.emplace(std::move(element));
  }

  bool await_ready() {
    if (isCurrentTaskCancelled()) {
      this->waiter_.outcome = Outcome::cancelled;
      return true;
    }
    return this->core_->attemptNow([this](auto*& wake) { return trySend(wake); });
  }
  bool await_suspend(std::coroutine_handle<> caller) {
    return this->suspend(caller, [this](auto*& wake) { return trySend(wake); });
  }
  void await_resume() {
    this->unregister();
    if (this->waiter_.outcome == Outcome::cancelled) throw CancellationError();
    if (this->waiter_.outcome == Outcome::closed) throw ChannelClosedError();
  }

 private:
  bool trySend(typename Base::Core::Waiter*& wake) {
    return this->core_->trySend(this->waiter_.element, this->waiter_.outcome, wake);
  }
};

template <class T>
class [[nodiscard]] ChannelReceiveAwaiter : ChannelAwaiterBase<T> {
  using Base = ChannelAwaiterBase<T>;
  using typename Base::Outcome;

 public:
  explicit ChannelReceiveAwaiter(std::shared_ptr<typename Base::Core> core) noexcept
      : Base(std::move(core), false) {}

  bool await_ready() {
    if (isCurrentTaskCancelled()) {
      this->waiter_.outcome = Outcome::cancelled;
      return true;
    }
    return this->core_->attemptNow([this](auto*& wake) { return tryReceive(wake); });
  }
  bool await_suspend(std::coroutine_handle<> caller) {
    return this->suspend(caller, [this](auto*& wake) { return tryReceive(wake); });
  }
  std::optional<T> await_resume() {
    this->unregister();
    if (this->waiter_.outcome == Outcome::cancelled) throw CancellationError();
    return std::move(this->waiter_.element);
  }

 private:
  bool tryReceive(typename Base::Core::Waiter*& wake) {
    return this->core_->tryReceive(this->waiter_.element, this->waiter_.outcome, wake);
  }
};

}  // namespace detail

template <class T>
class Channel {
 public:
  using Element = T;

  /// A channel that queues up to `capacity` elements.
  explicit Channel(std::size_t capacity) : core_(std::make_shared<detail::ChannelCore<T>>(capacity)) {}

  /// `co_await channel.send(element)`: queues `element`, waiting while the
  /// channel is full. Throws `ChannelClosedError` or `CancellationError`.
  detail::ChannelSendAwaiter<T> send(T element) const {
    return detail::ChannelSendAwaiter<T>(core_, std::move(element));
  }

  /// `co_await channel.receive()`: the next element, waiting while there is
  /// none; empty once the channel is closed and drained. Throws
  /// `CancellationError`.
  detail::ChannelReceiveAwaiter<T> receive() const { return detail::ChannelReceiveAwaiter<T>(core_); }

  /// Ends the channel (see the top of this file); closing twice does nothing.
  void close() const { core_->close(); }
  bool isClosed() const { return core_->isClosed(); }
  std::size_t capacity() const noexcept { return core_->capacity(); }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

}  // namespace platform
