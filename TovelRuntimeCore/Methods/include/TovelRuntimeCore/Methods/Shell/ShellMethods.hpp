#pragma once
// The shell family: opening a file or folder with its application, moving
// an item to the Trash and the alert beep.
//
//   "shell.openPath"  {path} -> "" when opened, "Failed to open path" when not
//   "shell.trashItem" {path} -> true
//   "shell.beep"             -> true
//
// A path is taken as the file URL of it: a relative path from the current
// folder (so a path such as "-h" is a file there, never an option of the
// opener), "%", spaces and other characters escaped. Opening goes through
// the desktop's opener ("xdg-open", Workspace::openURL); an opener that
// fails, or is not installed, is a failure to open, reported in the answer
// rather than as an error. Trashing moves the item itself (a symbolic link,
// not its target; a folder with everything in it) to the freedesktop Trash
// off the main actor; a failure is `executionFailed` with the system's
// description. A path that is missing or no string fails with
// `invalidParams` "path is required". The calling window is not used.

#include <boost/json/value.hpp>

#include "Platform/Concurrency/Async.hpp"
#include "TovelRuntimeCore/Methods/App/AppMethodFrame.hpp"

namespace tovel {

#define TOVEL_SHELL_METHOD(Type)                                                           \
  class Type final : public AppMethod {                                                    \
   public:                                                                                 \
    using AppMethod::AppMethod;                                                            \
                                                                                           \
   protected:                                                                              \
    platform::Async<boost::json::value> perform(const boost::json::object* params) override; \
  };

TOVEL_SHELL_METHOD(ShellOpenPathMethod)
TOVEL_SHELL_METHOD(ShellTrashItemMethod)
TOVEL_SHELL_METHOD(ShellBeepMethod)

#undef TOVEL_SHELL_METHOD

/// Registers "shell.openPath", "shell.trashItem" and "shell.beep", in that order.
void registerShellMethods(NativeMethodRegistry& registry);

}  // namespace tovel
