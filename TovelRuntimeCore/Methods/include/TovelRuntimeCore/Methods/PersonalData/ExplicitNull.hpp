#pragma once
// A result field that is always written: null when empty, else the bare
// value.
//
//   struct EventRecord {
//     std::string title;
//     ExplicitNull<std::string> notes;                  // "notes": null or "..."
//     std::optional<std::string> url;                   // left out when empty
//     std::optional<ExplicitNull<std::string>> colour;  // left out, null or "..."
//   };
//   BOOST_DESCRIBE_STRUCT(EventRecord, (), (title, notes, url, colour))
//
// It decodes as well: null gives an empty value, anything else a T (a value
// of another type fails as the decoder reports it). A described record's
// optional field decodes a null key as left out; a record that must tell the
// three states apart on input reads the field with
// `decodeExplicitNullIfPresent`.

#include <optional>
#include <utility>

#include "Platform/Coding/Codable.hpp"

namespace tovel {

template <class T>
struct ExplicitNull {
  std::optional<T> wrappedValue;

  ExplicitNull() = default;
  ExplicitNull(std::optional<T> value) : wrappedValue(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  ExplicitNull(T value) : wrappedValue(std::move(value)) {}                  // NOLINT(google-explicit-constructor)
  ExplicitNull(std::nullopt_t) {}                                            // NOLINT(google-explicit-constructor)

  friend bool operator==(const ExplicitNull&, const ExplicitNull&) = default;

  void encode(platform::Encoder& encoder) const {
    auto container = encoder.singleValueContainer();
    if (wrappedValue) {
      container->encode(*wrappedValue);
    } else {
      container->encodeNil();
    }
  }

  static ExplicitNull decode(platform::Decoder& decoder) {
    auto container = decoder.singleValueContainer();
    if (container->decodeNil()) return ExplicitNull();
    return ExplicitNull(container->template decode<T>());
  }
};

/// The three states of an optional explicit-null field on input: nothing when
/// `key` is missing, an empty value when it holds null, the value otherwise.
template <class T, class Container, class Key>
std::optional<ExplicitNull<T>> decodeExplicitNullIfPresent(Container& container, const Key& key) {
  if (!container.contains(key)) return std::nullopt;
  return container.template decode<ExplicitNull<T>>(key);
}

}  // namespace tovel
