#pragma once
// How cross-app code describes a failure to a peer: the error's localized
// description, as a reply's error text carries it.

#include <exception>
#include <string>

namespace tovel {

/// The localized description of `error`: "Execution failed: ..." for a
/// native-method error, the message of a peer identity error, the reader's
/// text for a JSON error, the platform error's description for the rest.
std::string crossAppErrorDescription(const std::exception_ptr& error);

}  // namespace tovel
