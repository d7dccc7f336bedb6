#pragma once
// The "menu." methods:
//
//   "menu.setApplicationMenu"             {menu?: [top-level template]} -> true
//   "menu.sendActionToFirstResponder"     {action}                      -> true
//   "menu.autotestGetApplicationMenuInfo"                               -> {hasMenu, itemCount, ...}
//
// A "menu" that is no array of dictionaries (or none at all) clears the
// application menu. The action is a name such as "copy:", sent along the
// responder chain; the answer is true whether or not a responder took it.
// The info hook works only in parity autotests.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class NativeMethodRegistry;

#define TOVEL_MENU_METHOD(Type)                                                               \
  class Type final : public AppMethod {                                                       \
   public:                                                                                    \
    using AppMethod::AppMethod;                                                               \
                                                                                              \
   protected:                                                                                 \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override;  \
  };

TOVEL_MENU_METHOD(SetApplicationMenuMethod)
TOVEL_MENU_METHOD(MenuSendActionMethod)
TOVEL_MENU_METHOD(MenuAutotestGetApplicationMenuInfoMethod)

#undef TOVEL_MENU_METHOD

/// Registers the "menu." methods.
void registerMenuMethods(NativeMethodRegistry& registry);

}  // namespace tovel
