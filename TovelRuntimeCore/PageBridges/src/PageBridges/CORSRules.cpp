/*
 * Decides which request origin a response may name, and edits the response's headers to match.
 * applyCORSHeaders joins the parts: it asks allowedCORSOrigin about the request, then writes or
 * removes the allow header and extends Vary. Header names are matched ignoring ASCII case by
 * walking the table, and no state is kept between calls.
 */
#include "TovelRuntimeCore/PageBridges/CORSRules.hpp"

#include <vector>

#include "Platform/Text/Ascii.hpp"
#include "Platform/Values/URL.hpp"
#include "Platform/WebKit/URLRequest.hpp"
#include "TovelRuntimeCore/PageBridges/TrustedOrigins.hpp"

namespace tovel {
namespace {

HeaderTable::iterator findHeader(std::string_view name, HeaderTable& headers) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (platform::asciiEqualsIgnoringCase(it->first, name)) return it;
  }
  return headers.end();
}

}  // namespace

std::optional<std::string> allowedCORSOrigin(const std::optional<std::string>& origin,
                                             const std::optional<platform::URL>& mainDocumentURL) {
  if (!origin) return std::nullopt;
  const std::string value(platform::asciiTrimmed(*origin));
  if (value.empty()) return std::nullopt;
  // The main document is checked before the value is judged, so even "null", which names no origin
  // to look up, is returned only for a page that is itself from a trusted origin.
  if (!mainDocumentURL || !isTrustedOriginURL(*mainDocumentURL)) return std::nullopt;
  if (value == "null") return value;
  const auto url = platform::URL::fromString(value);
  if (!url || !isTrustedOriginURL(*url)) return std::nullopt;
  return value;
}

std::optional<std::string> headerValue(std::string_view name, const HeaderTable& headers) {
  for (const auto& [key, value] : headers) {
    if (platform::asciiEqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

void setHeader(std::string_view name, std::string value, HeaderTable& headers) {
  const auto it = findHeader(name, headers);
  if (it != headers.end()) {
    // The entry keeps its old spelling: setting "Vary" where the table has "vary" changes that
    // entry's value and adds no second one.
    it->second = std::move(value);
  } else {
    headers.emplace(std::string(name), std::move(value));
  }
}

void removeHeader(std::string_view name, HeaderTable& headers) {
  const auto it = findHeader(name, headers);
  if (it != headers.end()) headers.erase(it);
}

void addOriginToVary(HeaderTable& headers) {
  const auto vary = headerValue("Vary", headers);
  if (!vary || vary->empty()) {
    setHeader("Vary", "Origin", headers);
    return;
  }
  std::string_view rest = *vary;
  while (!rest.empty()) {
    // Whole list items are compared, not substrings: "Accept, origin" is left alone, while
    // "X-Origin" becomes "X-Origin, Origin".
    const auto comma = rest.find(',');
    const auto piece = platform::asciiTrimmed(rest.substr(0, comma));
    if (platform::asciiLowercased(piece) == "origin") return;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  setHeader("Vary", *vary + ", Origin", headers);
}

void applyCORSHeaders(HeaderTable& headers, const platform::URLRequest& request) {
  const auto origin = allowedCORSOrigin(request.valueForHTTPHeaderField("Origin"), request.mainDocumentURL);
  if (origin) {
    setHeader("Access-Control-Allow-Origin", *origin, headers);
    addOriginToVary(headers);
  } else {
    // An allow header already in the table must not outlast a refusal.
    removeHeader("Access-Control-Allow-Origin", headers);
  }
}

}  // namespace tovel
