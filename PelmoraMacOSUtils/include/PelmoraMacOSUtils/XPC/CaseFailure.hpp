#pragma once
// The error a helper service's reply carries when the service could not do
// the work: one of a few cases, travelling as a record with the case's name
// as its one key over the case's values (`CaseRecordCoding`). A failure type
// names its cases and the fixed text of each case without values; a
// `DescriptionCase` is described by the text it carries.
//
//   class Failure : public CaseFailure<Failure, UnitCase<"windowNotFound">, DescriptionCase<"actionFailed">> {
//    public:
//     using WindowNotFound = UnitCase<"windowNotFound">;
//     using ActionFailed = DescriptionCase<"actionFailed">;
//     using CaseFailure::CaseFailure;
//     static constexpr std::string_view text(WindowNotFound) { return "The window was not found."; }
//   };
//
// The case's text is the error's failure reason, and so its description; the
// error's domain is this library's ("macos-utils"). Decoding fails with
// `typeMismatch` of the failure type ("Invalid number of keys found, expected
// one.") unless exactly one key names a case.

#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Codable.hpp"

namespace pelmora::XPC {

namespace detail {

template <class C>
struct IsDescriptionCase : std::false_type {};
template <MessageName Name>
struct IsDescriptionCase<DescriptionCase<Name>> : std::true_type {};

}  // namespace detail

/// The failure `Self` over its `Cases`; `Self` inherits the constructor and
/// gives `static std::string_view text(C)` for each case `C` without a text
/// of its own.
template <class Self, MessageCase... Cases>
class CaseFailure : public pelmora::detail::StoredError {
 public:
  using Case = std::variant<Cases...>;

  explicit CaseFailure(Case value, Log::SourceCodeLocation location = std::source_location::current())
      : StoredError(Log::Message(describe(value)), {}, location), value_(std::move(value)) {}

  const Case& value() const noexcept { return value_; }
  /// The case's fixed text, or the description it carries: the failure
  /// reason made from it.
  std::string errorDescription() const { return failureReason_.unredacted(); }

  Log::AnyDomain domain() const override { return Log::Domains::desktopUtils; }

  void encode(platform::Encoder& encoder) const { CaseRecordCoding<Case, Self>::encode(value_, encoder); }
  static Self decode(platform::Decoder& decoder) { return Self(CaseRecordCoding<Case, Self>::decode(decoder)); }

 private:
  static std::string describe(const Case& value) {
    return std::visit(
        [](const auto& chosen) -> std::string {
          if constexpr (detail::IsDescriptionCase<std::remove_cvref_t<decltype(chosen)>>::value) {
            return chosen.description;
          } else {
            return std::string(Self::text(chosen));
          }
        },
        value);
  }

  Case value_;
};

}  // namespace pelmora::XPC
