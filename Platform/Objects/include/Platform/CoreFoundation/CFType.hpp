#pragma once
// The property-list object model: reference-counted objects of a few kinds
// (null, boolean, number, string, date, data, array, dictionary, set and the
// extended kinds), each with a stable type identifier.
//
// Objects are held through `std::shared_ptr`. Scalars never change after they
// are made; arrays, dictionaries and sets are mutable and shared by reference,
// so whoever holds one sees every later write (coders fill them in place).
// A mutable object belongs to one thread at a time: share it between threads
// only once nobody writes to it any more.
//
// Kinds are told apart by type identifier, never by C++ class: test
// `CFGetTypeID(object) == CFStringGetTypeID()` or use `cfCast<CFString>`.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

/// Identifies the kind of an object. Stable for the built-in kinds below;
/// printable as an unsigned decimal number.
using CFTypeID = std::uint64_t;

/// Identifiers of the built-in kinds. Kinds registered at run time
/// (`CFRegisterType`) get identifiers from `kCFFirstRegisteredTypeID` on.
namespace cf_type_id {
inline constexpr CFTypeID null = 1;
inline constexpr CFTypeID boolean = 2;
inline constexpr CFTypeID number = 3;
inline constexpr CFTypeID string = 4;
inline constexpr CFTypeID date = 5;
inline constexpr CFTypeID data = 6;
inline constexpr CFTypeID array = 7;
inline constexpr CFTypeID dictionary = 8;
inline constexpr CFTypeID set = 9;
inline constexpr CFTypeID url = 10;
inline constexpr CFTypeID locale = 11;
inline constexpr CFTypeID timeZone = 12;
inline constexpr CFTypeID calendar = 13;
inline constexpr CFTypeID characterSet = 14;
inline constexpr CFTypeID runLoopTimer = 15;
inline constexpr CFTypeID attributedString = 16;
}  // namespace cf_type_id

inline constexpr CFTypeID kCFFirstRegisteredTypeID = 64;

/// The base of every object.
class CFType {
 public:
  virtual ~CFType() = default;
  CFType(const CFType&) = delete;
  CFType& operator=(const CFType&) = delete;

  virtual CFTypeID typeID() const = 0;

  /// Value equality with another object of the same type identifier (the
  /// caller has checked the identifier). The default is identity.
  virtual bool isEqual(const CFType& other) const { return this == &other; }
  /// Consistent with `isEqual`. The default hashes the address.
  virtual std::size_t hash() const;
  /// A human-readable text of the value (used in messages, never parsed).
  virtual std::string description() const;

 protected:
  CFType() = default;
};

using CFTypeRef = std::shared_ptr<CFType>;

/// The type identifier of `object`; 0 for an empty reference.
inline CFTypeID CFGetTypeID(const CFTypeRef& object) { return object ? object->typeID() : 0; }
inline CFTypeID CFGetTypeID(const CFType& object) { return object.typeID(); }

/// The name of a kind ("CFString", "CFNumber", ...) or of a registered kind;
/// "CFType" for an unknown identifier.
std::string CFCopyTypeIDDescription(CFTypeID typeID);

/// Registers a kind defined elsewhere (an accessibility value, ...) under
/// `name` and returns its new identifier. Registering a name again returns
/// the identifier it already has. Thread-safe.
CFTypeID CFRegisterType(std::string_view name);

/// Value equality: the same identifier and equal values (deep for
/// collections). Two empty references are equal; an empty and a non-empty
/// one are not.
bool CFEqual(const CFType& a, const CFType& b);
bool CFEqual(const CFTypeRef& a, const CFTypeRef& b);
/// A hash consistent with `CFEqual`; 0 for an empty reference.
std::size_t CFHash(const CFTypeRef& object);

/// The description of an object; "(null)" for an empty reference.
std::string CFCopyDescription(const CFTypeRef& object);

/// `object` as the kind `T` (which names its identifier as `T::kTypeID`), or
/// empty when it is empty or of another kind. Tests the identifier only.
template <class T>
std::shared_ptr<T> cfCast(const CFTypeRef& object) {
  if (!object || object->typeID() != T::kTypeID) return nullptr;
  return std::static_pointer_cast<T>(object);
}
template <class T>
const T* cfCast(const CFType* object) {
  if (!object || object->typeID() != T::kTypeID) return nullptr;
  return static_cast<const T*>(object);
}

/// Hash and equality functors for unordered containers keyed by objects.
struct CFHasher {
  std::size_t operator()(const CFTypeRef& object) const { return CFHash(object); }
};
struct CFEqualTo {
  bool operator()(const CFTypeRef& a, const CFTypeRef& b) const { return CFEqual(a, b); }
};

}  // namespace platform
