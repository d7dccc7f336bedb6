#pragma once
// The opt-in trace log of portals and the preload bridge. Silent unless the
// Boolean user default "TovelPortalTraceEnabled" is on; the default is read
// on every call, so switching it takes effect for the next line. A line is
// an info event of the application domain reading "[PortalTrace] " and the
// message, with the metadata as text values, never submitted for crash
// reporting.
//
// Callers call it on the main actor; it keeps no state.

#include <map>
#include <string>
#include <string_view>

namespace tovel::PortalTrace {

/// The user default that switches tracing on.
inline constexpr std::string_view enabledDefaultsKey = "TovelPortalTraceEnabled";

/// Whether the user default is on (false when absent or not a Boolean or
/// number).
bool isEnabled();

/// Writes one trace line when tracing is on; never fails.
void log(std::string_view message, const std::map<std::string, std::string, std::less<>>& metadata = {});

}  // namespace tovel::PortalTrace
