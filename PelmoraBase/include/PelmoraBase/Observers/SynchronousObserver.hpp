#pragma once
// Forwards callback-style notifications to a closure, synchronously, on the
// delivering thread. Meant to be passed as the context of system callbacks.
// Its cleanup runs exactly once, on `cancel()` or on release, and receives
// the observer by reference, valid only for the duration of the call.

#include <functional>
#include <type_traits>
#include <utility>

#include "PelmoraBase/Observers/Cancellable.hpp"

namespace pelmora {

/// `Element` may be move-only; `void` makes a stream of bare signals.
template <class Element>
class SynchronousObserver final : public CancellableReference {
 public:
  using Notification = std::conditional_t<std::is_void_v<Element>, std::function<void()>,
                                          std::function<void(std::conditional_t<std::is_void_v<Element>, int, Element>)>>;
  using Cleanup = std::function<void(SynchronousObserver&)>;

  SynchronousObserver(Notification notifications, Cleanup onCancel)
      : onNotification_(std::move(notifications)), onCancellation_(std::move(onCancel)) {}
  ~SynchronousObserver() override { cancel(); }

  /// Calls the notification closure, whether or not the observer was cancelled.
  template <class E = Element>
    requires(!std::is_void_v<E>)
  void forward(std::type_identity_t<E> element) const {
    onNotification_(std::move(element));
  }
  void forward() const
    requires std::is_void_v<Element>
  {
    onNotification_();
  }

  void cancel() override {
    if (auto closure = onCancellation_.take(); closure && *closure) (*closure)(*this);
  }
  bool isCancelled() const { return onCancellation_.isEmpty(); }

 private:
  Notification onNotification_;
  detail::CleanupSlot<Cleanup> onCancellation_;
};

}  // namespace pelmora
