#pragma once
// Extended attributes of the file a URL names: test, list, read, write and
// remove them, and lift the quarantine mark of downloaded files.
//
// Every failure is thrown as a `platform::Error` of `NSPOSIXErrorDomain`
// whose code is the failed call's error number and whose localized
// description is the system's text for it. Linux keeps the attributes in its
// "user." namespace (see Platform/Foundation/ExtendedAttributes.hpp); a
// missing attribute is ENODATA there. A URL that is not a file URL names no
// path: it fails with EFAULT before any call is made. Symbolic links are
// followed.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"

namespace pelmora::URL {

/// The name of an extended attribute; never empty.
class ExtendedAttribute {
 public:
  /// Nothing for an empty name.
  static std::optional<ExtendedAttribute> fromRawValue(std::string_view rawValue);

  /// From a literal; an empty one is a programming error.
  template <std::size_t N>
  ExtendedAttribute(const char (&literal)[N], std::source_location where = std::source_location::current())
      : rawValue_(checked(std::string_view(literal, N - 1), where)) {}

  static ExtendedAttribute quarantine() { return "com.apple.quarantine"; }
  static ExtendedAttribute encoding() { return "com.apple.TextEncoding"; }
  static ExtendedAttribute dropboxPlaceholder() { return "com.dropbox.placeholder"; }
  static ExtendedAttribute oneDrivePlaceholder() { return "com.microsoft.OneDrive.RecallOnOpen"; }

  const std::string& rawValue() const { return rawValue_; }

  friend bool operator==(const ExtendedAttribute&, const ExtendedAttribute&) = default;

 private:
  struct Unchecked {};
  ExtendedAttribute(Unchecked, std::string rawValue) : rawValue_(std::move(rawValue)) {}
  static std::string checked(std::string_view rawValue, std::source_location where);

  std::string rawValue_;
};

}  // namespace pelmora::URL

namespace pelmora {

/// Without attributes: whether the file has any. With attributes: whether it
/// has at least one of them (asked in order; the first present one answers).
bool hasExtendedAttributes(const platform::URL& url, std::initializer_list<URL::ExtendedAttribute> attributes = {});
bool hasExtendedAttributes(const platform::URL& url, const std::vector<URL::ExtendedAttribute>& attributes);

/// The file's attributes in the order the system lists them; names that are
/// not UTF-8 are left out.
std::vector<URL::ExtendedAttribute> extendedAttributes(const platform::URL& url);

/// The attribute's value; a missing attribute fails.
platform::Data extendedAttribute(const platform::URL& url, const URL::ExtendedAttribute& attribute);

/// Sets the attribute to exactly `data`, or removes it when `data` is absent
/// (removing a missing attribute fails).
void extendedAttribute(const platform::URL& url, const URL::ExtendedAttribute& attribute,
                       const std::optional<platform::Data>& data);

/// Removes "com.apple.quarantine" when the file has it. A file on a file
/// system without user attributes (ENOTSUP) has no mark to remove.
void removeQuarantine(const platform::URL& url);

}  // namespace pelmora

template <>
struct std::hash<pelmora::URL::ExtendedAttribute> {
  std::size_t operator()(const pelmora::URL::ExtendedAttribute& attribute) const noexcept {
    return std::hash<std::string>{}(attribute.rawValue());
  }
};
