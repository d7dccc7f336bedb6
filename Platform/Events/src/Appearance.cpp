#include "Platform/Events/Appearance.hpp"

#include <algorithm>

#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace {

using AppearanceBackend = InstalledBackend<SystemAppearance, HeadlessSystemAppearance>;

}  // namespace

std::shared_ptr<const Appearance> Appearance::named(std::string_view name) {
  // One object per name, alive for the whole process.
  static const auto* aqua = new std::shared_ptr<const Appearance>(new Appearance(std::string(NSAppearanceNameAqua)));
  static const auto* darkAqua =
      new std::shared_ptr<const Appearance>(new Appearance(std::string(NSAppearanceNameDarkAqua)));
  if (name == NSAppearanceNameAqua) return *aqua;
  if (name == NSAppearanceNameDarkAqua) return *darkAqua;
  return nullptr;
}

std::optional<std::string> Appearance::bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const {
  if (std::ranges::find(names, name_) == names.end()) return std::nullopt;
  return name_;
}

std::shared_ptr<SystemAppearance> SystemAppearance::current() { return AppearanceBackend::current(); }

void SystemAppearance::install(std::shared_ptr<SystemAppearance> source) { AppearanceBackend::install(std::move(source)); }

HeadlessSystemAppearance::HeadlessSystemAppearance() : appearance_(Appearance::named(NSAppearanceNameAqua)) {}

std::shared_ptr<const Appearance> HeadlessSystemAppearance::appearance() const {
  std::lock_guard lock(mutex_);
  return appearance_;
}

void HeadlessSystemAppearance::setAppearance(std::string_view name) {
  auto wanted = Appearance::named(name);
  if (!wanted) {
    Exception::raise(std::string(NSInvalidArgumentException),
                     "The system appearance is light or dark, not \"" + std::string(name) + "\"");
  }
  {
    std::lock_guard lock(mutex_);
    if (appearance_ == wanted) return;
    appearance_ = wanted;
  }
  NotificationCenter::defaultCenter()->post(NotificationName(NSSystemColorsDidChangeNotification));
  DistributedNotificationCenter::defaultCenter()->postNotificationName(
      NotificationName(AppleInterfaceThemeChangedNotification), std::nullopt, std::nullopt,
      /*deliverImmediately=*/true);
}

}  // namespace platform
