/*
 * Turns a runtime bundle's path into a start function that can be called, or into the alert that
 * explains the refusal. The order carries the guarantee: ownership and permission checks on the
 * property list, the library and its folders come before `dlopen`, since loading already runs the
 * library's initialisers. One descriptor serves the file checks and the load, so both concern the
 * same file. After loading, the exported entry structure is validated before any function in it is
 * called.
 */
#include "TemplateLauncher/RuntimeLoading.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/CoreFoundation/CFCollections.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Security/TrustedPath.hpp"
#include "Platform/IO/FileDescriptor.hpp"

namespace tovel::launcher {
namespace {

constexpr std::string_view selectorName = "startWithAppBundle:";

// The reason is appended after a space; an empty one leaves the message ending at "Please
// reinstall Tovel."
LaunchFailure failedToLoad(const std::filesystem::path& runtimeBundle, const std::string& reason) {
  return LaunchFailure{"Failed to load Tovel runtime",
                       "Could not load TovelRuntime.bundle from " + runtimeBundle.string() + ". Please reinstall Tovel." +
                           (reason.empty() ? std::string() : " " + reason)};
}

LaunchFailure incompatibleClass() {
  return LaunchFailure{"Incompatible Tovel version",
                       "The installed Tovel version is not compatible with this app. Please update Tovel."};
}

LaunchFailure unsupportedLauncher() {
  return LaunchFailure{"Incompatible Tovel version",
                       "The installed Tovel runtime does not support this launcher. Please update Tovel."};
}

std::optional<std::string> realPathOf(const std::filesystem::path& path) {
  // Given a null buffer, `realpath` allocates the result itself, so it is copied and then freed
  // here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  ::free(resolved);
  return text;
}

}  // namespace

std::variant<LoadedRuntime, LaunchFailure> loadRuntime(const std::filesystem::path& runtimeBundle) {
  const auto bundle = platform::Bundle::withPath(runtimeBundle);
  if (!bundle) return failedToLoad(runtimeBundle, "No bundle: " + runtimeBundle.string());
  const std::filesystem::path infoPlist =
      std::filesystem::path(bundle->bundlePath()) / (bundle->isStructured() ? "Contents/Info.plist" : "Info.plist");
  // Checked before the executable's name is used, because this file decides which library gets
  // opened.
  if (auto reason = platform::untrustedPathReason(infoPlist)) return failedToLoad(runtimeBundle, *reason);
  const auto executable = bundle->executablePath();
  if (!executable) return failedToLoad(runtimeBundle, "No executable named by CFBundleExecutable");

  // Checked and loaded through one descriptor.
  platform::io::FileDescriptor library(::open(executable->c_str(), O_RDONLY | O_CLOEXEC));
  if (library.get() < 0) return failedToLoad(runtimeBundle, "Cannot open: " + *executable);
  const std::string descriptorPath = "/proc/self/fd/" + std::to_string(library.get());
  struct stat status {};
  // Asks the open descriptor, not the path, so the answer describes the file that will be loaded.
  // A folder can also be opened read-only, hence the file type test.
  if (::fstat(library.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return failedToLoad(runtimeBundle, "Not a regular file: " + *executable);
  }
  // Resolving the descriptor's link gives the place of the opened file with symbolic links
  // followed, so the folder check below walks the folders that really hold it.
  const auto real = realPathOf(descriptorPath);
  if (!real) return failedToLoad(runtimeBundle, "Cannot resolve: " + *executable);
  if (auto reason = platform::untrustedItemReason(status, *real)) return failedToLoad(runtimeBundle, *reason);
  if (auto reason = platform::untrustedFoldersAbove(*real)) return failedToLoad(runtimeBundle, *reason);

  // `RTLD_NOW` makes an unresolved function fail here, where an alert can still be shown, instead
  // of at a later call. `RTLD_LOCAL` keeps the runtime's symbols out of the global scope; the
  // entry is looked up through the handle.
  void* handle = ::dlopen(descriptorPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // `dlerror` may return null, and a string must not be built from that.
    const char* error = ::dlerror();
    return failedToLoad(runtimeBundle, error != nullptr ? std::string(error) : std::string());
  }

  // From here on the library stays loaded: its code may already run (its
  // initialisers did), and unloading it would pull that code away. Its
  // descriptor stays open with it, so that the name it was loaded under
  // names no other file while the process runs.
  (void)library.release();
  std::optional<std::string> className;
  if (auto dictionary = bundle->infoDictionary()) {
    // A value that is not a string leaves the name unset, which ends in the same alert as a
    // missing key.
    if (auto text = platform::cfCast<platform::CFString>(dictionary->get("NSPrincipalClass"))) className = text->string();
  }
  if (!className || className->empty()) return incompatibleClass();
  const std::string symbol = TOVEL_PRINCIPAL_CLASS_SYMBOL_PREFIX + *className;
  const auto* principal = static_cast<const TovelPrincipalClass*>(::dlsym(handle, symbol.c_str()));
  // The version is compared before the other fields are read, since their layout is only known
  // when it matches. The null test on the root name must likewise precede `strcmp`.
  if (principal == nullptr || principal->abi != TOVEL_RUNTIME_ENTRY_ABI || principal->rootClassName == nullptr ||
      std::strcmp(principal->rootClassName, "NSObject") != 0 || principal->classMethodForSelector == nullptr ||
      principal->runApplication == nullptr) {
    return incompatibleClass();
  }
  // A `string_view` does not promise a terminating zero, so a temporary string supplies one; it
  // lives until the call returns.
  const TovelStartWithAppBundle start = principal->classMethodForSelector(std::string(selectorName).c_str());
  if (start == nullptr) return unsupportedLauncher();
  // Both pointers come from the loaded library and remain usable because it is not unloaded.
  return LoadedRuntime{principal, start, *real};
}

}  // namespace tovel::launcher
