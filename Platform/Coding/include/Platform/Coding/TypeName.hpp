#pragma once
// Type names as the system prints them in messages and errors.
//
// `typeName<T>()` is the bare name: no namespaces or enclosing types, generic
// arguments in angle brackets, themselves printed bare ("Single<AnyTask>").
// `qualifiedTypeName<T>()` keeps namespaces and enclosing types, joined with
// dots ("pelmora.Single<pelmora.AnyTask>").
//
// Primitive and standard types print under the system's own vocabulary:
// "Bool", "Int8", "Int16", "Int32", "Int" (64-bit signed), "UInt8".."UInt"
// likewise, "Float", "Double", "String", "Array<T>", "Optional<T>",
// "Dictionary<K, V>", "Set<T>". Specialise `TypeNameTraits<T>` to give a type
// a name of its own choosing.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

namespace detail {

/// The compiler's spelling of `T` (with namespaces, "long int", ...).
template <class T>
constexpr std::string_view rawTypeName() {
  std::string_view f = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  auto start = f.find(marker) + marker.size();
  auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}

/// Drops every namespace and enclosing-scope qualifier of a compiler spelling
/// and writes closing angle brackets together (">>").
std::string bareNameFromRaw(std::string_view raw);

/// Turns "::" into "." and drops anonymous and implementation namespaces.
std::string qualifiedNameFromRaw(std::string_view raw);

/// A compiler spelling without its own trailing generic argument list.
std::string_view withoutGenericArguments(std::string_view raw);

}  // namespace detail

/// The name policy of one type. The primary template reads the compiler's
/// spelling; the specialisations below name primitives and standard types.
template <class T>
struct TypeNameTraits {
  static std::string name() { return detail::bareNameFromRaw(detail::rawTypeName<T>()); }
  static std::string qualifiedName() { return detail::qualifiedNameFromRaw(detail::rawTypeName<T>()); }
};

template <class T>
const std::string& typeName() {
  static const std::string name = TypeNameTraits<std::remove_cv_t<T>>::name();
  return name;
}

template <class T>
const std::string& qualifiedTypeName() {
  static const std::string name = TypeNameTraits<std::remove_cv_t<T>>::qualifiedName();
  return name;
}

namespace detail {

template <class... A>
std::string genericName(std::string_view head, bool qualified) {
  std::string out(head);
  out += '<';
  bool first = true;
  ((out += first ? "" : ", ", out += qualified ? qualifiedTypeName<A>() : typeName<A>(), first = false), ...);
  out += '>';
  return out;
}


}  // namespace detail

/// A generic type whose arguments are all types: its own bare or qualified
/// name, then each argument printed by its own policy.
template <template <class...> class G, class... A>
struct TypeNameTraits<G<A...>> {
  static std::string name() {
    auto head = detail::bareNameFromRaw(detail::withoutGenericArguments(detail::rawTypeName<G<A...>>()));
    return detail::genericName<A...>(head, false);
  }
  static std::string qualifiedName() {
    auto head = detail::qualifiedNameFromRaw(detail::withoutGenericArguments(detail::rawTypeName<G<A...>>()));
    return detail::genericName<A...>(head, true);
  }
};

/// A type printed under one fixed name, bare and qualified alike.
template <const char* Text>
struct FixedTypeName {
  static std::string name() { return Text; }
  static std::string qualifiedName() { return Text; }
};

namespace detail {
inline constexpr char kBool[] = "Bool";
inline constexpr char kInt8[] = "Int8";
inline constexpr char kInt16[] = "Int16";
inline constexpr char kInt32[] = "Int32";
inline constexpr char kInt[] = "Int";
inline constexpr char kInt64[] = "Int64";
inline constexpr char kUInt8[] = "UInt8";
inline constexpr char kUInt16[] = "UInt16";
inline constexpr char kUInt32[] = "UInt32";
inline constexpr char kUInt[] = "UInt";
inline constexpr char kUInt64[] = "UInt64";
inline constexpr char kFloat[] = "Float";
inline constexpr char kDouble[] = "Double";
inline constexpr char kString[] = "String";
}  // namespace detail

template <> struct TypeNameTraits<bool> : FixedTypeName<detail::kBool> {};
template <> struct TypeNameTraits<signed char> : FixedTypeName<detail::kInt8> {};
template <> struct TypeNameTraits<short> : FixedTypeName<detail::kInt16> {};
template <> struct TypeNameTraits<int> : FixedTypeName<detail::kInt32> {};
template <> struct TypeNameTraits<long> : FixedTypeName<detail::kInt> {};
template <> struct TypeNameTraits<long long> : FixedTypeName<detail::kInt64> {};
template <> struct TypeNameTraits<unsigned char> : FixedTypeName<detail::kUInt8> {};
template <> struct TypeNameTraits<unsigned short> : FixedTypeName<detail::kUInt16> {};
template <> struct TypeNameTraits<unsigned int> : FixedTypeName<detail::kUInt32> {};
template <> struct TypeNameTraits<unsigned long> : FixedTypeName<detail::kUInt> {};
template <> struct TypeNameTraits<unsigned long long> : FixedTypeName<detail::kUInt64> {};
template <> struct TypeNameTraits<float> : FixedTypeName<detail::kFloat> {};
template <> struct TypeNameTraits<double> : FixedTypeName<detail::kDouble> {};
template <> struct TypeNameTraits<std::string> : FixedTypeName<detail::kString> {};
template <> struct TypeNameTraits<std::string_view> : FixedTypeName<detail::kString> {};

template <class T, class Alloc>
struct TypeNameTraits<std::vector<T, Alloc>> {
  static std::string name() { return detail::genericName<T>("Array", false); }
  static std::string qualifiedName() { return detail::genericName<T>("Array", true); }
};

template <class T>
struct TypeNameTraits<std::optional<T>> {
  static std::string name() { return detail::genericName<T>("Optional", false); }
  static std::string qualifiedName() { return detail::genericName<T>("Optional", true); }
};

template <class K, class V, class Less, class Alloc>
struct TypeNameTraits<std::map<K, V, Less, Alloc>> {
  static std::string name() { return detail::genericName<K, V>("Dictionary", false); }
  static std::string qualifiedName() { return detail::genericName<K, V>("Dictionary", true); }
};

template <class K, class V, class Hash, class Eq, class Alloc>
struct TypeNameTraits<std::unordered_map<K, V, Hash, Eq, Alloc>> {
  static std::string name() { return detail::genericName<K, V>("Dictionary", false); }
  static std::string qualifiedName() { return detail::genericName<K, V>("Dictionary", true); }
};

template <class T, class Less, class Alloc>
struct TypeNameTraits<std::set<T, Less, Alloc>> {
  static std::string name() { return detail::genericName<T>("Set", false); }
  static std::string qualifiedName() { return detail::genericName<T>("Set", true); }
};

template <class T, class Hash, class Eq, class Alloc>
struct TypeNameTraits<std::unordered_set<T, Hash, Eq, Alloc>> {
  static std::string name() { return detail::genericName<T>("Set", false); }
  static std::string qualifiedName() { return detail::genericName<T>("Set", true); }
};

}  // namespace platform
