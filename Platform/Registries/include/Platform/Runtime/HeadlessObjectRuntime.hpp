#pragma once
// The object runtime where no desktop backend provides one. It knows the
// public classes "NSObject" (a root class), "NSResponder" (derived from
// NSObject), "NSView" and "NSWindow" (both derived from NSResponder), none
// of them with methods, and nothing private: every private class, method
// and capability is missing until a test installs it, so that callers can
// be tested both with and without it.
//
//   auto runtime = std::make_shared<platform::HeadlessObjectRuntime>();
//   platform::ObjectRuntime::install(runtime);
//   auto frame = runtime->installClass("NSThemeFrame", "NSView");
//   frame->addMethod("_cornerRadius", [](const platform::MessageReceiver&, std::vector<std::any>) {
//     return std::any(10.0);
//   });

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Runtime/ObjectRuntime.hpp"

namespace platform {

class HeadlessObjectRuntime final : public ObjectRuntime {
 public:
  HeadlessObjectRuntime();

  std::shared_ptr<ObjectClass> classNamed(std::string_view name) const override;
  std::any capabilityNamed(std::string_view name) const override;

  /// Adds the class `name` derived from the class `superclassName` (empty:
  /// a root class) and gives it back. Throws `ObjectRuntimeError` when a
  /// class of that name exists or the superclass does not.
  std::shared_ptr<ObjectClass> installClass(std::string_view name, std::string_view superclassName);
  /// Removes the class `name`; a class derived from it keeps finding its methods.
  void uninstallClass(std::string_view name);
  /// Removes the method for `selector` of the class `className` itself; false when there is none.
  bool uninstallMethod(std::string_view className, std::string_view selector);

  /// Makes `value` the capability `name`, replacing one of that name.
  void installCapability(std::string_view name, std::any value);
  void uninstallCapability(std::string_view name);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ObjectClass>, std::less<>> classes_;
  std::map<std::string, std::any, std::less<>> capabilities_;
};

/// Lets every `OnceGuard` of the process run its operation again, for tests
/// that go through a one-time installation more than once. Call it while no
/// guarded operation runs.
void rearmOnceGuardsForTesting();

}  // namespace platform
