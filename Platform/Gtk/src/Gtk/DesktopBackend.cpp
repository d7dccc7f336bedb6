#include "Platform/Gtk/DesktopBackend.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Gtk/GtkBackends.hpp"
#include "Platform/Concurrency/MainLoop.hpp"
#include "Platform/Fatal.hpp"
#include "Platform/Logging/UnifiedLog.hpp"

namespace platform::gtk {
namespace {

const Logger& backendLog() {
  static const Logger logger("tovel.platform.gtk", "backend");
  return logger;
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

/// Starts GTK on GLib's default context. GTK would set the process locale
/// from the environment; ours stays "C" so that numbers, dates and logs we
/// write never depend on it (GTK's own labels may then stay untranslated).
bool startGtk() {
  gtk_disable_setlocale();
  // XWayland over native Wayland where both exist: windows keep positions.
  gdk_set_allowed_backends("x11,*");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

std::atomic<DesktopBackendKind> chosenKind{DesktopBackendKind::headless};

struct ChoiceLine {
  std::mutex mutex;
  std::optional<std::string> line;
};

ChoiceLine& choiceLine() {
  static auto* line = new ChoiceLine;  // read until the process ends
  return *line;
}

}  // namespace

DesktopBackendDecision decideDesktopBackend(std::optional<std::string_view> variable, bool hasDisplay,
                                            const std::function<bool()>& startGtk) {
  DesktopBackendDecision decision;
  const std::string_view value = variable.value_or("");
  if (value == "headless") {
    decision.reason = std::string("Headless desktop backend: ") + desktopBackendVariable + " is \"headless\"";
    return decision;
  }
  if (value == "gtk") {
    if (!startGtk()) {
      decision.error = std::string(desktopBackendVariable) +
                       " is \"gtk\", but GTK cannot start: no display could be opened (DISPLAY or "
                       "WAYLAND_DISPLAY must name a running display server)";
      return decision;
    }
    decision.kind = DesktopBackendKind::gtk;
    decision.reason = std::string("GTK desktop backend: ") + desktopBackendVariable + " is \"gtk\"";
    return decision;
  }
  if (!value.empty()) {
    decision.error = std::string(desktopBackendVariable) + " is \"" + std::string(value) +
                     "\"; expected \"gtk\", \"headless\" or nothing";
    return decision;
  }
  if (!hasDisplay) {
    decision.reason = "Headless desktop backend: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return decision;
  }
  if (!startGtk()) {
    decision.reason = "Headless desktop backend: GTK cannot open the display";
    return decision;
  }
  decision.kind = DesktopBackendKind::gtk;
  decision.reason = "GTK desktop backend: a display is set and GTK started on it";
  return decision;
}

DesktopBackendKind chooseDesktopBackend() {
  static const DesktopBackendKind chosen = [] {
    const char* variable = std::getenv(desktopBackendVariable);
    const bool hasDisplay = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
    const auto decision = decideDesktopBackend(
        variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt, hasDisplay, startGtk);
    if (decision.error) fatalErrorWithoutLocation(*decision.error);
    backendLog().log(OSLogType::info, decision.reason);
    {
      auto& choice = choiceLine();
      std::lock_guard lock(choice.mutex);
      choice.line = decision.reason;
    }
    if (decision.kind == DesktopBackendKind::gtk) {
      // GTK's events come from GLib's default context, which the GLib loop
      // iterates; installing it fails loudly if the main actor already ran.
      MainLoop::install(makeGLibMainLoop());
      installGtkBackends();
      chosenKind.store(DesktopBackendKind::gtk, std::memory_order_release);
    }
    return decision.kind;
  }();
  return chosen;
}

DesktopBackendKind currentDesktopBackend() { return chosenKind.load(std::memory_order_acquire); }

std::optional<std::string> desktopBackendChoiceLine() {
  auto& choice = choiceLine();
  std::lock_guard lock(choice.mutex);
  return choice.line;
}

}  // namespace platform::gtk
