#pragma once
// The object runtime: the platform's classes by name, their methods by
// selector, and other named capabilities (functions and objects that no
// interface declares), reached at run time. Any of them may be missing on
// a given system, so callers look each one up and go without it when it is
// absent:
//
//   auto runtime = platform::ObjectRuntime::shared();
//   auto frame = runtime->classNamed("NSThemeFrame");              // null when missing
//   auto original = frame ? frame->instanceMethod("_cornerRadius") : nullptr;
//   auto view = runtime->classNamed("NSView");
//   auto replacement = view ? view->instanceMethod("pelmora_NSThemeFrame_cornerRadius") : nullptr;
//   if (original && replacement) platform::Method::exchangeImplementations(*original, *replacement);
//
// A message is sent to a `MessageReceiver`, an object together with its
// class: the method that the class, or its nearest ancestor, has for the
// selector runs with the receiver and the arguments. After an exchange,
// sending either selector runs the other's former implementation, so a
// replacement reaches the implementation it replaced by sending its own
// selector to the receiver.
//
// Arguments and answers are `std::any`; an empty answer is "nothing". What
// an argument holds (a flag as `bool`, a rectangle as `CGRect`, an object
// as a `std::shared_ptr`) is agreed between the sender and the method.
//
// The installed runtime is the headless one (HeadlessObjectRuntime.hpp)
// unless a desktop backend installs its own. Everything here is safe to use
// from any thread; implementations are never called under a lock.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A message sent to a receiver that does not answer it, or a class that
/// cannot be installed (HeadlessObjectRuntime.hpp).
class ObjectRuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ObjectClass;
struct MessageReceiver;

/// What runs when a method is called: the receiver and the arguments in,
/// the answer out.
using MethodImplementation = std::function<std::any(const MessageReceiver& self, std::vector<std::any> arguments)>;

/// A method of a class: its selector and its current implementation.
class Method {
 public:
  Method(std::string selector, MethodImplementation implementation);
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  const std::string& selector() const { return selector_; }
  MethodImplementation implementation() const;

  /// Swaps the implementations of `a` and `b`, for every class that finds
  /// them. Exchanging a method with itself changes nothing.
  static void exchangeImplementations(Method& a, Method& b);

 private:
  const std::string selector_;
  mutable std::mutex mutex_;
  MethodImplementation implementation_;
};

/// A class of the runtime: a name, a superclass and a table of methods.
class ObjectClass {
 public:
  /// Prefer `ObjectRuntime::classNamed`; public for `std::make_shared`.
  ObjectClass(std::string name, std::shared_ptr<ObjectClass> superclass);
  ObjectClass(const ObjectClass&) = delete;
  ObjectClass& operator=(const ObjectClass&) = delete;

  const std::string& name() const { return name_; }
  /// Null for a root class.
  const std::shared_ptr<ObjectClass>& superclass() const { return superclass_; }

  /// The method for `selector` of this class or of its nearest ancestor
  /// that has one; null when none has.
  std::shared_ptr<Method> instanceMethod(std::string_view selector) const;
  bool instancesRespondToSelector(std::string_view selector) const { return instanceMethod(selector) != nullptr; }

  /// Gives this class a method for `selector`. False, and nothing changes,
  /// when the class itself has one already (an ancestor's does not count).
  /// Throws `ObjectRuntimeError` for an empty implementation.
  bool addMethod(std::string_view selector, MethodImplementation implementation);

 private:
  friend class HeadlessObjectRuntime;
  bool removeMethod(std::string_view selector);

  const std::string name_;
  const std::shared_ptr<ObjectClass> superclass_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Method>, std::less<>> methods_;
};

/// The receiver of a message: an object and its class.
struct MessageReceiver {
  std::shared_ptr<ObjectClass> objectClass;
  std::any object;

  bool respondsToSelector(std::string_view selector) const;
  /// The implementation that `selector` runs for this receiver; empty when
  /// it does not answer the selector.
  MethodImplementation methodForSelector(std::string_view selector) const;
  /// Sends `selector` and gives its answer. Throws `ObjectRuntimeError` when
  /// the receiver does not answer it.
  std::any perform(std::string_view selector, std::vector<std::any> arguments = {}) const;
};

class ObjectRuntime {
 public:
  virtual ~ObjectRuntime() = default;

  /// The installed runtime (a headless one by default).
  static std::shared_ptr<ObjectRuntime> shared();
  /// Installs `runtime`; null restores a new headless one.
  static void install(std::shared_ptr<ObjectRuntime> runtime);

  /// The class named `name`, or null when the system has none.
  virtual std::shared_ptr<ObjectClass> classNamed(std::string_view name) const = 0;
  /// The capability named `name`; empty when the system has none.
  virtual std::any capabilityNamed(std::string_view name) const = 0;

  /// The capability named `name` when it is a `T`.
  template <class T>
  std::optional<T> capability(std::string_view name) const {
    std::any value = capabilityNamed(name);
    if (const T* typed = std::any_cast<T>(&value)) return *typed;
    return std::nullopt;
  }
};

}  // namespace platform
