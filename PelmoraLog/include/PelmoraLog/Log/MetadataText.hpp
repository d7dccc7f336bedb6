#pragma once
// Metadata dictionaries as indented text (the details under an event's
// message and in trace lines), and the one-slot lazy cache that computes
// such a value at most once.

#include <optional>
#include <string>
#include <utility>

#include "Platform/CoreFoundation/CFCollections.hpp"

namespace pelmora::Log {

/// A value computed on first request and then kept.
template <class Value>
class Cache {
 public:
  Cache() = default;
  bool isEmpty() const { return !value_.has_value(); }

  /// The cached value; `make` is called only when the cache is empty.
  template <class Make>
  const Value& set(Make&& make) {
    if (!value_) value_.emplace(std::forward<Make>(make)());
    return *value_;
  }

 private:
  std::optional<Value> value_;
};

/// One line per entry with a text key: `indentation` tabs, the key, ": " and
/// the value's text; lines joined by "\n". Absent for an empty (or null)
/// dictionary.
std::optional<std::string> metadataText(const platform::CFDictionaryRef& dictionary, int indentation);

/// The text of one value at an indentation level: texts as they are,
/// numbers as their description (a Boolean as 1 or 0), dates as the time of
/// day, arrays and dictionaries as bracketed blocks one tab deeper ("[]" and
/// "[:]" when empty), anything else as its description.
std::string metadataValueText(const platform::CFTypeRef& value, int indentation);

class Metadata;

namespace detail {
/// `metadataText(metadata.dictionaryForSinks(redact), indentation)`, made
/// from the converted values without building the dictionary, for when the
/// text is all that is wanted. Absent when it cannot be made that way
/// (metadata holding one key twice); otherwise the text or its absence.
std::optional<std::optional<std::string>> metadataTextForSinks(const Metadata& metadata, bool redact,
                                                               int indentation);
}  // namespace detail

}  // namespace pelmora::Log
