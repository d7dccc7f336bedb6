#pragma once
// The system appearance of a session without a desktop: light at first;
// tests switch it as the user would in the system settings.

#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Events/Appearance.hpp"

namespace platform {

class HeadlessSystemAppearance final : public SystemAppearance {
 public:
  HeadlessSystemAppearance();

  std::shared_ptr<const Appearance> appearance() const override;

  /// Switches the system to the appearance named `name` and, when that
  /// changes it, posts the two notifications (Appearance.hpp). Throws
  /// `platform::Exception` named `NSInvalidArgumentException`, changing
  /// nothing, unless `name` is `NSAppearanceNameAqua` or
  /// `NSAppearanceNameDarkAqua`.
  void setAppearance(std::string_view name);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Appearance> appearance_;
};

}  // namespace platform
