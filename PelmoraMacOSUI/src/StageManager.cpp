/*
 * Answers questions about the window manager's strip from three outside sources. On/off and
 * auto-hide come from the window manager's defaults suite, the side comes from the Dock's suite,
 * and the window groups come from the window manager's accessibility tree. The width is measured
 * from the on-screen window list instead, so it needs no accessibility access. State is read
 * afresh on each call and nothing is cached, so two calls in a row may disagree. A suite or
 * process that can't be found gives a neutral answer rather than an error.
 */
#include "PelmoraMacOSUI/StageManager.hpp"

#include <algorithm>
#include <string>

#include "PelmoraFoundation/Defaults/Defaults.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUI/Screen.hpp"
#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"
#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"
#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Application/Application.hpp"

namespace pelmora {
namespace {

constexpr std::string_view kGloballyEnabled = "GloballyEnabled";
constexpr std::string_view kAutoHide = "AutoHide";
constexpr std::string_view kOrientation = "orientation";
constexpr std::string_view kGroupRole = "AXGroup";
constexpr std::string_view kListRole = "AXList";
/// Room the strip keeps beside its widest window.
constexpr platform::CGFloat kStripMargin = 48;

const AXUIElement::Attribute<std::vector<std::uint32_t>> kWindowsIDs{"AXWindowsIDs"};

bool hasRole(const platform::AXUIElementRef& element, std::string_view role) {
  auto found = AXUIElement::read(element, AXUIElement::Attributes::role);
  return found && found->rawValue == role;
}

// A suite that can't be opened becomes a null pointer, which the readers below test before use.
std::shared_ptr<const Defaults> openSuite(std::string_view name) {
  std::optional<Defaults> suite = Defaults::suite(name);
  return suite ? std::make_shared<const Defaults>(std::move(*suite)) : nullptr;
}

}  // namespace

StageManager::Sources StageManager::Sources::system() {
  return {
      .applicationsWithBundleIdentifier =
          [](std::string_view bundleIdentifier) {
            return platform::RunningApplication::runningApplicationsWithBundleIdentifier(bundleIdentifier);
          },
      .applicationWithProcessIdentifier =
          [](int processIdentifier) { return platform::runningApplicationWithProcessIdentifier(processIdentifier); },
  };
}

StageManager::StageManager(std::shared_ptr<const Defaults> windowDefaults, std::shared_ptr<const Defaults> dockDefaults,
                           Sources sources)
    : windowDefaults_(std::move(windowDefaults)), dockDefaults_(std::move(dockDefaults)), sources_(std::move(sources)) {}

// The instance is created on the first call and never deleted, so references to it stay valid even
// while other statics are being destroyed at exit.
StageManager& StageManager::shared() {
  static StageManager* const instance =
      new StageManager(openSuite(windowManagerIdentifier), openSuite(dockDomain));
  return *instance;
}

// Keeps three outcomes apart: true, false, and nullopt for a missing suite or a key without a
// value. Callers choose what nullopt means: isEnabled takes it as false, while isActive also tells
// an unset auto-hide from one set to false.
std::optional<bool> StageManager::windowManagerFlag(std::string_view key) const {
  if (!windowDefaults_) return std::nullopt;
  return windowDefaults_->value(Defaults::Key<bool>(std::string(key)));
}

bool StageManager::isEnabled() const { return windowManagerFlag(kGloballyEnabled).value_or(false); }

// Without an opened suite the call does nothing, and the caller isn't told.
void StageManager::setEnabled(bool enabled) const {
  if (windowDefaults_) windowDefaults_->setValue(Defaults::Key<bool>(std::string(kGloballyEnabled)), enabled);
}

bool StageManager::isActive(const platform::Screen&) const {
  if (windowManagerFlag(kGloballyEnabled) != true) return false;
  // A strip that was never set to show or hide counts as not shown.
  if (windowManagerFlag(kAutoHide) != false) return false;
  // The two flags are tested first because this step runs the accessibility trust check and walks
  // another process's element tree.
  return !stripWindowGroups().empty();
}

// The strip sits opposite a Dock on the left: orientation "left" gives Position::right. "bottom",
// "right", an unset value and a missing suite all give Position::left.
StageManager::Position StageManager::position() const {
  if (!dockDefaults_) return Position::left;
  std::optional<std::string> orientation = dockDefaults_->value(Defaults::Key<std::string>(std::string(kOrientation)));
  return orientation == "left" ? Position::right : Position::left;
}

// Walks application, group, list and items, and returns one vector of window numbers per item. An
// empty result can mean no trust, no running window manager, no matching list or a strip without
// windows; callers can't tell these apart.
std::vector<std::vector<std::uint32_t>> StageManager::stripWindowGroups() const {
  std::vector<std::vector<std::uint32_t>> groups;
  if (!AXUIElement::isProcessTrustedWithPrompt()) return groups;
  const auto applications = sources_.applicationsWithBundleIdentifier
                                ? sources_.applicationsWithBundleIdentifier(windowManagerIdentifier)
                                : std::vector<std::shared_ptr<platform::RunningApplication>>{};
  // The source is injectable, so its answer is checked again here for null entries and foreign
  // bundle identifiers before the process identifier is used.
  auto windowManager = std::ranges::find_if(applications, [](const auto& application) {
    return application && application->bundleIdentifier() == windowManagerIdentifier;
  });
  if (windowManager == applications.end()) return groups;

  const platform::AXUIElementRef application = AXUIElement::application((*windowManager)->processIdentifier());
  std::optional<std::vector<platform::AXUIElementRef>> items;
  const auto children = AXUIElement::read(application, AXUIElement::Attributes::childElements);
  for (const auto& child : children.value_or(std::vector<platform::AXUIElementRef>{})) {
    if (!hasRole(child, kGroupRole)) continue;
    const auto members = AXUIElement::read(child, AXUIElement::Attributes::childElements);
    for (const auto& member : members.value_or(std::vector<platform::AXUIElementRef>{})) {
      if (!hasRole(member, kListRole)) continue;
      items = AXUIElement::read(member, AXUIElement::Attributes::childElements);
      // The first list whose children can be read ends the search, even if it has no children,
      // because an empty vector still fills the optional. A list that fails to read leaves it
      // unset and the search goes on.
      if (items) break;
    }
    if (items) break;
  }
  for (const auto& item : items.value_or(std::vector<platform::AXUIElementRef>{})) {
    // Items without the attribute are skipped, so an index into the result need not match the
    // item's place in the list.
    if (auto windows = AXUIElement::read(item, kWindowsIDs)) groups.push_back(std::move(*windows));
  }
  return groups;
}

// Takes the widest window on the screen that belongs to the window manager and adds the margin:
// widths 120 and 160 give 160 + 48 = 208. With no such window the result is 0, without the margin.
platform::CGFloat StageManager::width(const platform::Screen& screen) const {
  std::optional<CGWindowSequence> windows;
  try {
    windows.emplace(CGWindow::onScreenWindows());
  } catch (const PelmoraError&) {
    return 0;  // no window list: no strip windows either
  }
  std::optional<platform::CGFloat> widest;
  for (const CGWindow& window : *windows) {
    const std::optional<platform::CGRect> bounds = window.bounds();
    // Screens are compared by address, so the caller must pass the very object that
    // screenContaining hands out, not a copy of it.
    if (!bounds || screenContaining(*bounds).get() != &screen) continue;
    const std::optional<std::int32_t> owner = window.processIdentifier();
    if (!owner || !sources_.applicationWithProcessIdentifier) continue;
    const auto application = sources_.applicationWithProcessIdentifier(*owner);
    if (!application || application->bundleIdentifier() != windowManagerIdentifier) continue;
    // For the first match value_or supplies the window's own width, so the maximum needs no
    // separate starting value.
    widest = std::max(widest.value_or(bounds->size.width), bounds->size.width);
  }
  return widest ? *widest + kStripMargin : 0;
}

}  // namespace pelmora
