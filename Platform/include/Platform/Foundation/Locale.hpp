#pragma once
// A locale value, named by its identifier ("en_US", "de-CH", "en_US_POSIX").
// Locale data (language and region codes, formats) comes from ICU.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Locale {
 public:
  /// The locale with `identifier`, kept as given.
  explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

  /// The user's locale, read afresh from the environment on every call: the
  /// first non-empty of LC_ALL, LC_MESSAGES and LANG, without its codeset
  /// and modifier ("de_DE.UTF-8@euro" gives "de_DE"); "C", "POSIX" or
  /// nothing give "en_US_POSIX".
  static Locale current();

  const std::string& identifier() const { return identifier_; }
  /// The language code ("en"), nullopt when the identifier names none.
  std::optional<std::string> languageCode() const;
  /// The script code ("Hant"), nullopt when the identifier names none.
  std::optional<std::string> scriptCode() const;
  /// The region code ("US"), nullopt when the identifier names none.
  std::optional<std::string> regionCode() const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  std::string identifier_;
};

}  // namespace platform

template <>
struct std::hash<platform::Locale> {
  std::size_t operator()(const platform::Locale& locale) const noexcept {
    return std::hash<std::string>{}(locale.identifier());
  }
};
