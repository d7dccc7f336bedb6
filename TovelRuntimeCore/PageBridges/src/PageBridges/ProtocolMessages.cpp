/*
 * Moves a protocol request's messages through keyed containers: the request and its abort notice
 * are written out, and the response is read in. Both outgoing messages carry requestId, so an
 * abort can be matched to its request. Alongside them, a redirect's location is resolved against a
 * base URL into an absolute one.
 */
#include "TovelRuntimeCore/PageBridges/ProtocolMessages.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace tovel {

void ProtocolHandleRequest::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestId, "requestId");
  container.encode(scheme, "scheme");
  container.encode(url, "url");
  container.encode(method, "method");
  container.encode(headers, "headers");
  container.encodeIfPresent(body, "body");
  container.encodeIfPresent(bodyEncoding, "bodyEncoding");
  container.encodeIfPresent(windowId, "windowId");
  container.encodeIfPresent(partition, "partition");
  container.encodeIfPresent(sessionPath, "sessionPath");
  container.encodeIfPresent(cache, "cache");
}

// A missing key leaves its field empty, so this step does not demand a body, a filePath or an
// error.
ProtocolHandleResponse ProtocolHandleResponse::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  ProtocolHandleResponse response;
  response.statusCode = container.decodeIfPresent<std::int64_t>("statusCode");
  response.statusText = container.decodeIfPresent<std::string>("statusText");
  response.headers = container.decodeIfPresent<std::map<std::string, std::string>>("headers");
  response.body = container.decodeIfPresent<std::string>("body");
  response.bodyEncoding = container.decodeIfPresent<std::string>("bodyEncoding");
  response.filePath = container.decodeIfPresent<std::string>("filePath");
  response.filePathRoot = container.decodeIfPresent<std::string>("filePathRoot");
  response.error = container.decodeIfPresent<std::string>("error");
  return response;
}

void ProtocolRequestAbortNotification::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestId, "requestId");
}

std::optional<platform::URL> resolvedRedirectLocation(const platform::URL& base, const std::string& location) {
  auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) return std::nullopt;
  // parse_uri insists on a scheme, unlike the reference parser above, so a relative base stops
  // here.
  auto parsedBase = boost::urls::parse_uri(base.absoluteString());
  if (!parsedBase) return std::nullopt;
  boost::urls::url target;
  if (!boost::urls::resolve(*parsedBase, *reference, target)) return std::nullopt;
  auto url = platform::URL::fromString(target.buffer());
  if (!url || url->scheme().empty()) return std::nullopt;
  return url;
}

}  // namespace tovel
