/*
 * Converts protocol-handling messages to and from string-keyed containers: a request and its abort
 * notice are encoded, and the answer is decoded. Both outgoing messages carry requestId, which
 * ties an abort to its request. The key strings are the wire contract, so renaming one needs the
 * same change at the other end.
 */
#include "TovelRuntimeCore/PageBridges/ProtocolMessages.hpp"

namespace tovel {

void ProtocolHandleRequest::encode(platform::Encoder& encoder) const {
  auto container = encoder.container<platform::AnyCodingKey>();
  container.encode(requestId, "requestId");
  container.encode(scheme, "scheme");
  container.encode(url, "url");
  container.encode(method, "method");
  container.encode(headers, "headers");
  // From here on an unset value leaves its key out, so a missing body stays distinct from an empty
  // one.
  container.encodeIfPresent(body, "body");
  container.encodeIfPresent(bodyEncoding, "bodyEncoding");
  container.encodeIfPresent(windowId, "windowId");
  container.encodeIfPresent(partition, "partition");
  container.encodeIfPresent(sessionPath, "sessionPath");
  container.encodeIfPresent(cache, "cache");
}

ProtocolHandleResponse ProtocolHandleResponse::decode(platform::Decoder& decoder) {
  auto container = decoder.container<platform::AnyCodingKey>();
  ProtocolHandleResponse response;
  // No field is required: an empty object decodes to a response with nothing set. Fields such as
  // body, filePath and error may also arrive together, and choosing between them is left to the
  // caller.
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

}  // namespace tovel
