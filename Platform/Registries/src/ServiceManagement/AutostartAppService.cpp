/*
 * Registers a program to start at login by writing a desktop entry into the user's autostart
 * folder, and reads that entry back to tell the status. The item described is either the one given
 * at construction or the main bundle, worked out anew on each use. Registering and unregistering
 * both rewrite the entry through `write`; they differ only in the "Hidden" line, which `status`
 * then looks at.
 */
#include "Platform/ServiceManagement/AutostartAppService.hpp"

#include <cerrno>
#include <span>

#include "Platform/CoreFoundation/CFType.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/InstalledBackend.hpp"
#include "Platform/Text/Ascii.hpp"
#include "ServiceManagement/DesktopEntry.hpp"

namespace platform {
namespace {

constexpr std::string_view kAutostartFolder = "autostart";
constexpr std::string_view kEntryExtension = ".desktop";
constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kTypeKey = "Type";
constexpr std::string_view kApplicationType = "Application";
constexpr std::string_view kExecKey = "Exec";
constexpr std::string_view kHiddenKey = "Hidden";
constexpr std::string_view kNameKey = "Name";
constexpr std::string_view kNameInfoKey = "CFBundleName";

using MainAppSlot = InstalledBackend<AppService, AutostartAppService>;

// The identifier becomes a file name, so "/" is refused, and so is a leading dot, which rules out
// ".." and hidden files. "org.example.tool" passes and gives "org.example.tool.desktop".
bool isValidIdentifier(std::string_view identifier) {
  if (identifier.empty() || identifier.front() == '.') return false;
  for (char c : identifier) {
    if (!isAsciiAlphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::filesystem::path entryFile(std::string_view identifier) {
  return FileManager::userDirectory(SearchPathDirectory::preferences) / kAutostartFolder /
         (std::string(identifier) + std::string(kEntryExtension));
}

[[noreturn]] void invalid(const std::string& what) {
  throw AppServiceError(std::make_error_code(std::errc::invalid_argument), what);
}

std::optional<std::string> readEntry(const std::filesystem::path& path) {
  try {
    return std::string(FileManager::contentsOfFile(path).asStringView());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<AppService> AppService::mainApp() { return MainAppSlot::current(); }

void AppService::installMainApp(std::shared_ptr<AppService> service) { MainAppSlot::install(std::move(service)); }

AutostartAppService::AutostartAppService() = default;

AutostartAppService::AutostartAppService(std::string identifier, std::vector<std::string> command, std::string name)
    : fixed_(Item{std::move(identifier), std::move(command), std::move(name)}) {}

// Throws AppServiceError when the identifier or the program's path is unusable, for a fixed item
// as well as for the bundle, so callers get only checked items.
AutostartAppService::Item AutostartAppService::item() const {
  Item result;
  if (fixed_) {
    result = *fixed_;
  } else {
    std::shared_ptr<Bundle> bundle = Bundle::main();
    std::optional<std::string> identifier = bundle->bundleIdentifier();
    if (!identifier) invalid("the main bundle has no identifier: " + bundle->bundlePath());
    std::optional<std::string> executable = bundle->executablePath();
    if (!executable) invalid("the main bundle has no executable: " + bundle->bundlePath());
    auto name = cfCast<CFString>(bundle->objectForInfoDictionaryKey(kNameInfoKey));
    // The identifier stands in as the name when the bundle has no name or one that is not a
    // string.
    result = Item{*identifier, {*executable}, name ? name->string() : *identifier};
  }
  if (!isValidIdentifier(result.identifier)) invalid("not a valid login item identifier: " + result.identifier);
  if (result.command.empty() || !std::filesystem::path(result.command.front()).is_absolute()) {
    invalid("a login item needs the absolute path of its program: " + result.identifier);
  }
  return result;
}

// Nothing when the item itself is invalid, which lets `status` answer "not registered" instead of
// throwing.
std::optional<std::filesystem::path> AutostartAppService::entryPath() const {
  try {
    return entryFile(item().identifier);
  } catch (const AppServiceError&) {
    return std::nullopt;
  }
}

// Enabled needs a readable, well-formed entry of type "Application" with a non-empty command that
// is not hidden. Every other case, a failed read included, is reported as not registered.
AppService::Status AutostartAppService::status() const {
  std::optional<std::filesystem::path> path = entryPath();
  if (!path) return Status::notRegistered;
  std::optional<std::string> text = readEntry(*path);
  if (!text) return Status::notRegistered;
  std::optional<desktop::Groups> groups = desktop::parse(*text);
  if (!groups) return Status::notRegistered;
  auto group = groups->find(kEntryGroup);
  if (group == groups->end()) return Status::notRegistered;
  const auto& entries = group->second;
  auto type = entries.find(kTypeKey);
  auto exec = entries.find(kExecKey);
  // Values are trimmed here because `desktop::parse` leaves trailing spaces on them.
  if (type == entries.end() || asciiTrimmed(type->second) != kApplicationType) return Status::notRegistered;
  if (exec == entries.end() || asciiTrimmed(exec->second).empty()) return Status::notRegistered;
  auto hidden = entries.find(kHiddenKey);
  if (hidden == entries.end()) return Status::enabled;
  std::string_view value = asciiTrimmed(hidden->second);
  // Only the exact word "false" keeps the entry enabled; "true", "False" or an empty value all
  // count as hidden.
  return value == "false" ? Status::enabled : Status::notRegistered;
}

void AutostartAppService::register_() { write(false); }

// The entry is marked hidden, not deleted: under the autostart rules a hidden entry in the user's
// folder also overrides one of the same file name in the system folders. Without an entry of the
// user's own, nothing is written.
void AutostartAppService::unregister() {
  Item described = item();
  if (!FileManager::fileExists(entryFile(described.identifier))) return;
  write(true);
}

// The command and the name are both converted before the disk is touched, so an item that cannot
// be expressed throws and leaves the existing entry as it was.
void AutostartAppService::write(bool hidden) const {
  Item described = item();
  std::optional<std::string> exec = desktop::execValue(described.command);
  if (!exec) invalid("the login item's command cannot be written in a desktop entry: " + described.identifier);
  std::optional<std::string> name = desktop::escapedString(described.name);
  if (!name) invalid("the login item's name cannot be written in a desktop entry: " + described.identifier);

  std::string text = "[" + std::string(kEntryGroup) + "]\n";
  text += std::string(kTypeKey) + "=" + std::string(kApplicationType) + "\n";
  text += std::string(kNameKey) + "=" + *name + "\n";
  text += std::string(kExecKey) + "=" + *exec + "\n";
  // Registering leaves the line out, which undoes an earlier unregistering because the whole file
  // is replaced.
  if (hidden) text += std::string(kHiddenKey) + "=true\n";

  std::filesystem::path path = entryFile(described.identifier);
  try {
    FileManager::createDirectory(path.parent_path(), true, 0700);
    FileManager::writeAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::system_error& error) {
    throw AppServiceError(error.code(), "cannot write the login item " + path.string());
  }
}

}  // namespace platform
