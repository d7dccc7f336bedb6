/*
 * Turns each navigation failure case into one fixed or carried text, which serves both as the
 * stored error's message and as its description. Only the case is encoded; decoding rebuilds the
 * failure through the same constructor, so the text is derived afresh.
 */
#include "PelmoraMacOSUtils/XPC/AccessibilityNavigation.hpp"

#include <type_traits>
#include <utility>

#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"

namespace pelmora::XPC::Accessibility::Response::Navigation {
namespace {
namespace accessibility_navigation {

using Failure = ActionResult::Failure;

std::string describe(const Failure::Case& value) {
  return std::visit(
      [](const auto& chosen) -> std::string {
        using C = std::remove_cvref_t<decltype(chosen)>;
        if constexpr (std::is_same_v<C, Failure::AccessibilityPermissionMissing>) {
          return "The application does not have accessibility permissions granted.";
        } else if constexpr (std::is_same_v<C, Failure::WindowNotFound>) {
          return "The window was not found.";
        } else if constexpr (std::is_same_v<C, Failure::CloseButtonNotFound>) {
          return "The window has no close button.";
        } else {
          // The remaining cases must carry a `description` member; a new case without one fails to
          // compile until it gets its own branch above.
          return chosen.description;
        }
      },
      value);
}

}  // namespace accessibility_navigation
}  // namespace

// `value` can be read for the message and then moved, because the base class is initialised before
// `value_`.
ActionResult::Failure::Failure(Case value, Log::SourceCodeLocation location)
    : StoredError(Log::Message(accessibility_navigation::describe(value)), {}, location), value_(std::move(value)) {}

std::string ActionResult::Failure::errorDescription() const { return accessibility_navigation::describe(value_); }

Log::AnyDomain ActionResult::Failure::domain() const { return Log::Domains::desktopUtils; }

void ActionResult::Failure::encode(platform::Encoder& encoder) const {
  CaseRecordCoding<Case, Failure>::encode(value_, encoder);
}

ActionResult::Failure ActionResult::Failure::decode(platform::Decoder& decoder) {
  // No location was encoded, so the constructor's default applies.
  return Failure(CaseRecordCoding<Case, Failure>::decode(decoder));
}

}  // namespace pelmora::XPC::Accessibility::Response::Navigation
