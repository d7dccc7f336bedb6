/*
 * Holds an object runtime in memory: a table of classes by name and a table of capabilities by
 * name, both guarded by one mutex. A new runtime starts with four built-in classes, and further
 * classes derive from ones already in the table. Lookups hand out shared pointers or copies, so a
 * result stays usable after its entry is uninstalled.
 */
#include "Platform/Runtime/HeadlessObjectRuntime.hpp"

namespace platform {
namespace {

constexpr std::string_view kObjectClass = "NSObject";
constexpr std::string_view kResponderClass = "NSResponder";
constexpr std::string_view kViewClass = "NSView";
constexpr std::string_view kWindowClass = "NSWindow";

}  // namespace

HeadlessObjectRuntime::HeadlessObjectRuntime() {
  // The order matters: `installClass` throws when the superclass is not in the table yet.
  installClass(kObjectClass, {});
  installClass(kResponderClass, kObjectClass);
  installClass(kViewClass, kResponderClass);
  installClass(kWindowClass, kResponderClass);
}

std::shared_ptr<ObjectClass> HeadlessObjectRuntime::classNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = classes_.find(name);
  return found == classes_.end() ? nullptr : found->second;
}

std::any HeadlessObjectRuntime::capabilityNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = capabilities_.find(name);
  return found == capabilities_.end() ? std::any() : found->second;
}

// An empty `superclassName` makes a root class. An empty or taken name and an unknown superclass
// throw before the table is changed.
std::shared_ptr<ObjectClass> HeadlessObjectRuntime::installClass(std::string_view name,
                                                                 std::string_view superclassName) {
  std::lock_guard lock(mutex_);
  if (name.empty()) throw ObjectRuntimeError("a class needs a name");
  if (classes_.contains(name)) throw ObjectRuntimeError("a class named " + std::string(name) + " exists already");
  std::shared_ptr<ObjectClass> superclass;
  if (!superclassName.empty()) {
    auto found = classes_.find(superclassName);
    if (found == classes_.end()) {
      throw ObjectRuntimeError("no class named " + std::string(superclassName) + " to derive " + std::string(name) +
                               " from");
    }
    superclass = found->second;
  }
  auto type = std::make_shared<ObjectClass>(std::string(name), std::move(superclass));
  classes_.emplace(std::string(name), type);
  return type;
}

// Removes only the table entry. Subclasses hold their superclass by shared pointer and go on
// inheriting from it, even if a new class is later installed under the same name.
void HeadlessObjectRuntime::uninstallClass(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = classes_.find(name);
  if (found != classes_.end()) classes_.erase(found);
}

bool HeadlessObjectRuntime::uninstallMethod(std::string_view className, std::string_view selector) {
  // `classNamed` takes and releases the table's lock itself, so it must not be held here. Only the
  // class's own method is removed; one inherited from a superclass stays and the result is false.
  std::shared_ptr<ObjectClass> type = classNamed(className);
  return type && type->removeMethod(selector);
}

void HeadlessObjectRuntime::installCapability(std::string_view name, std::any value) {
  std::lock_guard lock(mutex_);
  capabilities_.insert_or_assign(std::string(name), std::move(value));
}

void HeadlessObjectRuntime::uninstallCapability(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = capabilities_.find(name);
  if (found != capabilities_.end()) capabilities_.erase(found);
}

}  // namespace platform
