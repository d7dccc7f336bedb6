/*
 * Gathers facts about the machine and its user from the C library, the environment and small
 * system files. The `detail` helpers read and parse the files, and `nonEmpty` makes a blank text
 * count as absent. A fact that cannot be found comes back as nullopt or an empty string, depending
 * on the method's return type.
 */
#include "Platform/Foundation/Host.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Foundation/SystemFactsParsing.hpp"

namespace platform {
namespace {

std::optional<std::string> nonEmpty(std::string_view text) {
  text = detail::trimmed(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> firstLineOf(const char* path) {
  const auto text = detail::readSmallFile(path);
  if (!text) return std::nullopt;
  // Device-tree strings end in a zero byte.
  std::string_view view(*text);
  view = view.substr(0, view.find('\0'));
  return nonEmpty(view.substr(0, view.find('\n')));
}

}  // namespace

std::string Host::accountName() {
  // `sysconf` may answer -1 for no fixed limit; 16384 bytes then serve. The strings `found` points
  // to lie in `buffer`, so the name is copied out before the buffer goes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives success with `found` null, which leads to the environment
  // variables.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  for (const char* variable : {"USER", "LOGNAME"}) {
    if (const char* value = std::getenv(variable); value && *value) return value;
  }
  return {};
}

std::string Host::hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string Host::localHostName() {
  const auto name = hostName();
  // "box.example.org" gives "box"; without a dot `find` answers npos and the whole name stays.
  return name.substr(0, name.find('.'));
}

std::optional<std::string> Host::computerName() {
  const auto text = detail::readSmallFile("/etc/machine-info");
  if (!text) return std::nullopt;
  const auto values = detail::parseAssignmentFile(*text);
  const auto pretty = values.find("PRETTY_HOSTNAME");
  if (pretty == values.end()) return std::nullopt;
  return nonEmpty(pretty->second);
}

std::optional<std::string> Host::hardwareModel() {
  if (auto model = firstLineOf("/sys/class/dmi/id/product_name")) return model;
  return firstLineOf("/proc/device-tree/model");
}

std::optional<std::string> Host::cpuBrand() {
  const auto text = detail::readSmallFile("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return detail::cpuBrandFromCpuinfo(*text);
}

std::optional<std::string> Host::machine() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return nonEmpty(names.machine);
}

}  // namespace platform
