#pragma once
// Values whose coding the tests write inline, and error capture.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "PelmoraFoundation/PropertyList/CFDecoder.hpp"
#include "PelmoraFoundation/PropertyList/CFEncoder.hpp"
#include "Platform/Coding/Codable.hpp"
#include "Platform/CoreFoundation/CoreFoundation.hpp"

namespace pelmora::testing {

/// A value that encodes itself by running `body`.
struct EncodeProbe {
  std::function<void(platform::Encoder&)> body;
  void encode(platform::Encoder& encoder) const { body(encoder); }
};

/// A type that decodes itself by running the test's `body` on the decoder.
struct DecodeProbe {
  static inline std::function<void(platform::Decoder&)> body;
  static DecodeProbe decode(platform::Decoder& decoder) {
    body(decoder);
    return {};
  }
};

/// Runs `body` on a decoder over `object`.
inline void inspect(const CFDecoder& decoder, const platform::CFTypeRef& object,
                    std::function<void(platform::Decoder&)> body) {
  DecodeProbe::body = std::move(body);
  decoder.decode<DecodeProbe>(object);
  DecodeProbe::body = nullptr;
}

/// The error `f` throws; fails the test when it throws none.
template <class E, class F>
std::optional<E> thrown(F&& f) {
  try {
    f();
  } catch (const E& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

inline platform::CFTypeRef cfInt(std::int64_t value) { return platform::CFNumber::create(value); }
inline platform::CFTypeRef cfString(std::string_view text) { return platform::CFString::create(text); }

/// The path's keys as texts, with "#" before index keys.
inline std::vector<std::string> pathTexts(const platform::CodingPath& path) {
  std::vector<std::string> out;
  for (const auto& key : path) out.push_back(key.intValue() ? "#" + key.stringValue() : key.stringValue());
  return out;
}

}  // namespace pelmora::testing
