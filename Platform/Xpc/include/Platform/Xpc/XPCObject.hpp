#pragma once
// The values that travel in XPC messages: null, Booleans, signed and unsigned
// 64-bit integers, doubles, strings, byte data, arrays, dictionaries and
// listener endpoints. A message is always a dictionary (`XPCDictionary`, keys
// in sorted order).
//
//   platform::XPCDictionary message{{"id", "AppMenuBar"}, {"pid", std::int64_t{42}}};
//   if (const std::string* id = message.at("id").string()) ...

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class XPCObject;

struct XPCNull {
  friend bool operator==(XPCNull, XPCNull) noexcept = default;
};
using XPCData = std::vector<std::uint8_t>;
using XPCArray = std::vector<XPCObject>;
using XPCDictionary = std::map<std::string, XPCObject, std::less<>>;

/// Where a listener can be reached: the name of its socket in the private XPC
/// socket folder (an anonymous listener's unguessable name, or a Mach
/// service's name). It carries nothing else: whoever receives one learns only
/// the name, and connects with `XPCSession::forEndpoint`.
struct XPCEndpoint {
  std::string name;
  friend bool operator==(const XPCEndpoint&, const XPCEndpoint&) = default;
};

class XPCObject {
 public:
  enum class Kind : std::uint8_t { null, boolean, int64, uint64, doubleValue, string, data, array, dictionary, endpoint };

  XPCObject() noexcept = default;
  XPCObject(std::nullptr_t) noexcept {}  // NOLINT: implicit, like the other kinds
  XPCObject(bool value) noexcept : storage_(value) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  XPCObject(T value) noexcept : storage_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  XPCObject(T value) noexcept : storage_(static_cast<std::uint64_t>(value)) {}
  XPCObject(double value) noexcept : storage_(value) {}
  XPCObject(std::string value) noexcept : storage_(std::move(value)) {}
  XPCObject(std::string_view value) : storage_(std::string(value)) {}
  XPCObject(const char* value) : storage_(std::string(value)) {}
  XPCObject(XPCData value) noexcept : storage_(std::move(value)) {}
  XPCObject(XPCArray value) noexcept : storage_(std::move(value)) {}
  XPCObject(XPCDictionary value) noexcept : storage_(std::move(value)) {}
  XPCObject(XPCEndpoint value) noexcept : storage_(std::move(value)) {}

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool isNull() const noexcept { return kind() == Kind::null; }

  /// The value when the object is of that kind, else null.
  const bool* boolean() const noexcept { return std::get_if<bool>(&storage_); }
  const std::int64_t* int64() const noexcept { return std::get_if<std::int64_t>(&storage_); }
  const std::uint64_t* uint64() const noexcept { return std::get_if<std::uint64_t>(&storage_); }
  const double* doubleValue() const noexcept { return std::get_if<double>(&storage_); }
  const std::string* string() const noexcept { return std::get_if<std::string>(&storage_); }
  const XPCData* data() const noexcept { return std::get_if<XPCData>(&storage_); }
  const XPCArray* array() const noexcept { return std::get_if<XPCArray>(&storage_); }
  const XPCDictionary* dictionary() const noexcept { return std::get_if<XPCDictionary>(&storage_); }
  const XPCEndpoint* endpoint() const noexcept { return std::get_if<XPCEndpoint>(&storage_); }

  friend bool operator==(const XPCObject& a, const XPCObject& b) = default;

 private:
  // The order of the alternatives is the order of `Kind`.
  std::variant<XPCNull, bool, std::int64_t, std::uint64_t, double, std::string, XPCData, XPCArray, XPCDictionary,
               XPCEndpoint>
      storage_;
};

/// The name of a kind ("dictionary", "int64", "endpoint", ...), for messages.
std::string_view kindName(XPCObject::Kind kind) noexcept;

}  // namespace platform
