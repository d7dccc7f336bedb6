#pragma once
// Appearances: the light ("NSAppearanceNameAqua") and dark
// ("NSAppearanceNameDarkAqua") look of the interface, and the system's
// choice between them.
//
// `SystemAppearance::current()` is the installed source of the user's choice
// (headless until a desktop backend or the settings portal's reader installs
// its own; HeadlessAppearance.hpp, PortalAppearance.hpp). When the choice
// changes, the source posts "NSSystemColorsDidChangeNotification" on the
// default notification centre (no object). The headless source, which tests
// switch as the user would, then also posts
// "AppleInterfaceThemeChangedNotification" on the default distributed
// notification centre (no object, immediate delivery). The sources that read
// the desktop (the settings portal, GTK's settings) do not post that
// distributed name: every program of the session hears the desktop's change
// itself, and a post on the session bus from each of them would reach every
// program once per running program.
//
// While `performAsCurrentDrawingAppearance` runs its block, that appearance
// is the thread's current drawing appearance, under which dynamic colours
// resolve (Platform/Color); otherwise it is the system's.
//
// Safe to use from any thread.

#include <array>
#include <functional>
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
class Appearance : public std::enable_shared_from_this<Appearance> {
 public:
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

  /// The appearance of `name`; null for a name that names none.
  static std::shared_ptr<const Appearance> named(std::string_view name);

  const std::string& name() const { return name_; }
  /// Of `names`, the one that best matches this appearance (its own name);
  /// nothing when none does.
  std::optional<std::string> bestMatchFromAppearancesWithNames(const std::vector<std::string>& names) const;

  /// Runs `block` with this appearance as the calling thread's current
  /// drawing appearance; the one before comes back when it returns or throws.
  void performAsCurrentDrawingAppearance(const std::function<void()>& block) const;
  /// The calling thread's current drawing appearance: the one a
  /// `performAsCurrentDrawingAppearance` block set, else the system's.
  static std::shared_ptr<const Appearance> currentDrawingAppearance();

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
  /// Installs what `make` makes unless a source was installed (and not
  /// taken back with `install(nullptr)`) before; true when it installed.
  static bool installUnlessInstalled(const std::function<std::shared_ptr<SystemAppearance>()>& make);

  /// The appearance the user chose for the system (never null).
  virtual std::shared_ptr<const Appearance> appearance() const = 0;
  /// The accent colour the desktop's settings hold, as sRGB red, green and
  /// blue in 0...1; none where they hold none (the headless source's case).
  /// A change posts as a change of the appearance does.
  virtual std::optional<std::array<double, 3>> accentColor() const { return std::nullopt; }
};

}  // namespace platform
