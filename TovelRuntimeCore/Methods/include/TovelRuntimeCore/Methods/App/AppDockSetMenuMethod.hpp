#pragma once
// "app.dock.setMenu" {menu: [template]} -> true: the app's Dock menu, built
// from a menu template; "menu is required" unless it is an array of
// dictionaries (an empty one gives an empty menu).

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class AppDockSetMenuMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

}  // namespace tovel
