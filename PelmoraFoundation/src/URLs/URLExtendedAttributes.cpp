/*
 * Reads, writes and removes extended attributes of a file named by a URL. The functions that take
 * a URL first turn it into a path, which fails with EFAULT unless it is a file URL. They then work
 * inside posixErrors, so a std::system_error from the attribute calls reaches the caller as a
 * platform error with the same code. Both fromRawValue and checked turn away an empty name, the
 * first with nullopt, the second with a failed precondition.
 */
#include "PelmoraFoundation/URLs/URLExtendedAttributes.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Platform/Fatal.hpp"
#include "Platform/Values/Error.hpp"
#include "Platform/Foundation/ExtendedAttributes.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace pelmora {
namespace URL {

std::optional<ExtendedAttribute> ExtendedAttribute::fromRawValue(std::string_view rawValue) {
  if (rawValue.empty()) return std::nullopt;
  return ExtendedAttribute(Unchecked{}, std::string(rawValue));
}

std::string ExtendedAttribute::checked(std::string_view rawValue, std::source_location where) {
  platform::precondition(!rawValue.empty(), "An extended attribute name cannot be empty", where);
  return std::string(rawValue);
}

}  // namespace URL

namespace {

namespace xattr = platform::ExtendedAttributes;

/// The URL's file-system path; a URL without one fails as a bad address.
std::filesystem::path filePath(const platform::URL& url) {
  if (!url.isFileURL()) throw platform::Error::posix(EFAULT);
  return url.decodedPath();
}

/// Runs `body`, turning the system's failures into the POSIX error record.
template <class Body>
auto posixErrors(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::system_error& error) {
    throw platform::Error::posix(error.code().value());
  }
}

}  // namespace

bool hasExtendedAttributes(const platform::URL& url, std::initializer_list<URL::ExtendedAttribute> attributes) {
  // The vector has to be built explicitly: passing the list on as it is would pick this same
  // overload and recurse without end.
  return hasExtendedAttributes(url, std::vector<URL::ExtendedAttribute>(attributes));
}

bool hasExtendedAttributes(const platform::URL& url, const std::vector<URL::ExtendedAttribute>& attributes) {
  const auto path = filePath(url);
  return posixErrors([&] {
    // An empty list asks whether the file has any attribute at all; otherwise one match is enough.
    if (attributes.empty()) return !xattr::list(path).empty();
    for (const auto& attribute : attributes) {
      if (xattr::contains(path, attribute.rawValue())) return true;
    }
    return false;
  });
}

std::vector<URL::ExtendedAttribute> extendedAttributes(const platform::URL& url) {
  const auto path = filePath(url);
  std::vector<URL::ExtendedAttribute> attributes;
  for (const auto& name : posixErrors([&] { return xattr::list(path); })) {
    // Names that aren't UTF-8 are left out, so the result can be empty although the file has
    // attributes.
    if (!platform::utf8::isValid(name)) continue;
    if (auto attribute = URL::ExtendedAttribute::fromRawValue(name)) attributes.push_back(std::move(*attribute));
  }
  return attributes;
}

platform::Data extendedAttribute(const platform::URL& url, const URL::ExtendedAttribute& attribute) {
  const auto path = filePath(url);
  return posixErrors([&] { return xattr::get(path, attribute.rawValue()); });
}

void extendedAttribute(const platform::URL& url, const URL::ExtendedAttribute& attribute,
                       const std::optional<platform::Data>& data) {
  const auto path = filePath(url);
  posixErrors([&] {
    // No data removes the attribute, whereas empty data still sets it, with a value of no bytes.
    if (data) {
      xattr::set(path, attribute.rawValue(), data->bytes());
    } else {
      xattr::remove(path, attribute.rawValue());
    }
  });
}

void removeQuarantine(const platform::URL& url) {
  const auto path = filePath(url);
  const auto name = URL::ExtendedAttribute::quarantine().rawValue();
  posixErrors([&] {
    bool marked = false;
    // This handler sits inside posixErrors, so an error other than ENOTSUP is thrown on and still
    // becomes a platform error. After ENOTSUP `marked` stays false and nothing is removed.
    try {
      marked = xattr::contains(path, name);
    } catch (const std::system_error& error) {
      // A file system without user attributes cannot hold the mark.
      if (error.code().value() != ENOTSUP) throw;
    }
    if (marked) xattr::remove(path, name);
  });
}

}  // namespace pelmora
