/*
 * Implements classes whose methods are looked up by selector along the superclass chain, and the
 * sending of messages to receivers. `perform` asks the receiver's class for a method, copies out
 * its implementation and calls the copy. Each class and each method has its own lock, and none of
 * them is held during the call, so an implementation may itself change classes or exchange
 * methods.
 */
#include "Platform/Runtime/ObjectRuntime.hpp"

#include "Platform/InstalledBackend.hpp"
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"

namespace platform {
namespace {

using ObjectRuntimeBackend = InstalledBackend<ObjectRuntime, HeadlessObjectRuntime>;

}  // namespace

Method::Method(std::string selector, MethodImplementation implementation)
    : selector_(std::move(selector)), implementation_(std::move(implementation)) {}

MethodImplementation Method::implementation() const {
  std::lock_guard lock(mutex_);
  return implementation_;
}

void Method::exchangeImplementations(Method& a, Method& b) {
  // Locking one mutex twice in the same `scoped_lock` is not allowed, and a swap with itself
  // changes nothing.
  if (&a == &b) return;
  // Takes both locks without deadlock, even when another thread exchanges the same two methods in
  // the opposite order.
  std::scoped_lock lock(a.mutex_, b.mutex_);
  std::swap(a.implementation_, b.implementation_);
}

ObjectClass::ObjectClass(std::string name, std::shared_ptr<ObjectClass> superclass)
    : name_(std::move(name)), superclass_(std::move(superclass)) {}

// The nearest class wins, so a method here hides one of the same selector further up. The chain is
// locked one class at a time. The result is the shared Method itself, so exchanging the
// implementation of an inherited method affects the superclass too.
std::shared_ptr<Method> ObjectClass::instanceMethod(std::string_view selector) const {
  for (const ObjectClass* type = this; type != nullptr; type = type->superclass_.get()) {
    std::lock_guard lock(type->mutex_);
    auto found = type->methods_.find(selector);
    if (found != type->methods_.end()) return found->second;
  }
  return nullptr;
}

bool ObjectClass::addMethod(std::string_view selector, MethodImplementation implementation) {
  if (!implementation) throw ObjectRuntimeError("a method of " + name_ + " needs an implementation");
  std::lock_guard lock(mutex_);
  // Only this class's own methods count: overriding an inherited selector succeeds, while adding a
  // selector twice keeps the first method and returns false.
  if (methods_.contains(selector)) return false;
  methods_.emplace(std::string(selector), std::make_shared<Method>(std::string(selector), std::move(implementation)));
  return true;
}

bool ObjectClass::removeMethod(std::string_view selector) {
  std::lock_guard lock(mutex_);
  auto found = methods_.find(selector);
  if (found == methods_.end()) return false;
  methods_.erase(found);
  return true;
}

bool MessageReceiver::respondsToSelector(std::string_view selector) const {
  return objectClass && objectClass->instancesRespondToSelector(selector);
}

MethodImplementation MessageReceiver::methodForSelector(std::string_view selector) const {
  if (!objectClass) return {};
  std::shared_ptr<Method> method = objectClass->instanceMethod(selector);
  return method ? method->implementation() : MethodImplementation{};
}

std::any MessageReceiver::perform(std::string_view selector, std::vector<std::any> arguments) const {
  MethodImplementation implementation = methodForSelector(selector);
  if (!implementation) {
    std::string className = objectClass ? objectClass->name() : std::string("(no class)");
    throw ObjectRuntimeError("an instance of " + className + " does not answer " + std::string(selector));
  }
  return implementation(*this, std::move(arguments));
}

std::shared_ptr<ObjectRuntime> ObjectRuntime::shared() { return ObjectRuntimeBackend::current(); }

void ObjectRuntime::install(std::shared_ptr<ObjectRuntime> runtime) { ObjectRuntimeBackend::install(std::move(runtime)); }

}  // namespace platform
