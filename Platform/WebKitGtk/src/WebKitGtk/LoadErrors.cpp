/*
 * Translates a GLib error into the `Error` a load reports. `loadErrorFrom` looks at the domain
 * first: policy errors stay in `WebKitErrorDomain`, while the rest go through `urlCodeOf` into
 * `NSURLErrorDomain`. `certificateError` needs no `GError` and builds its error from a fixed code
 * and text. Nothing here keeps state, and the given `GError` is only read, so it stays the
 * caller's.
 */
#include "WebKitGtk/LoadErrors.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "Platform/Http/URLSession.hpp"
#include "Platform/WebKit/Navigation.hpp"

namespace platform::webkitgtk {
namespace {

constexpr std::int64_t notConnectedToInternet = -1009;
constexpr std::int64_t fileDoesNotExist = -1100;
constexpr std::int64_t serverCertificateUntrusted = -1202;

std::int64_t code(URLErrorCode value) { return static_cast<std::int64_t>(value); }

// A GError code has meaning only within its domain, so the domain is compared before the code. A
// domain not tested here falls through to `unknown`.
std::int64_t urlCodeOf(const GError& error) {
  if (error.domain == WEBKIT_NETWORK_ERROR) {
    switch (error.code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
        return code(URLErrorCode::cancelled);
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
        return code(URLErrorCode::unsupportedURL);
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return fileDoesNotExist;
      case WEBKIT_NETWORK_ERROR_TRANSPORT:
        return code(URLErrorCode::networkConnectionLost);
      default:
        return code(URLErrorCode::unknown);
    }
  }
  // Every resolver failure gives this one code, a temporary one included.
  if (error.domain == G_RESOLVER_ERROR) return code(URLErrorCode::cannotFindHost);
  if (error.domain == G_TLS_ERROR) {
    // The same code as `certificateError` gives, so both routes look alike to a delegate.
    return error.code == G_TLS_ERROR_BAD_CERTIFICATE ? serverCertificateUntrusted
                                                      : code(URLErrorCode::secureConnectionFailed);
  }
  if (error.domain == G_IO_ERROR) {
    switch (error.code) {
      case G_IO_ERROR_CANCELLED:
        return code(URLErrorCode::cancelled);
      case G_IO_ERROR_TIMED_OUT:
        return code(URLErrorCode::timedOut);
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return code(URLErrorCode::cannotConnectToHost);
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return notConnectedToInternet;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return code(URLErrorCode::networkConnectionLost);
      case G_IO_ERROR_NOT_FOUND:
        return fileDoesNotExist;
      default:
        return code(URLErrorCode::unknown);
    }
  }
  return code(URLErrorCode::unknown);
}

}  // namespace

Error loadErrorFrom(const GError& error, const std::optional<URL>& failingURL) {
  // A `std::string` must not be built from a null pointer, so a missing message becomes empty
  // text.
  const std::string description = error.message != nullptr ? error.message : "";
  if (error.domain == WEBKIT_POLICY_ERROR) {
    // 102 stays 102, but 199 becomes `unknown`, still in `WebKitErrorDomain`.
    const std::int64_t policyCode = error.code >= 100 && error.code <= 103 ? error.code : code(URLErrorCode::unknown);
    return loadError(WebKitErrorDomain, policyCode, description, failingURL);
  }
  return loadError(NSURLErrorDomain, urlCodeOf(error), description, failingURL);
}

Error certificateError(const std::optional<URL>& failingURL) {
  return loadError(NSURLErrorDomain, serverCertificateUntrusted, "The certificate for this server is invalid.",
                   failingURL);
}

}  // namespace platform::webkitgtk
