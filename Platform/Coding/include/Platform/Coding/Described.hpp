#pragma once
// What a header needs to describe a type for derived coding (see
// DescribedCoding.hpp): the Boost.Describe macros, the table that gives a
// member or enumerator a coded name of its own, and the raw texts of a
// described enumeration. Light on purpose: it brings neither the coders nor
// the containers.
//
//     enum class Appearance { system, light, dark, default_ };
//     BOOST_DESCRIBE_ENUM(Appearance, system, light, dark, default_)
//     constexpr auto codingRenames(const Appearance*) { return platform::codingRenameTable({{"default_", "default"}}); }
//
//     platform::enumRawValue(Appearance::default_)          // "default"
//     platform::enumFromRaw<Appearance>("dark")             // Appearance::dark
//
// A record's renames are best a hidden friend:
//
//     friend constexpr auto codingRenames(const Frame*) { return platform::codingRenameTable({{"width", "w"}}); }

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>

namespace platform {

/// A described name (member or enumerator) and the text it is coded as.
struct CodingRename {
  std::string_view name;
  std::string_view coded;
};

/// The table a `codingRenames` function returns: `codingRenameTable({{"a", "b"}, ...})`.
template <std::size_t N>
constexpr std::array<CodingRename, N> codingRenameTable(const CodingRename (&entries)[N]) {
  std::array<CodingRename, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = entries[i];
  return out;
}

namespace detail {

template <class T>
concept HasCodingRenames = requires { codingRenames(static_cast<const T*>(nullptr)); };

/// The text `name` (a member or enumerator of `T`) is coded as.
template <class T>
constexpr std::string_view codedName(std::string_view name) {
  if constexpr (HasCodingRenames<T>) {
    for (const CodingRename& rename : codingRenames(static_cast<const T*>(nullptr))) {
      if (rename.name == name) return rename.coded;
    }
  }
  return name;
}

template <template <class...> class List, class... D>
constexpr std::array<std::string_view, sizeof...(D)> describedNames(List<D...>*) {
  return {std::string_view(D::name)...};
}

/// Every rename of `T` names one of `names`.
template <class T, std::size_t N>
constexpr bool renamesNameDescribed(const std::array<std::string_view, N>& names) {
  if constexpr (HasCodingRenames<T>) {
    for (const CodingRename& rename : codingRenames(static_cast<const T*>(nullptr))) {
      bool found = false;
      for (std::string_view name : names) found = found || name == rename.name;
      if (!found) return false;
    }
  }
  return true;
}

/// No two of `names` are coded as the same text.
template <class T, std::size_t N>
constexpr bool codedNamesDistinct(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (codedName<T>(names[i]) == codedName<T>(names[j])) return false;
    }
  }
  return true;
}

/// Checks the renames of a described enumeration once, where it is coded.
template <class E>
struct CheckedEnumNames {
  static constexpr auto names = describedNames(static_cast<boost::describe::describe_enumerators<E>*>(nullptr));
  static_assert(renamesNameDescribed<E>(names), "codingRenames names something that is no described enumerator");
  static_assert(codedNamesDistinct<E>(names), "two enumerators have the same raw text");
  static constexpr bool value = true;
};

template <class E, template <class...> class List, class... D>
constexpr std::optional<std::string_view> rawValueIn(E value, List<D...>*) {
  std::optional<std::string_view> out;
  ((value == D::value && !out ? (out = codedName<E>(D::name), 0) : 0), ...);
  return out;
}

template <class E, template <class...> class List, class... D>
constexpr std::optional<E> fromRawIn(std::string_view raw, List<D...>*) {
  std::optional<E> out;
  ((!out && raw == codedName<E>(D::name) ? (out = D::value, 0) : 0), ...);
  return out;
}

}  // namespace detail

/// An enumeration described with `BOOST_DESCRIBE_ENUM` (or `_NESTED_ENUM`).
template <class E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

/// The raw text of `value`: its enumerator's name or rename; absent for a
/// value that is none of the described enumerators.
template <DescribedEnum E>
constexpr std::optional<std::string_view> enumRawValue(E value) {
  static_assert(detail::CheckedEnumNames<E>::value);
  return detail::rawValueIn(value, static_cast<boost::describe::describe_enumerators<E>*>(nullptr));
}

/// The enumerator whose raw text is exactly `raw`, else absent.
template <DescribedEnum E>
constexpr std::optional<E> enumFromRaw(std::string_view raw) {
  static_assert(detail::CheckedEnumNames<E>::value);
  return detail::fromRawIn<E>(raw, static_cast<boost::describe::describe_enumerators<E>*>(nullptr));
}

}  // namespace platform
