#pragma once
// A box that declares its content safe to share between tasks without any
// check: the code that uses it vouches for the safety. Its nested `Weak` box
// holds a weak reference that does not keep the object alive.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pelmora {

template <class Wrapped>
struct UnsafeSendable {
  Wrapped value;

  explicit UnsafeSendable(Wrapped wrapped) : value(std::move(wrapped)) {}

  Wrapped& unwrapped() noexcept { return value; }
  const Wrapped& unwrapped() const noexcept { return value; }
  /// Reads members of the value directly on the box.
  const Wrapped* operator->() const noexcept { return &value; }

  friend bool operator==(const UnsafeSendable& a, const UnsafeSendable& b)
    requires std::equality_comparable<Wrapped>
  {
    return a.value == b.value;
  }

  /// A weak reference to an object held by shared_ptr; reads as none once the
  /// object is gone. Reads and writes of the reference are atomic; the box
  /// adds no lock of its own.
  class Weak {
   public:
    explicit Weak(const std::shared_ptr<Wrapped>& object = nullptr) : reference_(object) {}
    Weak(const Weak&) = delete;
    Weak& operator=(const Weak&) = delete;

    /// The object while it is alive, otherwise null.
    std::shared_ptr<Wrapped> unwrapped() const noexcept { return reference_.load().lock(); }

    /// The object without a check, for callers that keep it alive by other
    /// means; null when it is already gone.
    Wrapped* unsafelyUnwrapped() const noexcept { return unwrapped().get(); }

    /// Replaces the reference (null clears it).
    void unsafelySet(const std::shared_ptr<Wrapped>& object) noexcept { reference_.store(object); }

    /// A member of the object, or none when the object is gone.
    template <class Member>
    std::optional<Member> operator[](Member Wrapped::*member) const {
      auto object = unwrapped();
      if (!object) return std::nullopt;
      return (*object).*member;
    }

    /// Both gone or empty: equal; one gone: not equal; both alive: the
    /// objects' own equality.
    friend bool operator==(const Weak& a, const Weak& b)
      requires std::equality_comparable<Wrapped>
    {
      auto left = a.unwrapped();
      auto right = b.unwrapped();
      if (!left || !right) return !left && !right;
      return *left == *right;
    }

    /// Hashes the object like an optional value: an empty box hashes like absent.
    std::size_t hashValue() const {
      auto object = unwrapped();
      if (!object) return std::hash<std::optional<int>>{}(std::nullopt);
      return std::hash<Wrapped>{}(*object);
    }

   private:
    std::atomic<std::weak_ptr<Wrapped>> reference_;
  };
};

}  // namespace pelmora

template <class Wrapped>
  requires requires(const Wrapped& value) { std::hash<Wrapped>{}(value); }
struct std::hash<pelmora::UnsafeSendable<Wrapped>> {
  std::size_t operator()(const pelmora::UnsafeSendable<Wrapped>& box) const { return std::hash<Wrapped>{}(box.value); }
};
