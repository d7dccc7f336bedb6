#pragma once
// Helpers for the tables of message tests: a value through the XPC coder and
// back, the decoding error a dictionary gives (and a check of its kind, place
// and text), and a dictionary with one nested entry replaced or removed.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/XpcCoding/XPCMessageCoding.hpp"

namespace pelmora::XPC::MessageCodingTesting {

// The names every message test uses.
using platform::DecodingError;
using platform::XPCArray;
using platform::XPCDictionary;
using platform::XPCObject;
using Kind = platform::DecodingError::Kind;

/// What decoding a case record without exactly one case key fails with.
inline constexpr const char* kInvalidCaseCount = "Invalid number of keys found, expected one.";

template <class T>
platform::XPCDictionary encoded(const T& value) {
  return platform::XPCDictionaryEncoder().encode(value);
}

template <class T>
T decoded(const platform::XPCDictionary& dictionary) {
  return platform::XPCDictionaryDecoder().decode<T>(dictionary);
}

/// `dictionary` decoded as `T` and encoded again.
template <class T>
platform::XPCDictionary reencoded(const platform::XPCDictionary& dictionary) {
  return encoded(decoded<T>(dictionary));
}

/// The error decoding `dictionary` as `T` fails with; throws
/// `std::logic_error` when it decodes.
template <class T>
platform::DecodingError decodingError(const platform::XPCDictionary& dictionary) {
  try {
    (void)decoded<T>(dictionary);
  } catch (const platform::DecodingError& error) {
    return error;
  }
  throw std::logic_error("the dictionary decoded");
}

/// `dictionary` with the entry at `path` (keys of nested dictionaries) set to
/// `value`, or removed when `value` is absent.
inline platform::XPCDictionary edited(platform::XPCDictionary dictionary, const std::vector<std::string>& path,
                                      std::optional<platform::XPCObject> value) {
  if (path.size() == 1) {
    if (value) {
      dictionary.insert_or_assign(path.front(), std::move(*value));
    } else {
      dictionary.erase(path.front());
    }
    return dictionary;
  }
  const platform::XPCDictionary* inner = dictionary.at(path.front()).dictionary();
  if (!inner) throw std::logic_error("no dictionary at " + path.front());
  platform::XPCDictionary changed =
      edited(*inner, std::vector<std::string>(path.begin() + 1, path.end()), std::move(value));
  dictionary.insert_or_assign(path.front(), std::move(changed));
  return dictionary;
}

/// Where a decoding error points: its coding path and, for a missing key,
/// that key, joined by ".".
inline std::string errorPlace(const platform::DecodingError& error) {
  platform::CodingPath path = error.context().codingPath;
  if (error.key()) path.push_back(*error.key());
  return platform::codingPathDescription(path);
}

/// A dictionary that must not decode, and how it fails.
struct Refusal {
  const char* name;
  platform::XPCDictionary dictionary;
  platform::DecodingError::Kind kind;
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
    (void)decoded<T>(refusal.dictionary);
    ADD_FAILURE() << "the dictionary decoded";
  } catch (const platform::DecodingError& error) {
    EXPECT_EQ(error.kind(), refusal.kind) << error.what();
    EXPECT_EQ(errorPlace(error), refusal.place) << error.what();
    if (refusal.debugDescription) {
      EXPECT_EQ(error.context().debugDescription, *refusal.debugDescription);
    }
  }
}

}  // namespace pelmora::XPC::MessageCodingTesting
