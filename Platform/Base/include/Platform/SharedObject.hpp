#pragma once
// The one owner-sharing root of the platform's object kinds. Responders and
// key-value objects both hand out owning pointers to themselves, and some
// objects are both (a window, a web view). Two separate
// `std::enable_shared_from_this` bases would be ambiguous, so `std::shared_ptr`
// would set up neither and every `shared_from_this` would throw; both kinds
// therefore derive virtually from this root, and each offers its own typed
// `shared_from_this` / `weak_from_this` on top of it.
//
// A class that is both names the one it means: `Responder::shared_from_this()`.

#include <memory>

namespace platform {

class SharedObject : public std::enable_shared_from_this<SharedObject> {
 public:
  virtual ~SharedObject() = default;

 protected:
  SharedObject() = default;
  SharedObject(const SharedObject&) = default;
  SharedObject& operator=(const SharedObject&) = default;

  /// The owning pointer to this object as `T` (a base this object has).
  template <class T>
  std::shared_ptr<T> sharedSelf() {
    return std::dynamic_pointer_cast<T>(std::enable_shared_from_this<SharedObject>::shared_from_this());
  }
  template <class T>
  std::shared_ptr<const T> sharedSelf() const {
    return std::dynamic_pointer_cast<const T>(std::enable_shared_from_this<SharedObject>::shared_from_this());
  }
  template <class T>
  std::weak_ptr<T> weakSelf() {
    return std::dynamic_pointer_cast<T>(std::enable_shared_from_this<SharedObject>::weak_from_this().lock());
  }
  template <class T>
  std::weak_ptr<const T> weakSelf() const {
    return std::dynamic_pointer_cast<const T>(std::enable_shared_from_this<SharedObject>::weak_from_this().lock());
  }
};

}  // namespace platform
