#pragma once
// Values attached to an object at run time, under a key of the attaching
// code, without the object's class knowing of them: how code extends objects
// of classes it does not own (an observer of the system, a private view).
//
//   static const char stateKey = 0;   // the key is the address of a static
//   platform::setAssociatedObject(observer, &stateKey, state);
//   auto state = platform::associatedObject<GraceState>(observer, &stateKey);
//
// The object is named by the address its shared pointer holds and watched
// weakly: an attachment never keeps its object alive, and it is let go
// (released) once the object is gone. A value is held strongly until it is
// replaced, removed or its object is gone.
//
// Safe from any thread; values are released outside the table's lock.

#include <cstddef>
#include <memory>

namespace platform {

/// Attaches `value` to `object` under `key`, replacing (and releasing) what
/// was there; a null value removes the attachment. Nothing for a null object.
void setAssociatedObject(const std::shared_ptr<const void>& object, const void* key, std::shared_ptr<void> value);

/// What is attached to `object` under `key`; null when nothing is (or the
/// object is null).
std::shared_ptr<void> associatedObjectValue(const std::shared_ptr<const void>& object, const void* key);

/// The attachment under `key` as a `T`; the caller attached a `T` there.
template <class T>
std::shared_ptr<T> associatedObject(const std::shared_ptr<const void>& object, const void* key) {
  return std::static_pointer_cast<T>(associatedObjectValue(object, key));
}

/// How many objects have attachments (objects that are gone counted until
/// the table next notices). For tests.
std::size_t associatedObjectOwnerCount();

}  // namespace platform
