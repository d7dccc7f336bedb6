#pragma once
// Encodable values as XPC messages, and messages back as values.
//
//   platform::XPCDictionary message = platform::XPCDictionaryEncoder().encode(request);
//   auto reply = platform::sendMessageSync<AppMenuBarReply>(session, request);
//   auto update = platform::decodeMessage<UpdateRequest>(received);
//
// The coded form: keyed containers are dictionaries, unkeyed ones arrays;
// texts are strings, Booleans Booleans, integers of every width int64 (a
// uint64 above the int64 range stays uint64), floating-point numbers
// doubles; an absent value is null. The other special types take their
// standard coded forms (a URL is {"relative": text}). Decoding an integer
// field takes an int64, or a uint64 that fits; a number outside the field's
// width is `dataCorrupted` ("Parsed XPC number <n> does not fit in Int32.");
// a floating-point field takes integers too. A message must encode as a
// keyed container.

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Xpc/XPCObject.hpp"
#include "Platform/Xpc/XPCSession.hpp"

namespace platform {

class XPCDictionaryEncoder {
 public:
  /// The message for `value`; throws `EncodingError` when it does not
  /// encode as a keyed container.
  template <Encodable T>
  XPCDictionary encode(const T& value) const {
    return encodeValue(EncodableValue(value));
  }
  XPCDictionary encodeValue(const EncodableValue& value) const;
};

class XPCDictionaryDecoder {
 public:
  /// Decodes `T` from `object` (usually a message's dictionary); throws
  /// `DecodingError`.
  template <Decodable T>
  T decode(const XPCObject& object) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, object);
    return std::move(*slot);
  }
  template <Decodable T>
  T decode(const XPCDictionary& dictionary) const {
    std::optional<T> slot;
    DecodeTarget target(slot);
    decodeValue(target, dictionary);
    return std::move(*slot);
  }
  void decodeValue(DecodeTarget& target, const XPCObject& object) const;
  void decodeValue(DecodeTarget& target, const XPCDictionary& dictionary) const;
};

/// A decoded reply, or what took its place: the session's `XPCRichError`
/// or the reply's `DecodingError`.
template <class Reply>
using XPCDecodedReply = std::variant<Reply, std::exception_ptr>;

/// Sends `message` one way. Throws `EncodingError` and what
/// `XPCSession::send` throws.
template <Encodable T>
void sendMessage(const XPCSession& session, const T& message) {
  session.send(XPCDictionaryEncoder().encode(message));
}

/// Sends `message`, blocks for the reply and decodes it as `Reply`. Throws
/// `EncodingError`, what `XPCSession::sendSync` throws and `DecodingError`.
template <Decodable Reply, Encodable T>
Reply sendMessageSync(const XPCSession& session, const T& message) {
  const XPCDictionary reply = session.sendSync(XPCDictionaryEncoder().encode(message));
  return XPCDictionaryDecoder().decode<Reply>(reply);
}

/// Sends `message`; `handler` gets the reply decoded as `Reply`, or the
/// error, on the session's target queue. Throws as `sendMessage`.
template <Decodable Reply, Encodable T>
void sendMessage(const XPCSession& session, const T& message, std::function<void(XPCDecodedReply<Reply>)> handler) {
  session.send(XPCDictionaryEncoder().encode(message), [handler = std::move(handler)](XPCReplyResult result) {
    if (auto* error = std::get_if<XPCRichError>(&result)) {
      handler(std::make_exception_ptr(*error));
      return;
    }
    std::optional<XPCDecodedReply<Reply>> decoded;
    try {
      decoded.emplace(std::in_place_index<0>, XPCDictionaryDecoder().decode<Reply>(std::get<XPCDictionary>(result)));
    } catch (const DecodingError&) {
      decoded.emplace(std::in_place_index<1>, std::current_exception());
    }
    handler(std::move(*decoded));
  });
}

/// A received message decoded as `T`; throws `DecodingError`.
template <Decodable T>
T decodeMessage(const XPCReceivedMessage& message) {
  return XPCDictionaryDecoder().decode<T>(message.dictionary());
}

}  // namespace platform
