#pragma once
// The message convention every helper service, the update agent and its
// daemon share: a message is a keyed record whose first field, "id", holds
// the name of the message's type; a decoder checks it before anything else,
// so a record made for one type never decodes as another.
//
//   struct PressMenuItem {
//     pelmora::XPC::MessageID<"PressMenuItem"> id;
//     std::vector<std::string> path;
//   };
//   BOOST_DESCRIBE_STRUCT(PressMenuItem, (), (id, path))
//
// A message is a plain described record (platform/Coding/DescribedCoding):
// keys are the field names, an absent optional writes no key. `MessageID`
// writes its text and, on decoding, fails with `dataCorrupted` "Unexpected
// message ID" at the key "id" when the text differs.
//
// Fields with a rule of their own use a field type that reads its own entry:
// `DefaultedFlag` for a Boolean read as its default when the key is missing
// or null (and, when lenient, when it holds anything but a Boolean).
//
// An enumeration whose cases carry values travels as a record with exactly
// one key, the case's name, over a nested record of the case's values by
// label (`CaseRecordCoding`); `UnitCase` is a case without values,
// `DescriptionCase` one that carries a text. A receiver that takes several
// message types decodes with `decodeFirst`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "Platform/Coding/Codable.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC {

/// A message type's name as a template argument: `MessageID<"AppMenuBar">`.
template <std::size_t N>
struct MessageName {
  char text[N]{};
  constexpr MessageName(const char (&name)[N]) {  // NOLINT: made from a literal
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

/// The "id" field of a message: always its type's name. It holds no state,
/// so every value of a message type carries the same id.
template <MessageName Name>
struct MessageID {
  static constexpr std::string_view value = Name.view();

  constexpr std::string_view text() const { return value; }
  friend constexpr bool operator==(MessageID, MessageID) noexcept { return true; }
};

inline constexpr std::string_view unexpectedMessageIDText = "Unexpected message ID";
inline constexpr std::string_view invalidCaseCountText = "Invalid number of keys found, expected one.";

namespace detail {

template <class T>
struct IsMessageID : std::false_type {};
template <MessageName Name>
struct IsMessageID<MessageID<Name>> : std::true_type {};

template <class T>
constexpr bool firstDescribedMemberIsID() {
  using Members = boost::describe::describe_members<T, boost::describe::mod_any_access>;
  if constexpr (boost::mp11::mp_empty<Members>::value) {
    return false;
  } else {
    using First = boost::mp11::mp_front<Members>;
    return std::string_view(First::name) == "id" &&
           IsMessageID<std::remove_cvref_t<decltype(std::declval<T&>().*First::pointer)>>::value;
  }
}

}  // namespace detail

/// A message record: described, its first field `id` a `MessageID`.
template <class T>
concept IdentifiableMessage = platform::DescribedRecord<T> && detail::firstDescribedMemberIsID<T>();

/// The id every value of `T` carries.
template <IdentifiableMessage T>
inline constexpr std::string_view messageID = decltype(T::id)::value;

/// A Boolean field read by its own rule: a missing key or a null reads as
/// `Default`; with `lenient`, so does a value that is no Boolean. It is
/// always written.
template <bool Default, bool Lenient = false>
struct DefaultedFlag {
  bool value = Default;

  constexpr DefaultedFlag() = default;
  constexpr DefaultedFlag(bool value) : value(value) {}  // NOLINT: a Boolean in all but its reading rule
  constexpr operator bool() const { return value; }     // NOLINT
  friend constexpr bool operator==(DefaultedFlag, DefaultedFlag) = default;
};

/// One case of an enumeration whose cases carry values: a described record
/// of the case's values by label (none for a case without values), with a
/// static `caseName`.
template <class C>
concept MessageCase = requires {
  { C::caseName } -> std::convertible_to<std::string_view>;
} && (platform::Decodable<C> && platform::Encodable<C>);

/// A case that carries no values: an empty nested record under its name.
template <MessageName Name>
struct UnitCase {
  static constexpr std::string_view caseName = Name.view();
  friend constexpr bool operator==(UnitCase, UnitCase) noexcept { return true; }
};

/// A case that carries one text, its `description`: a nested record
/// {"description": text} under its name.
template <MessageName Name>
struct DescriptionCase {
  static constexpr std::string_view caseName = Name.view();
  std::string description{};
  BOOST_DESCRIBE_CLASS(DescriptionCase, (), (description), (), ())
};

/// Codes a `std::variant` of cases as a record with exactly one key, the
/// case's name, over the nested record of its values. Decoding looks only at
/// the keys that name a case; unless there is exactly one it fails with
/// `typeMismatch` of `Reported` (the enumeration's own type) and
/// "Invalid number of keys found, expected one.".
template <class Variant, class Reported = Variant>
struct CaseRecordCoding;

template <MessageCase... Cases, class Reported>
struct CaseRecordCoding<std::variant<Cases...>, Reported> {
  using Variant = std::variant<Cases...>;

  static void encode(const Variant& value, platform::Encoder& encoder) {
    auto container = encoder.container<platform::AnyCodingKey>();
    std::visit(
        [&](const auto& chosen) {
          using C = std::remove_cvref_t<decltype(chosen)>;
          container.encode(chosen, platform::AnyCodingKey(std::string_view(C::caseName)));
        },
        value);
  }

  static Variant decode(platform::Decoder& decoder) {
    auto container = decoder.container<platform::AnyCodingKey>();
    std::optional<std::size_t> chosen;
    std::size_t found = 0;
    for (const auto& key : container.allKeys()) {
      for (std::size_t i = 0; i < sizeof...(Cases); ++i) {
        if (key.stringValue() == names[i]) {
          ++found;
          chosen = i;
        }
      }
    }
    if (found != 1) {
      throw platform::DecodingError::typeMismatch(platform::TypeDescriptor::of<Reported>(),
                                                  {container.codingPath(), std::string(invalidCaseCountText)});
    }
    return decodeCase(container, *chosen, std::index_sequence_for<Cases...>{});
  }

 private:
  template <std::size_t... I>
  static Variant decodeCase(platform::KeyedDecodingContainer<platform::AnyCodingKey>& container, std::size_t index,
                            std::index_sequence<I...>) {
    std::optional<Variant> out;
    ((index == I ? (out.emplace(std::in_place_index<I>,
                                container.template decode<std::variant_alternative_t<I, Variant>>(
                                    platform::AnyCodingKey(std::string_view(names[I])))),
                    0)
                 : 0),
     ...);
    return std::move(*out);
  }
  static constexpr std::string_view names[] = {std::string_view(Cases::caseName)...};
};

/// Decodes `source` as the first of `Candidates` that takes it, trying them
/// in order; each failure only moves on. Nothing when none decodes.
/// `decodeAs<T>(source)` decodes one type and throws its error.
template <class... Candidates, class DecodeAs>
std::optional<std::variant<Candidates...>> decodeFirst(DecodeAs&& decodeAs) {
  std::optional<std::variant<Candidates...>> out;
  auto attempt = [&]<class T>(std::in_place_type_t<T>) {
    if (out) return;
    try {
      out.emplace(std::in_place_type<T>, decodeAs.template operator()<T>());
    } catch (const platform::DecodingError&) {
    }
  };
  (attempt(std::in_place_type<Candidates>), ...);
  return out;
}

}  // namespace pelmora::XPC

namespace platform {

template <pelmora::XPC::MessageName Name>
struct CodingTraits<pelmora::XPC::MessageID<Name>> {
  using ID = pelmora::XPC::MessageID<Name>;
  static void encode(const ID&, Encoder& encoder) { encoder.singleValueContainer()->encode(ID::value); }
  static ID decode(Decoder& decoder) {
    auto container = decoder.singleValueContainer();
    if (container->template decode<std::string>() != ID::value) {
      throw DecodingError::dataCorruptedError(*container, std::string(pelmora::XPC::unexpectedMessageIDText));
    }
    return ID{};
  }
};

/// An empty record; decoding only checks that the value is a record.
template <pelmora::XPC::MessageName Name>
struct CodingTraits<pelmora::XPC::UnitCase<Name>> {
  static void encode(const pelmora::XPC::UnitCase<Name>&, Encoder& encoder) { encoder.container<AnyCodingKey>(); }
  static pelmora::XPC::UnitCase<Name> decode(Decoder& decoder) {
    decoder.container<AnyCodingKey>();
    return {};
  }
};

template <bool Default, bool Lenient>
struct CodingTraits<pelmora::XPC::DefaultedFlag<Default, Lenient>> {
  using Flag = pelmora::XPC::DefaultedFlag<Default, Lenient>;
  static void encodeEntry(const Flag& flag, KeyedEncodingContainer<AnyCodingKey>& container, const AnyCodingKey& key) {
    container.encode(flag.value, key);
  }
  static Flag decodeEntry(KeyedDecodingContainer<AnyCodingKey>& container, const AnyCodingKey& key) {
    if constexpr (Lenient) {
      try {
        return Flag(container.decodeIfPresent<bool>(key).value_or(Default));
      } catch (const DecodingError&) {
        return Flag(Default);
      }
    } else {
      return Flag(container.decodeIfPresent<bool>(key).value_or(Default));
    }
  }
};

}  // namespace platform
