#pragma once
// Debug or release. Coded as a single text holding the raw text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {
class Encoder;
class Decoder;
}  // namespace platform

namespace pelmora {

class BuildConfiguration {
 public:
  enum class Case : std::uint8_t { debug, release };

  static const BuildConfiguration debug;
  static const BuildConfiguration release;

  constexpr explicit BuildConfiguration(Case value) : case_(value) {}

  /// "debug" or "release", exactly; any other text gives absent.
  static std::optional<BuildConfiguration> fromRaw(std::string_view raw) noexcept;
  std::string_view rawValue() const noexcept;

  /// Coded as a single text holding the raw text.
  void encode(platform::Encoder& encoder) const;
  static BuildConfiguration decode(platform::Decoder& decoder);

  constexpr Case caseValue() const noexcept { return case_; }
  friend constexpr bool operator==(BuildConfiguration, BuildConfiguration) = default;

 private:
  Case case_;
};

inline constexpr BuildConfiguration BuildConfiguration::debug{BuildConfiguration::Case::debug};
inline constexpr BuildConfiguration BuildConfiguration::release{BuildConfiguration::Case::release};

}  // namespace pelmora

template <>
struct std::hash<pelmora::BuildConfiguration> {
  std::size_t operator()(pelmora::BuildConfiguration value) const noexcept {
    return std::hash<int>{}(static_cast<int>(value.caseValue()));
  }
};
