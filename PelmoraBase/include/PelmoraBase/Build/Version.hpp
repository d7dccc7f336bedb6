#pragma once
// A version major.minor.hotfix with an optional fourth, internal number.
// Ordered (an absent internal number sorts before any present one), not hashed.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace platform {
class Encoder;
class Decoder;
}  // namespace platform

namespace pelmora {

class Version {
 public:
  /// All four numbers must be 0 or more; a negative one stops the process.
  Version(std::int64_t major, std::int64_t minor, std::int64_t hotfix,
          std::optional<std::int64_t> internal,
          std::source_location where = std::source_location::current());

  /// From a literal text; a text that does not parse stops the process.
  template <std::size_t N>
  explicit Version(const char (&literal)[N],
                   std::source_location where = std::source_location::current())
      : Version(fromLiteral(std::string_view(literal, N - 1), where)) {}

  /// Splits at the first three dots, keeps the pieces that read as
  /// non-negative decimal integers and needs exactly three or four of them:
  /// '1.2.3.4.5' is 1.2.3, '1.x.2.3' is 1.2.3, '1.2' fails.
  static std::optional<Version> parse(std::string_view text) noexcept;

  std::int64_t major() const noexcept { return major_; }
  std::int64_t minor() const noexcept { return minor_; }
  std::int64_t hotfix() const noexcept { return hotfix_; }
  std::optional<std::int64_t> internal() const noexcept { return internal_; }

  /// "major.minor.hotfix", then ".internal" when present.
  std::string description() const;

  /// Coded as a single text holding `description()`; decoding a text that
  /// does not parse fails with data corrupted, "Invalid semantic version".
  void encode(platform::Encoder& encoder) const;
  static Version decode(platform::Decoder& decoder);

  bool isHotFix() const noexcept { return hotfix_ > 0; }
  bool isInternal() const noexcept { return internal_.has_value() && *internal_ > 0; }
  bool isOutdated(const Version& other) const noexcept { return *this < other; }

  friend bool operator==(const Version&, const Version&) = default;
  friend bool operator<(const Version& a, const Version& b) noexcept;
  friend bool operator>(const Version& a, const Version& b) noexcept { return b < a; }
  friend bool operator<=(const Version& a, const Version& b) noexcept { return !(b < a); }
  friend bool operator>=(const Version& a, const Version& b) noexcept { return !(a < b); }

  /// The process-wide version, written once during start-up.
  static std::optional<Version> unsafeCurrent;
  /// Stops the process when unset.
  static Version current(std::source_location where = std::source_location::current());

 private:
  struct Unchecked {};
  Version(Unchecked, std::int64_t major, std::int64_t minor, std::int64_t hotfix,
          std::optional<std::int64_t> internal) noexcept
      : major_(major), minor_(minor), hotfix_(hotfix), internal_(internal) {}
  static Version fromLiteral(std::string_view text, std::source_location where);

  std::int64_t major_;
  std::int64_t minor_;
  std::int64_t hotfix_;
  std::optional<std::int64_t> internal_;
};

inline std::optional<Version> Version::unsafeCurrent{};

}  // namespace pelmora
