#pragma once
// Which kind of build the process is: development, internal, staging or
// production. The entry point sets `BuildFlavor::unsafeCurrent` once at
// start-up; everything else reads it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

namespace pelmora {

class BuildFlavor {
 public:
  enum class Case : std::uint8_t { development, internal, staging, production };

  static const BuildFlavor development;
  static const BuildFlavor internal;
  static const BuildFlavor staging;
  static const BuildFlavor production;

  constexpr explicit BuildFlavor(Case value) : case_(value) {}

  /// The case whose raw text is exactly `raw` (case-sensitive), else absent.
  static std::optional<BuildFlavor> fromRaw(std::string_view raw) noexcept;

  /// "Development", "Internal", "Staging" or "Production".
  std::string_view rawValue() const noexcept;

  /// development, internal, staging, production: in this order.
  static const std::array<BuildFlavor, 4>& allCases() noexcept;

  constexpr Case caseValue() const noexcept { return case_; }
  constexpr bool isDevelopment() const noexcept { return case_ == Case::development; }
  constexpr bool isInternal() const noexcept { return case_ == Case::internal; }
  constexpr bool isProduction() const noexcept { return case_ == Case::production; }
  constexpr bool isPrivate() const noexcept {
    return case_ == Case::development || case_ == Case::internal;
  }
  constexpr bool isPublic() const noexcept { return !isPrivate(); }

  friend constexpr bool operator==(BuildFlavor, BuildFlavor) = default;

  /// The process-wide flavor: a plain variable, written once during start-up
  /// on the main thread before any other code runs, only read afterwards.
  static std::optional<BuildFlavor> unsafeCurrent;

  static std::optional<BuildFlavor> currentOptional() noexcept { return unsafeCurrent; }

  /// The current flavor; reading it while unset stops the process.
  static BuildFlavor current(std::source_location where = std::source_location::current());

  /// Whether `current()` is production (the type-level `isProduction`; C++
  /// cannot overload it with the instance predicate). Stops the process when
  /// unset.
  static bool currentIsProduction(std::source_location where = std::source_location::current()) {
    return current(where).isProduction();
  }

 private:
  Case case_;
};

inline constexpr BuildFlavor BuildFlavor::development{BuildFlavor::Case::development};
inline constexpr BuildFlavor BuildFlavor::internal{BuildFlavor::Case::internal};
inline constexpr BuildFlavor BuildFlavor::staging{BuildFlavor::Case::staging};
inline constexpr BuildFlavor BuildFlavor::production{BuildFlavor::Case::production};
inline std::optional<BuildFlavor> BuildFlavor::unsafeCurrent{};

}  // namespace pelmora

template <>
struct std::hash<pelmora::BuildFlavor> {
  std::size_t operator()(pelmora::BuildFlavor flavor) const noexcept {
    return std::hash<int>{}(static_cast<int>(flavor.caseValue()));
  }
};
