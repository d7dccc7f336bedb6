#pragma once
// The system-preferences user-defaults methods: typed access to the
// process's standard user defaults (UserDefaults::standard(), which reads
// the app's own values, then the registered defaults, then the global
// domain).
//
//   "systemPreferences.registerDefaults"  {defaults}           -> true
//   "systemPreferences.getUserDefault"    {key, type}          -> the value
//   "systemPreferences.setUserDefault"    {key, type, value}   -> true
//   "systemPreferences.removeUserDefault" {key}                -> true
//
// `type` is one of "string", "boolean", "integer", "float", "double", "url",
// "array", "dictionary", matched exactly. A read never fails: a missing or
// unsuitable value gives the type's empty answer ("", false, 0, [], {}).
// Registered defaults turn every number into a double and refuse a null
// anywhere ("defaults values must be property list compatible"; nothing is
// registered); a set array or dictionary keeps its numbers as given and
// refuses a null inside it ("value must be property list compatible").
// Booleans and numbers stay apart everywhere: 1 is a number, never true;
// only "integer", "float" and "double" take a Boolean as 1 or 0. Integers
// are cut toward zero and clamped to 64 bits. A "url" is kept as text (a
// file URL as its path), so a "url" read gives back what was set.
// Everything runs on the main actor.

#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD(Type)                                      \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD(SystemPreferencesRegisterDefaultsMethod)
TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD(SystemPreferencesGetUserDefaultMethod)
TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD(SystemPreferencesSetUserDefaultMethod)
TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD(SystemPreferencesRemoveUserDefaultMethod)

#undef TOVEL_SYSTEM_PREFERENCES_DEFAULTS_METHOD

/// Registers "systemPreferences.registerDefaults", "getUserDefault",
/// "setUserDefault" and "removeUserDefault", in that order.
void registerSystemPreferencesUserDefaultsMethods(NativeMethodRegistry& registry);

}  // namespace tovel
