#include "Platform/WebKit/SecurityOrigin.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "Platform/Values/URL.hpp"

namespace platform {

namespace {

std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

SecurityOrigin opaqueOrigin() {
  SecurityOrigin origin;
  origin.opaque = true;
  return origin;
}

}  // namespace

SecurityOrigin SecurityOrigin::forDocument(const std::string& url, const std::optional<SecurityOrigin>& creator,
                                           bool sandboxed) {
  if (sandboxed) return opaqueOrigin();
  const auto parsed = URL::fromString(url);
  if (!parsed) return opaqueOrigin();
  const std::string scheme = lowercased(parsed->scheme());
  if (scheme == "about" || scheme == "blob") return creator.value_or(opaqueOrigin());
  if (scheme == "data" || scheme.empty()) return opaqueOrigin();
  SecurityOrigin origin;
  origin.protocol = scheme;
  if (scheme != "file") {
    origin.host = lowercased(parsed->host().value_or(""));
    origin.port = parsed->port().value_or(0);
  }
  return origin;
}

}  // namespace platform
