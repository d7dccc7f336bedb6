#pragma once
// The "globalShortcut." methods, on the one `GlobalShortcutManager`:
//
//   "globalShortcut.register"      {accelerator}  -> {success} or, when it does
//                                                    not parse, {success: false, error}
//   "globalShortcut.unregister"    {accelerator}  -> true
//   "globalShortcut.unregisterAll"                -> true
//   "globalShortcut.isRegistered"  {accelerator}  -> {registered}
//   "globalShortcut.setSuspended"  {suspended}    -> {success: true}
//   "globalShortcut.isSuspended"                  -> {suspended}
//
// A missing or mistyped parameter fails with "<key> is required".

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class NativeMethodRegistry;

#define TOVEL_GLOBAL_SHORTCUT_METHOD(Type)                                                        \
  class Type final : public AppMethod {                                                           \
   public:                                                                                        \
    using AppMethod::AppMethod;                                                                   \
                                                                                                  \
   protected:                                                                                     \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override;      \
  };

TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutRegisterMethod)
TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutUnregisterMethod)
TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutUnregisterAllMethod)
TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutIsRegisteredMethod)
TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutSetSuspendedMethod)
TOVEL_GLOBAL_SHORTCUT_METHOD(GlobalShortcutIsSuspendedMethod)

#undef TOVEL_GLOBAL_SHORTCUT_METHOD

/// Registers the six methods under their wire names.
void registerGlobalShortcutMethods(NativeMethodRegistry& registry);

}  // namespace tovel
