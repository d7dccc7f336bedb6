#pragma once
// The coded form derived from a Boost.Describe description, for types that
// do not code themselves (included by Codable.hpp; describe a type with the
// light Described.hpp).
//
// A plain record:
//
//     struct WindowState {
//       std::string title;
//       std::optional<double> opacity;
//       Frame frame;                       // itself codable
//       Appearance appearance = Appearance::system;
//     };
//     BOOST_DESCRIBE_STRUCT(WindowState, (), (title, opacity, frame, appearance))
//
// codes as a keyed container with one entry per described member (bases'
// members first when the description names bases), in the order described,
// keyed by the member's name or its rename (`codingRenames`, see
// Described.hpp). An absent optional member writes nothing, and a missing or
// null key decodes as absent; every other member is required, with the
// errors and paths of `decode<T>(key)`. Decoding fills a value-initialised
// record (a class with invariants may keep that constructor private and
// befriend `platform::CodingTraits<T>`); a plain aggregate without bases
// whose members are not all default-constructible (a URL) is built from its
// members read in order instead.
//
// A described enumeration codes as one text, its raw text (Described.hpp);
// a text that is none of them fails with `dataCorrupted`.
//
// A type that codes itself (an `encode(Encoder&)` or static `decode(Decoder&)`
// member, or a `CodingTraits` specialisation of its own) keeps its own coding.
//
// A member type may read and write its own entry, for a field with a rule
// of its own (a default when the key is missing, a check of its value):
// its `CodingTraits` then has
//
//     static void encodeEntry(const M&, KeyedEncodingContainer<AnyCodingKey>&, const AnyCodingKey&);
//     static M decodeEntry(KeyedDecodingContainer<AnyCodingKey>&, const AnyCodingKey&);
//
// and every record that holds such a member codes it through them.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "Platform/Coding/Decoder.hpp"
#include "Platform/Coding/Described.hpp"
#include "Platform/Coding/Encoder.hpp"

namespace platform {

namespace detail {

template <class T>
concept CodesItself = requires(const T& value, Encoder& encoder) { value.encode(encoder); } ||
                      requires(Decoder& decoder) { T::decode(decoder); };

constexpr unsigned describedMemberModifiers = boost::describe::mod_any_access | boost::describe::mod_inherited;

template <class T>
using DescribedMembers = boost::describe::describe_members<T, describedMemberModifiers>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <template <class...> class List, class... D, class F>
void forEachDescriptor(List<D...>*, F&& f) {
  (f(D{}), ...);
}

/// A member type that reads and writes its own entry of a record.
template <class M>
concept CodesOwnEntry = requires(const M& value, KeyedEncodingContainer<AnyCodingKey>& out,
                                 KeyedDecodingContainer<AnyCodingKey>& in, const AnyCodingKey& key) {
  CodingTraits<M>::encodeEntry(value, out, key);
  { CodingTraits<M>::decodeEntry(in, key) } -> std::convertible_to<M>;
};

/// Checks the renames of a described record once, where it is coded.
template <class T>
struct CheckedRecordNames {
  static constexpr auto names = describedNames(static_cast<DescribedMembers<T>*>(nullptr));
  static_assert(renamesNameDescribed<T>(names), "codingRenames names something that is no described member");
  static_assert(codedNamesDistinct<T>(names), "two members have the same coding key");
  static constexpr bool value = true;
};

}  // namespace detail

/// A class described with `BOOST_DESCRIBE_STRUCT` or `BOOST_DESCRIBE_CLASS`
/// that does not code itself.
template <class T>
concept DescribedRecord = std::is_class_v<T> && !std::is_union_v<T> &&
                          boost::describe::has_describe_members<T>::value && !detail::CodesItself<T>;

template <DescribedRecord T>
struct CodingTraits<T> {
  static_assert(detail::CheckedRecordNames<T>::value);

  static void encode(const T& value, Encoder& encoder) {
    auto container = encoder.container<AnyCodingKey>();
    detail::forEachDescriptor(static_cast<detail::DescribedMembers<T>*>(nullptr), [&](auto descriptor) {
      using D = decltype(descriptor);
      static constexpr std::string_view name = detail::codedName<T>(D::name);
      const AnyCodingKey key(name);
      const auto& member = value.*D::pointer;
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (detail::CodesOwnEntry<M>) {
        CodingTraits<M>::encodeEntry(member, container, key);
      } else if constexpr (detail::IsOptional<M>::value) {
        container.encodeIfPresent(member, key);
      } else {
        container.encode(member, key);
      }
    });
  }

  static T decode(Decoder& decoder) {
    auto container = decoder.container<AnyCodingKey>();
    if constexpr (!std::is_aggregate_v<T> || std::is_default_constructible_v<T>) {
      T value{};
      detail::forEachDescriptor(static_cast<detail::DescribedMembers<T>*>(nullptr), [&](auto descriptor) {
        using D = decltype(descriptor);
        value.*D::pointer = decodeMember<D>(container);
      });
      return value;
    } else {
      // A plain aggregate with a member that has no empty value (a URL):
      // built at once from its members, read in order.
      static_assert(boost::mp11::mp_empty<boost::describe::describe_bases<T, boost::describe::mod_any_access>>::value,
                    "an aggregate without an empty value decodes only when it has no bases");
      return decodeAggregate(container, static_cast<detail::DescribedMembers<T>*>(nullptr));
    }
  }

 private:
  template <class D>
  static auto decodeMember(KeyedDecodingContainer<AnyCodingKey>& container) {
    static constexpr std::string_view name = detail::codedName<T>(D::name);
    const AnyCodingKey key(name);
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
    if constexpr (detail::CodesOwnEntry<M>) {
      return M(CodingTraits<M>::decodeEntry(container, key));
    } else if constexpr (detail::IsOptional<M>::value) {
      return M(container.template decodeIfPresent<typename M::value_type>(key));
    } else {
      return M(container.template decode<M>(key));
    }
  }
  template <template <class...> class List, class... D>
  static T decodeAggregate(KeyedDecodingContainer<AnyCodingKey>& container, List<D...>*) {
    return T{decodeMember<D>(container)...};  // a braced list is evaluated in order
  }
};

template <DescribedEnum E>
struct CodingTraits<E> {
  static void encode(E value, Encoder& encoder) {
    auto raw = enumRawValue(value);
    if (!raw) {
      throw EncodingError::invalidValue(
          value, {encoder.codingPath(), typeName<E>() + " has no case " +
                                            std::to_string(static_cast<std::underlying_type_t<E>>(value)) + "."});
    }
    encoder.singleValueContainer()->encode(*raw);
  }

  static E decode(Decoder& decoder) {
    auto container = decoder.singleValueContainer();
    const auto raw = container->template decode<std::string>();
    auto value = enumFromRaw<E>(raw);
    if (!value) {
      throw DecodingError::dataCorruptedError(*container,
                                              "Cannot initialize " + typeName<E>() + " from invalid String value " + raw);
    }
    return *value;
  }
};

}  // namespace platform
