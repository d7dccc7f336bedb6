#pragma once
// The "protocol." methods: the app declares the URL schemes it serves
// itself, with their privileges, before it creates the windows that should
// serve them, and can take a declaration back. Both only edit the shared
// `ProtocolSchemeRegistry`; web views that exist keep the schemes they were
// made with.
//
//   "protocol.registerSchemesAsPrivileged" {"schemes": [{"scheme": "App",
//       "privileges": {"secure": true}}]}       -> {"registered": ["app"]}
//   "protocol.unregisterProtocol" {"scheme": "APP"}  -> {"success": true}
//
// Scheme names are kept in lower case.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

class NativeMethodRegistry;

class ProtocolRegisterSchemesMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

class ProtocolUnregisterSchemeMethod final : public AppMethod {
 public:
  using AppMethod::AppMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params) override;
};

/// Registers the "protocol." methods under their wire names.
void registerProtocolMethods(NativeMethodRegistry& registry);

}  // namespace tovel
