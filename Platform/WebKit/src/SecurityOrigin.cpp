#include "Platform/WebKit/SecurityOrigin.hpp"

#include "Platform/Text/Ascii.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>

#include "Platform/Values/URL.hpp"

namespace platform {

namespace {

/// The port a URL of `scheme` has when it names none; 0 for schemes without
/// one.
int defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

/// Schemes whose URLs must name a host.
bool needsHost(std::string_view scheme) { return defaultPort(scheme) != 0; }

}  // namespace

bool operator==(const SecurityOrigin& a, const SecurityOrigin& b) {
  if (a.opaque || b.opaque) return a.opaque && b.opaque && a.opaqueIdentity != 0 && a.opaqueIdentity == b.opaqueIdentity;
  return a.protocol == b.protocol && a.host == b.host && a.port == b.port;
}

SecurityOrigin SecurityOrigin::makeOpaque() {
  static std::atomic<std::uint64_t> next{1};
  SecurityOrigin origin;
  origin.opaque = true;
  origin.opaqueIdentity = next.fetch_add(1, std::memory_order_relaxed);
  return origin;
}

SecurityOrigin SecurityOrigin::forDocument(const std::string& url, const std::optional<SecurityOrigin>& creator,
                                           bool sandboxed) {
  if (sandboxed) return makeOpaque();
  const auto parsed = URL::fromString(url);
  if (!parsed) return makeOpaque();
  const std::string scheme = asciiLowercased(parsed->scheme());
  if (scheme == "blob") return creator ? *creator : makeOpaque();
  if (scheme == "about") {
    // Only the empty document and an inline frame's source document belong
    // to the frame that made them; a query or fragment does not matter.
    const std::string page = parsed->decodedPath();
    if ((page == "blank" || page == "srcdoc") && !parsed->host()) return creator ? *creator : makeOpaque();
    return makeOpaque();
  }
  if (scheme == "data" || scheme.empty()) return makeOpaque();
  SecurityOrigin origin;
  origin.protocol = scheme;
  if (scheme == "file") return origin;
  origin.host = asciiLowercased(parsed->host().value_or(""));
  if (origin.host.empty() && needsHost(scheme)) return makeOpaque();
  const int port = parsed->port().value_or(0);
  origin.port = port == defaultPort(scheme) ? 0 : port;
  return origin;
}

}  // namespace platform
