/*
 * Provides the light and dark appearances, the appearance a thread draws with and the source of
 * the system appearance. `named` hands out one shared object per name, so appearances can be
 * compared by pointer. A drawing block sees the appearance set by the innermost
 * `performAsCurrentDrawingAppearance` on its thread; outside such a block the system source is
 * asked. The headless source keeps its appearance under its own mutex and announces a change first
 * in this process, then through the distributed centre.
 */
#include "Platform/Events/Appearance.hpp"

#include <algorithm>
#include <mutex>

#include "Platform/Events/DistributedNotificationCenter.hpp"
#include "Platform/Events/HeadlessAppearance.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Objects/Exception.hpp"

namespace platform {
namespace {

using AppearanceBackend = InstalledBackend<SystemAppearance, HeadlessSystemAppearance>;

/// Whether a source was installed, guarded by `installMutex()`.
std::mutex& installMutex() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* mutex = new std::mutex;
  return *mutex;
}
// `install(nullptr)` sets this back to false, after which `installUnlessInstalled` can install
// again.
bool sourceInstalled = false;

// Not owned; null on a thread that is not inside `performAsCurrentDrawingAppearance`.
thread_local const Appearance* drawingAppearance = nullptr;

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
  // Only an exact name matches, so the order of `names` has no effect: a light appearance asked
  // about a list with just the dark name gives none.
  if (std::ranges::find(names, name_) == names.end()) return std::nullopt;
  return name_;
}

void Appearance::performAsCurrentDrawingAppearance(const std::function<void()>& block) const {
  // Restoring in a destructor covers a block that throws, and nested calls each put back the
  // appearance of the call around them.
  struct Restore {
    const Appearance* before;
    ~Restore() { drawingAppearance = before; }
  } restore{drawingAppearance};
  drawingAppearance = this;
  block();
}

std::shared_ptr<const Appearance> Appearance::currentDrawingAppearance() {
  if (drawingAppearance != nullptr) return drawingAppearance->shared_from_this();
  return SystemAppearance::current()->appearance();
}

std::shared_ptr<SystemAppearance> SystemAppearance::current() { return AppearanceBackend::current(); }

void SystemAppearance::install(std::shared_ptr<SystemAppearance> source) {
  std::lock_guard lock(installMutex());
  sourceInstalled = source != nullptr;
  AppearanceBackend::install(std::move(source));
}

bool SystemAppearance::installUnlessInstalled(const std::function<std::shared_ptr<SystemAppearance>()>& make) {
  // The lock is held while `make` runs, so two callers cannot both install; `make` must therefore
  // not call `install` or this method, which would lock the same mutex again.
  std::lock_guard lock(installMutex());
  if (sourceInstalled) return false;
  auto source = make();
  // A null source leaves the flag false, so a later call may try again.
  if (!source) return false;
  sourceInstalled = true;
  AppearanceBackend::install(std::move(source));
  return true;
}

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
    // Pointer comparison is enough because `named` returns the same object for the same name;
    // setting the current appearance again posts nothing.
    if (appearance_ == wanted) return;
    appearance_ = wanted;
  }
  // Posted after the lock is released, so an observer can call `appearance()` and read the new
  // value.
  NotificationCenter::defaultCenter()->post(NotificationName(NSSystemColorsDidChangeNotification));
  DistributedNotificationCenter::defaultCenter()->postNotificationName(
      NotificationName(AppleInterfaceThemeChangedNotification), std::nullopt, std::nullopt,
      /*deliverImmediately=*/true);
}

}  // namespace platform
