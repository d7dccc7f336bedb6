#pragma once
// What building the shared native-method registry does: start the shared
// theme and screen observers, then let each family of methods register its
// methods, family after family in a fixed order. The set of methods is
// fixed: nothing in it depends on the build flavor, the environment or the
// app's declared capabilities (methods that only some apps may use check
// that themselves when called).

#include <span>
#include <string_view>

namespace tovel {

class NativeMethodRegistry;

/// One family of native methods ("system", "window", ...): the wire names'
/// part before the first dot.
struct NativeMethodFamily {
  std::string_view name;
  /// Registers each method of the family once; null while the family's
  /// methods are not built.
  void (*registerMethods)(NativeMethodRegistry& registry);
};

/// Every family, in the order of registration.
std::span<const NativeMethodFamily> nativeMethodFamilies();

/// Registers the methods of every family into `registry`, in the order of
/// `nativeMethodFamilies()`.
void registerBuiltInMethods(NativeMethodRegistry& registry);

/// Makes the shared theme observer (which tells the backend when the system
/// appearance changes) and the shared screen observer (which tells it when
/// the display configuration changes) exist. Nothing else creates the screen
/// observer, so screen events flow from the first native call on. Called on
/// the main actor, once, before any family registers.
void startSharedThemeAndScreenObservers();

}  // namespace tovel
