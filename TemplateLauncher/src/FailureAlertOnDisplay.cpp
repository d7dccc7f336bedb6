// The launcher's failure alert on a display: a GTK message dialog, with GTK
// loaded only now, when the launch has failed. A good start never loads it
// (the launcher does not link it), so it costs nothing there.
//
// GTK is reached through dlopen and dlsym, with the few functions the alert
// needs declared here by their C signatures (the objects stay opaque).

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "TemplateLauncher/Launch.hpp"

namespace tovel::launcher {

namespace {

/// The GTK 3 functions the alert calls.
struct FailureAlertGtk {
  using Widget = void;
  void (*disableSetlocale)();
  int (*initCheck)(int*, char***);
  Widget* (*messageDialogNew)(void* parent, int flags, int type, int buttons, const char* format, ...);
  void (*formatSecondaryText)(Widget* dialog, const char* format, ...);
  Widget* (*dialogAddButton)(Widget* dialog, const char* title, int response);
  void (*dialogSetDefaultResponse)(Widget* dialog, int response);
  void (*windowSetTitle)(Widget* window, const char* title);
  void (*windowSetPosition)(Widget* window, int position);
  void (*windowPresent)(Widget* window);
  void (*widgetShow)(Widget* widget);
  void (*widgetDestroy)(Widget* widget);
  unsigned long (*signalConnectData)(void* instance, const char* signal, void (*handler)(), void* data,
                                     void (*destroy)(void*, void*), int flags);
  int (*mainContextIteration)(void* context, int mayBlock);

  /// The functions, or none when GTK 3 cannot be loaded.
  static const FailureAlertGtk* load() {
    void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (gtk == nullptr) return nullptr;
    static FailureAlertGtk functions{};
    const auto find = [gtk](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(gtk, name));
      return function != nullptr;
    };
    const bool found = find(functions.disableSetlocale, "gtk_disable_setlocale") &&
                       find(functions.initCheck, "gtk_init_check") &&
                       find(functions.messageDialogNew, "gtk_message_dialog_new") &&
                       find(functions.formatSecondaryText, "gtk_message_dialog_format_secondary_text") &&
                       find(functions.dialogAddButton, "gtk_dialog_add_button") &&
                       find(functions.dialogSetDefaultResponse, "gtk_dialog_set_default_response") &&
                       find(functions.windowSetTitle, "gtk_window_set_title") &&
                       find(functions.windowSetPosition, "gtk_window_set_position") &&
                       find(functions.windowPresent, "gtk_window_present") &&
                       find(functions.widgetShow, "gtk_widget_show") &&
                       find(functions.widgetDestroy, "gtk_widget_destroy") &&
                       find(functions.signalConnectData, "g_signal_connect_data") &&
                       find(functions.mainContextIteration, "g_main_context_iteration");
    return found ? &functions : nullptr;
  }
};

constexpr int failureAlertModal = 1;        // GTK_DIALOG_MODAL
constexpr int failureAlertError = 3;        // GTK_MESSAGE_ERROR
constexpr int failureAlertNoButtons = 0;    // GTK_BUTTONS_NONE
constexpr int failureAlertCentered = 1;     // GTK_WIN_POS_CENTER
constexpr int failureAlertQuitResponse = 0;

/// Whether the environment asks for a desktop: the runtime's own choice
/// (TOVEL_DESKTOP_BACKEND, else a display).
bool failureAlertWantsDisplay() {
  const char* forced = std::getenv("TOVEL_DESKTOP_BACKEND");
  if (forced != nullptr && *forced != '\0') return std::string_view(forced) == "gtk";
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

bool showFatalAlertOnDisplay(const LaunchFailure& failure) {
  if (!failureAlertWantsDisplay()) return false;
  const FailureAlertGtk* gtk = FailureAlertGtk::load();
  if (gtk == nullptr) return false;
  // Our text stays in the "C" locale.
  gtk->disableSetlocale();
  if (gtk->initCheck(nullptr, nullptr) == 0) return false;

  void* dialog = gtk->messageDialogNew(nullptr, failureAlertModal, failureAlertError, failureAlertNoButtons, "%s",
                                       failure.title.c_str());
  if (dialog == nullptr) return false;
  if (!failure.message.empty()) gtk->formatSecondaryText(dialog, "%s", failure.message.c_str());
  gtk->windowSetTitle(dialog, failure.title.c_str());
  gtk->dialogAddButton(dialog, "Quit", failureAlertQuitResponse);
  gtk->dialogSetDefaultResponse(dialog, failureAlertQuitResponse);
  gtk->windowSetPosition(dialog, failureAlertCentered);
  // Any response (the button, Escape, the window manager's close) ends it.
  bool answered = false;
  using Response = void (*)(void*, int, void*);
  const Response onResponse = [](void*, int, void* data) { *static_cast<bool*>(data) = true; };
  gtk->signalConnectData(dialog, "response", reinterpret_cast<void (*)()>(onResponse), &answered, nullptr, 0);
  gtk->widgetShow(dialog);
  gtk->windowPresent(dialog);
  // Nothing else runs in the launcher now: its one loop turns until the
  // user answers.
  while (!answered) gtk->mainContextIteration(nullptr, 1);
  gtk->widgetDestroy(dialog);
  return true;
}

void showLaunchFailure(const LaunchFailure& failure) {
  if (!showFatalAlertOnDisplay(failure)) showFatalAlert(failure);
}

}  // namespace tovel::launcher
