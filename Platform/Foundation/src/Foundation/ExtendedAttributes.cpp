/*
 * Reads and changes extended attributes of files under plain names, which are stored in Linux's
 * "user." namespace. Each call adds the prefix on the way in, and listing strips it on the way
 * out. System failures are thrown as std::system_error with the errno value.
 */
#include "Platform/Foundation/ExtendedAttributes.hpp"

#include <sys/xattr.h>

#include <system_error>

namespace platform::ExtendedAttributes {
namespace {

constexpr std::string_view userPrefix = "user.";

// The message is the system's own text for the number alone, so the error
// reads exactly as `strerror` wherever it is shown.
[[noreturn]] void throwErrno(int error) {
  throw std::system_error(std::error_code(error, std::generic_category()));
}

}  // namespace

std::string linuxName(std::string_view name) {
  std::string result(userPrefix);
  result.append(name);
  return result;
}

// Gives nothing for other namespaces and for a bare prefix: "user.color" becomes "color", while
// "security.selinux" is left out of listings.
std::optional<std::string> nameFromLinux(std::string_view stored) {
  if (!stored.starts_with(userPrefix) || stored.size() == userPrefix.size()) return std::nullopt;
  return std::string(stored.substr(userPrefix.size()));
}

std::vector<std::string> list(const std::filesystem::path& path) {
  std::vector<char> buffer;
  for (;;) {
    const auto size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) throwErrno(errno);
    buffer.assign(static_cast<std::size_t>(size), '\0');
    // Zero must stop here, since a call with a zero-sized buffer only asks for the length again
    // and fills nothing.
    if (size == 0) break;
    const auto filled = ::listxattr(path.c_str(), buffer.data(), buffer.size());
    if (filled >= 0) {
      buffer.resize(static_cast<std::size_t>(filled));
      break;
    }
    if (errno != ERANGE) throwErrno(errno);  // ERANGE: the list grew meanwhile
  }
  std::vector<std::string> names;
  std::string_view rest(buffer.data(), buffer.size());
  while (!rest.empty()) {
    // The kernel returns the names end to end, each closed by a NUL.
    const auto end = rest.find('\0');
    if (auto name = nameFromLinux(rest.substr(0, end))) names.push_back(std::move(*name));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

bool contains(const std::filesystem::path& path, std::string_view name) {
  // Asking for the size alone is enough; an attribute with an empty value gives 0 and still counts
  // as present.
  if (::getxattr(path.c_str(), linuxName(name).c_str(), nullptr, 0) >= 0) return true;
  if (errno == missingAttributeError) return false;
  throwErrno(errno);
}

Data get(const std::filesystem::path& path, std::string_view name) {
  const auto key = linuxName(name);
  std::vector<std::uint8_t> value;
  for (;;) {
    const auto size = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (size < 0) throwErrno(errno);
    value.assign(static_cast<std::size_t>(size), 0);
    if (size == 0) break;
    const auto filled = ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
    if (filled >= 0) {
      value.resize(static_cast<std::size_t>(filled));
      break;
    }
    if (errno != ERANGE) throwErrno(errno);  // ERANGE: the value grew meanwhile
  }
  return Data(std::move(value));
}

void set(const std::filesystem::path& path, std::string_view name, std::span<const std::uint8_t> value) {
  // Flags of 0 create the attribute or replace its value, whichever applies.
  if (::setxattr(path.c_str(), linuxName(name).c_str(), value.data(), value.size(), 0) != 0) {
    throwErrno(errno);
  }
}

void remove(const std::filesystem::path& path, std::string_view name) {
  if (::removexattr(path.c_str(), linuxName(name).c_str()) != 0) throwErrno(errno);
}

}  // namespace platform::ExtendedAttributes
