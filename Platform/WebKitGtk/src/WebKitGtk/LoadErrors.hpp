#pragma once
// WebKitGTK's load errors as the errors our navigation delegates branch on:
// a cancelled load is `NSURLErrorCancelled` (-999); the policy errors keep
// their numbers (100-103) in `WebKitErrorDomain`; network, resolver, I/O
// and TLS errors become the URL-loading codes that say the same (-1003
// cannot find host, -1004 cannot connect, -1001 timed out, ...); anything
// else is -1. Each carries the failing URL and the engine's own text.
//
// Private to the WebKitGTK engine and its tests.

#include <glib.h>

#include <optional>

#include "Platform/Values/Error.hpp"
#include "Platform/Values/URL.hpp"

namespace platform::webkitgtk {

Error loadErrorFrom(const GError& error, const std::optional<URL>& failingURL);

/// The error of a load refused for its certificate.
Error certificateError(const std::optional<URL>& failingURL);

}  // namespace platform::webkitgtk
