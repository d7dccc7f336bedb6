#pragma once
// Things that can be cancelled once, and objects whose cleanup runs exactly
// once: on `cancel()` or when the last reference is released, whichever
// comes first.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pelmora {

class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
};

/// A cancellable object, held by std::shared_ptr; it compares and hashes by identity.
class CancellableReference : public Cancellable {
 public:
  CancellableReference() = default;
  CancellableReference(const CancellableReference&) = delete;
  CancellableReference& operator=(const CancellableReference&) = delete;

  std::size_t hashValue() const noexcept { return std::hash<const void*>{}(this); }
  friend bool operator==(const CancellableReference& a, const CancellableReference& b) noexcept {
    return &a == &b;
  }
};

namespace detail {

/// The one slot of a cleanup closure. `take()` moves the closure out under
/// the lock, so exactly one caller gets it; the caller runs it outside.
template <class Closure>
class CleanupSlot {
 public:
  explicit CleanupSlot(Closure closure) : closure_(std::move(closure)) {}

  std::optional<Closure> take() {
    std::lock_guard lock(mutex_);
    std::optional<Closure> taken = std::move(closure_);
    closure_.reset();
    return taken;
  }
  bool isEmpty() const {
    std::lock_guard lock(mutex_);
    return !closure_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Closure> closure_;
};

}  // namespace detail

/// A bare cleanup closure that runs once.
class Disposable final : public CancellableReference {
 public:
  explicit Disposable(std::function<void()> onCancellation) : onCancellation_(std::move(onCancellation)) {}
  ~Disposable() override { cancel(); }

  void cancel() override {
    if (auto closure = onCancellation_.take(); closure && *closure) (*closure)();
  }
  bool isCancelled() const { return onCancellation_.isEmpty(); }

 private:
  detail::CleanupSlot<std::function<void()>> onCancellation_;
};

}  // namespace pelmora
