#pragma once
// Appearances: the light ("NSAppearanceNameAqua") and dark
// ("NSAppearanceNameDarkAqua") look of the interface, and the system's
// choice between them.
//
// `SystemAppearance::current()` is the installed source of the user's choice
// (headless until a desktop backend installs its own; HeadlessAppearance.hpp).
// When the choice changes, the source posts, in this order,
// "NSSystemColorsDidChangeNotification" on the default notification centre
// (no object, on the thread that made the change) and
// "AppleInterfaceThemeChangedNotification" on the default distributed
// notification centre (no object, immediate delivery).
//
// Safe to use from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline constexpr std::string_view NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";
inline constexpr std::string_view NSSystemColorsDidChangeNotification = "NSSystemColorsDidChangeNotification";
inline constexpr std::string_view AppleInterfaceThemeChangedNotification = "AppleInterfaceThemeChangedNotification";

/// One appearance; there is one object per name, so appearances compare by
/// identity.
class Appearance {
 public:
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

  /// The appearance of `name`; null for a name that names none.
  static std::shared_ptr<const Appearance> named(std::string_view name);

  const std::string& name() const { return name_; }
  /// Of `names`, the one that best matches this appearance (its own name);
  /// nothing when none does.
  std::optional<std::string> bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const;

 private:
  explicit Appearance(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

/// The source of the system's appearance: one per process.
class SystemAppearance {
 public:
  virtual ~SystemAppearance() = default;

  /// The installed source (a new headless one until another is installed).
  static std::shared_ptr<SystemAppearance> current();
  /// Installs `source`; null brings a new headless one back. Posts nothing.
  static void install(std::shared_ptr<SystemAppearance> source);

  /// The appearance the user chose for the system (never null).
  virtual std::shared_ptr<const Appearance> appearance() const = 0;
};

}  // namespace platform
