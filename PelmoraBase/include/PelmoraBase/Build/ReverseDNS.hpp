#pragma once
// A reverse-DNS identifier ("com.example.app"). Every way of making one checks
// the identifier rule: not empty; only ASCII letters, digits, "-" and "."; no
// "-" or "." first; no "-" or "." right after a ".".

#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelmora {

class ReverseDNS {
 public:
  /// Thrown by `appending` for a component that breaks the rule. It has no
  /// message of its own: callers use the case and the component.
  class Error : public std::exception {
   public:
    enum class Case { invalidComponent };

    static Error invalidComponent(std::string component) {
      return Error(Case::invalidComponent, std::move(component));
    }
    Case caseValue() const noexcept { return case_; }
    const std::string& component() const noexcept { return component_; }
    const char* what() const noexcept override { return "invalidComponent"; }

   private:
    Error(Case value, std::string component) : case_(value), component_(std::move(component)) {}
    Case case_;
    std::string component_;
  };

  /// From a literal text; a text that breaks the rule stops the process.
  template <std::size_t N>
  explicit ReverseDNS(const char (&literal)[N],
                      std::source_location where = std::source_location::current())
      : ReverseDNS(fromLiteral(std::string_view(literal, N - 1), where)) {}

  /// Whether `text` satisfies the identifier rule (as a whole or as one component).
  static bool isValid(std::string_view text) noexcept;

  /// `text` when it satisfies the rule, else absent. Also restores a value from
  /// its `description`.
  static std::optional<ReverseDNS> parse(std::string_view text);

  /// The components joined with "."; absent when any component (an empty one
  /// included) breaks the rule.
  template <class... More>
  static std::optional<ReverseDNS> fromComponents(std::string_view first, std::string_view second,
                                                  const More&... more) {
    return joinComponents({first, second, std::string_view(more)...});
  }

  /// A copy with the components appended, each after a "."; empty components
  /// are skipped. Throws `Error::invalidComponent` for the first bad one.
  template <class... More>
  ReverseDNS appending(std::string_view component, const More&... more) const {
    return appendComponents({component, std::string_view(more)...});
  }

  const std::string& rawValue() const noexcept { return rawValue_; }
  const std::string& description() const noexcept { return rawValue_; }

  /// Joins two identifiers with "." (both already satisfy the rule).
  friend ReverseDNS operator+(const ReverseDNS& left, const ReverseDNS& right) {
    return ReverseDNS(left.rawValue_ + "." + right.rawValue_);
  }
  ReverseDNS& operator+=(const ReverseDNS& right) {
    rawValue_ += '.';
    rawValue_ += right.rawValue_;
    return *this;
  }

  friend bool operator==(const ReverseDNS&, const ReverseDNS&) = default;
  friend bool operator==(const ReverseDNS& identifier, std::string_view text) noexcept {
    return identifier.rawValue_ == text;
  }

  /// The app's identity, written once during start-up.
  static std::optional<ReverseDNS> unsafeCurrent;
  /// Stops the process when unset.
  static ReverseDNS current(std::source_location where = std::source_location::current());
  /// The main application's identity ("app.tovel.macos.main" in a shipped
  /// runtime), written once during start-up. Every app of the user shares the
  /// support folder named after it.
  static std::optional<ReverseDNS> unsafeMainApp;
  /// Stops the process when unset.
  static ReverseDNS mainApp(std::source_location where = std::source_location::current());

 private:
  explicit ReverseDNS(std::string checked) : rawValue_(std::move(checked)) {}
  static ReverseDNS fromLiteral(std::string_view text, std::source_location where);
  static std::optional<ReverseDNS> joinComponents(std::initializer_list<std::string_view> parts);
  ReverseDNS appendComponents(std::initializer_list<std::string_view> parts) const;

  std::string rawValue_;
};

inline std::optional<ReverseDNS> ReverseDNS::unsafeCurrent{};
inline std::optional<ReverseDNS> ReverseDNS::unsafeMainApp{};

}  // namespace pelmora

template <>
struct std::hash<pelmora::ReverseDNS> {
  std::size_t operator()(const pelmora::ReverseDNS& identifier) const noexcept {
    return std::hash<std::string>{}(identifier.rawValue());
  }
};
