#pragma once
// Forwards callback-style notifications into an asynchronous stream through
// the stream's continuation. Meant to be passed as the context of system
// callbacks: a user wraps the continuation of a new stream in an observer
// whose cleanup removes the registration, and lets the stream's termination
// cancel the observer. The cleanup runs exactly once, on `cancel()` or on
// release, and receives the observer by reference, valid only for the
// duration of the call; the continuation is released after it.

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Concurrency/AsyncStream.hpp"
#include "PelmoraBase/Observers/Cancellable.hpp"

namespace pelmora {

/// `Element` `void` makes a stream of bare signals (std::monostate elements).
template <class Element>
class StreamObserver final : public CancellableReference {
 public:
  using StreamElement = std::conditional_t<std::is_void_v<Element>, std::monostate, Element>;
  using Continuation = typename platform::AsyncStream<StreamElement>::Continuation;
  using Cleanup = std::function<void(StreamObserver&)>;

  StreamObserver(Continuation continuation, Cleanup onCancel)
      : continuation_(std::move(continuation)), onCancellation_(std::move(onCancel)) {}
  ~StreamObserver() override { cancel(); }

  /// Yields `element` and ignores the outcome (enqueued, dropped or refused by
  /// a terminated stream), whether or not the observer was cancelled.
  template <class E = Element>
    requires(!std::is_void_v<E>)
  void forward(std::type_identity_t<E> element) const {
    (void)continuation_.yield(std::move(element));
  }
  /// Yields one signal.
  void forward() const
    requires std::is_void_v<Element>
  {
    (void)continuation_.yield(std::monostate{});
  }

  void cancel() override {
    if (auto closure = onCancellation_.take(); closure && *closure) (*closure)(*this);
  }
  bool isCancelled() const { return onCancellation_.isEmpty(); }

 private:
  Continuation continuation_;  // declared first: released last
  detail::CleanupSlot<Cleanup> onCancellation_;
};

}  // namespace pelmora
