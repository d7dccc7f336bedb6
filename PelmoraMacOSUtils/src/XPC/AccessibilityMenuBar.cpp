#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"

#include <utility>

#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Coding/Codable.hpp"

namespace pelmora::XPC::Accessibility::Response {

namespace AccessibilityMenuBarFailure {

std::string describe(const Failure::Case& value) {
  return std::visit(
      [](const auto& chosen) -> std::string {
        using C = std::remove_cvref_t<decltype(chosen)>;
        if constexpr (std::is_same_v<C, Failure::AccessibilityPermissionMissing>) {
          return std::string(Failure::accessibilityPermissionMissingDescription);
        } else {
          return chosen.description;
        }
      },
      value);
}

using Coding = CaseRecordCoding<Failure::Case, Failure>;

}  // namespace AccessibilityMenuBarFailure

Failure::Failure(Case value, Log::SourceCodeLocation location)
    : StoredError(Log::Message(AccessibilityMenuBarFailure::describe(value)), {}, location), value_(std::move(value)) {}

Failure Failure::accessibilityPermissionMissing(Log::SourceCodeLocation location) {
  return Failure(AccessibilityPermissionMissing{}, location);
}

Failure Failure::elementNotFound(std::string description, Log::SourceCodeLocation location) {
  return Failure(ElementNotFound{std::move(description)}, location);
}

Failure Failure::operationFailed(std::string description, Log::SourceCodeLocation location) {
  return Failure(OperationFailed{std::move(description)}, location);
}

std::string Failure::errorDescription() const { return AccessibilityMenuBarFailure::describe(value_); }

Log::AnyDomain Failure::domain() const { return Log::Domains::desktopUtils; }

void Failure::encode(platform::Encoder& encoder) const { AccessibilityMenuBarFailure::Coding::encode(value_, encoder); }

Failure Failure::decode(platform::Decoder& decoder) {
  return Failure(AccessibilityMenuBarFailure::Coding::decode(decoder));
}

}  // namespace pelmora::XPC::Accessibility::Response
