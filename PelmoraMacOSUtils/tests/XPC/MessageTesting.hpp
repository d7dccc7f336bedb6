#pragma once
// What the tests of the helper-service messages share: coding a record
// through the XPC coder, and the decoding error a bad record gives, checked
// by kind, place and text from a table of cases.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC::messagetest {

using platform::DecodingError;
using platform::XPCArray;
using platform::XPCDictionary;
using platform::XPCObject;

template <class T>
XPCDictionary encode(const T& value) {
  return platform::XPCDictionaryEncoder().encode(value);
}

template <class T>
T decode(const XPCDictionary& dictionary) {
  return platform::XPCDictionaryDecoder().decode<T>(dictionary);
}

/// Decoding then encoding again gives the same dictionary.
template <class T>
XPCDictionary roundTrip(const XPCDictionary& dictionary) {
  return encode(decode<T>(dictionary));
}

/// Where a decoding error points: its coding path, and for a missing key
/// that key, joined by ".".
inline std::string errorPlace(const DecodingError& error) {
  platform::CodingPath path = error.context().codingPath;
  if (error.key()) path.push_back(*error.key());
  return platform::codingPathDescription(path);
}

/// A record that must not decode, and how it fails.
struct Refusal {
  const char* name;
  XPCDictionary dictionary;
  DecodingError::Kind kind;
  /// `errorPlace` of the error.
  std::string place;
  /// The debug description, when the case fixes it.
  std::optional<std::string> debugDescription = std::nullopt;
};

/// Decodes `refusal.dictionary` as `T` and checks the error it fails with.
template <class T>
void expectRefused(const Refusal& refusal) {
  SCOPED_TRACE(refusal.name);
  try {
    decode<T>(refusal.dictionary);
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), refusal.kind) << error.what();
    EXPECT_EQ(errorPlace(error), refusal.place) << error.what();
    if (refusal.debugDescription) {
      EXPECT_EQ(error.context().debugDescription, *refusal.debugDescription);
    }
  }
}

}  // namespace pelmora::XPC::messagetest
