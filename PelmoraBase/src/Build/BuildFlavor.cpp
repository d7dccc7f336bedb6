/*
 * Maps build flavors and build configurations to and from their fixed strings, and hands out the
 * current flavor. Flavor lookup runs each entry of allCases() through rawValue(), so a new flavor
 * needs both a switch case and an array entry to be found. current() stops the process unless
 * unsafeCurrent was set beforehand.
 */
#include "PelmoraBase/Build/BuildConfiguration.hpp"
#include "PelmoraBase/Build/BuildFlavor.hpp"

#include "Platform/Fatal.hpp"

namespace pelmora {

std::optional<BuildFlavor> BuildFlavor::fromRaw(std::string_view raw) noexcept {
  for (BuildFlavor flavor : allCases()) {
    // The comparison is case-sensitive: "Staging" is found, "staging" gives absent.
    if (flavor.rawValue() == raw) return flavor;
  }
  return std::nullopt;
}

std::string_view BuildFlavor::rawValue() const noexcept {
  switch (case_) {
    case Case::development: return "Development";
    case Case::internal: return "Internal";
    case Case::staging: return "Staging";
    case Case::production: return "Production";
  }
  return {};
}

const std::array<BuildFlavor, 4>& BuildFlavor::allCases() noexcept {
  // Static storage keeps the returned reference valid after the call.
  static constexpr std::array<BuildFlavor, 4> cases{development, internal, staging, production};
  return cases;
}

BuildFlavor BuildFlavor::current(std::source_location where) {
  if (!unsafeCurrent) platform::fatalError("BuildFlavor.current was read before it was set", where);
  return *unsafeCurrent;
}

std::optional<BuildConfiguration> BuildConfiguration::fromRaw(std::string_view raw) noexcept {
  if (raw == "debug") return debug;
  if (raw == "release") return release;
  return std::nullopt;
}

std::string_view BuildConfiguration::rawValue() const noexcept {
  return case_ == Case::debug ? "debug" : "release";
}

}  // namespace pelmora
