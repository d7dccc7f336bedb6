#pragma once
// The runtime core's texts compiled into the library: the page scripts and
// other files of TovelRuntimeCore/resources, byte for byte, by their path
// below that folder ("PageScripts/ipc-receive.js").

#include <optional>
#include <string_view>

namespace tovel::resources {

/// The text of an embedded file, or nothing when there is none by that path.
std::optional<std::string_view> embeddedText(std::string_view path);

/// The text of an embedded file the runtime cannot work without; a missing
/// one is a build fault and stops the process with its path.
std::string_view requiredText(std::string_view path);

}  // namespace tovel::resources
