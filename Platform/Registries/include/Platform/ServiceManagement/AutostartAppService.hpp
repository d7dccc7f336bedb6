#pragma once
// A login item as an XDG autostart entry: the desktop entry file
// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" ($XDG_CONFIG_HOME
// defaults to ~/.config), which the user's session reads at login.
//
// `register_()` writes
//   [Desktop Entry]
//   Type=Application
//   Name=<name>
//   Exec=<program> <arguments>
// where every word of Exec is enclosed in double quotes with '"', '`', '$'
// and '\' escaped by a backslash and '%' doubled, and the line is then
// written as a desktop-entry string (backslashes doubled, line breaks,
// tabs and carriage returns as "\n", "\t", "\r"), so the session starts
// exactly this program with exactly these arguments whatever characters
// they hold. `unregister()` writes the same entry with "Hidden=true" when
// an entry exists, and does nothing otherwise. The file is replaced
// atomically; a missing folder is made with mode 0700.
//
// `status()` is read from the file each time: `enabled` when it is a valid
// desktop entry (UTF-8 text of "[Group]" headers, "Key=Value" lines, blank
// lines and "#" comments) whose "Desktop Entry" group has "Type=Application",
// a non-empty Exec and "Hidden" absent or "false"; `notRegistered` in every
// other case: no file, "Hidden=true", a file that cannot be read, or one
// that is not valid (a corrupt file, or "Hidden" neither "true" nor
// "false"). `requiresApproval` and `notFound` never occur here: the session
// asks nobody to approve an entry, and the entry names its program itself.
//
// An identifier is made of ASCII letters, digits, ".", "_" and "-" and does
// not begin with "."; the program is an absolute path without "=" (the
// format allows none in a program's path). Texts of the entry
// are UTF-8 without control characters other than line break, tab and
// carriage return. Anything else makes `register_()` and `unregister()`
// throw `AppServiceError` with `std::errc::invalid_argument`; `status()`
// then answers `notRegistered`.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ServiceManagement/AppService.hpp"

namespace platform {

class AutostartAppService final : public AppService {
 public:
  /// The running program's login item: the main bundle's identifier, its
  /// executable and its name ("CFBundleName", else the identifier), read
  /// at each call.
  AutostartAppService();
  /// The login item `identifier`, starting `command` (the program's path,
  /// then its arguments), shown as `name`.
  AutostartAppService(std::string identifier, std::vector<std::string> command, std::string name);

  /// The entry's file, or nothing when the identifier is not valid.
  std::optional<std::filesystem::path> entryPath() const;

  Status status() const override;
  void register_() override;
  void unregister() override;

 private:
  struct Item {
    std::string identifier;
    std::vector<std::string> command;
    std::string name;
  };
  /// The item this service stands for; throws `AppServiceError` when it cannot be described.
  Item item() const;
  void write(bool hidden) const;

  std::optional<Item> fixed_;
};

}  // namespace platform
