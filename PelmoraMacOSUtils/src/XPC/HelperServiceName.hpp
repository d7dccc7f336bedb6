#pragma once
// The name of one of the app's helper services: the process's reverse-DNS
// identity with the service's own component appended. Shared by the
// clients of the helper services.

#include <string>
#include <string_view>

namespace pelmora::XPC::detail {

/// "<identity>.<component>". Throws the `CommonError` "The process has no
/// reverse-DNS identity" when the identity is not set, and
/// `ReverseDNS::Error::invalidComponent` for a component that breaks the
/// identifier rule.
std::string helperServiceName(std::string_view component);

}  // namespace pelmora::XPC::detail
