#pragma once
// A notification: a name, the object that sent it and optional user info.

#include "Platform/Values/UserInfo.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct NotificationName {
  std::string rawValue;

  NotificationName() = default;
  NotificationName(std::string name) : rawValue(std::move(name)) {}  // NOLINT: names are written as literals
  NotificationName(std::string_view name) : rawValue(name) {}         // NOLINT
  NotificationName(const char* name) : rawValue(name) {}              // NOLINT

  friend bool operator==(const NotificationName&, const NotificationName&) = default;
};

/// The sender of a notification, or an object filter when observing. Senders
/// are compared by identity, never by value: an object held by a shared or a
/// raw pointer is identified by its address, a value boxed with `value()` by
/// its box, so copies of one `NotificationObject` are the same sender.
class NotificationObject {
 public:
  /// No object (as a filter: any sender).
  NotificationObject() = default;
  template <class T>
  NotificationObject(std::shared_ptr<T> object)  // NOLINT: senders convert implicitly
      : identity_(object.get()), value_(std::move(object)) {}
  /// An object owned elsewhere; the notification does not keep it alive.
  template <class T>
  NotificationObject(T* object) : identity_(object), value_(object) {}  // NOLINT
  NotificationObject(std::nullptr_t) {}                                  // NOLINT

  /// A value boxed as a new sender of its own.
  template <class T>
  static NotificationObject value(T value) {
    return NotificationObject(std::make_shared<const T>(std::move(value)));
  }

  const void* identity() const { return identity_; }
  explicit operator bool() const { return identity_ != nullptr; }

  /// The object as a `T`, when it was given as a shared pointer, a raw
  /// pointer or a boxed value of exactly that type; null otherwise.
  template <class T>
  const T* get() const {
    if (auto* p = std::any_cast<std::shared_ptr<T>>(&value_)) return p->get();
    if (auto* p = std::any_cast<std::shared_ptr<const T>>(&value_)) return p->get();
    if (auto* p = std::any_cast<T*>(&value_)) return *p;
    if (auto* p = std::any_cast<const T*>(&value_)) return *p;
    return nullptr;
  }
  /// The object as a shared pointer, when it was given as one of exactly `T`.
  template <class T>
  std::shared_ptr<T> shared() const {
    if (auto* p = std::any_cast<std::shared_ptr<T>>(&value_)) return *p;
    return nullptr;
  }

  friend bool operator==(const NotificationObject& a, const NotificationObject& b) {
    return a.identity_ == b.identity_;
  }

 private:
  const void* identity_ = nullptr;
  std::any value_;
};

struct Notification {
  NotificationName name;
  NotificationObject object;
  std::optional<UserInfo> userInfo;
};

}  // namespace platform

template <>
struct std::hash<platform::NotificationName> {
  std::size_t operator()(const platform::NotificationName& n) const noexcept {
    return std::hash<std::string>{}(n.rawValue);
  }
};
