/*
 * Keeps a per-user JSON list of application bundles, each an identifier with a path, and looks
 * bundles up by identifier. A registration checks the bundle, makes the folder, takes an exclusive
 * file lock, then reads, extends and rewrites the whole list. The lock has to span both the read
 * and the write, or two processes could each write a list that lacks the other's entry.
 * `registerURL` puts checks of its own in front and turns registration errors into status numbers,
 * with 0 for success.
 */
#include "Platform/LaunchServices/ApplicationRegistry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <optional>
#include <span>
#include <string>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/FileManager.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "Platform/Unicode/UTF8.hpp"

namespace platform {
namespace {

namespace json = boost::json;

constexpr std::string_view kRegistryFolder = "tovel";
constexpr std::string_view kRegistryFile = "registered-applications.json";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kApplicationsKey = "applications";
constexpr std::string_view kIdentifierKey = "bundleIdentifier";
constexpr std::string_view kPathKey = "path";

struct Registration {
  std::string bundleIdentifier;
  std::string path;
};

[[noreturn]] void fail(std::error_code code, const std::string& what) { throw ApplicationRegistryError(code, what); }

/// The registrations the file lists; none when it is missing or not a registry.
std::vector<Registration> readRegistry(const std::filesystem::path& path) {
  std::string text;
  try {
    text = std::string(FileManager::contentsOfFile(path).asStringView());
  } catch (const std::system_error&) {
    return {};
  }
  std::error_code error;
  json::value document = json::parse(text, error);
  // Text that does not parse, or whose top level is not an object, counts as an empty list, so a
  // caller sees no difference from a file that is not there.
  if (error || !document.is_object()) return {};
  const json::value* list = document.as_object().if_contains(kApplicationsKey);
  if (list == nullptr || !list->is_array()) return {};

  std::vector<Registration> registrations;
  for (const json::value& item : list->as_array()) {
    const json::object* entry = item.if_object();
    // One malformed entry is passed over without losing the others. It is not kept aside either,
    // so the next rewrite of the list leaves it out.
    if (entry == nullptr) continue;
    const json::value* identifier = entry->if_contains(kIdentifierKey);
    const json::value* bundlePath = entry->if_contains(kPathKey);
    if (identifier == nullptr || !identifier->is_string() || bundlePath == nullptr || !bundlePath->is_string()) {
      continue;
    }
    std::string pathText(bundlePath->as_string());
    // Only absolute paths are taken: "/opt/Tool.app" is kept, "Tool.app" is skipped, since a
    // relative one would depend on the reader's working directory.
    if (pathText.empty() || pathText.front() != '/') continue;
    registrations.push_back(Registration{std::string(identifier->as_string()), std::move(pathText)});
  }
  return registrations;
}

// Writes just the two keys that `readRegistry` looks for; whatever else the file held is not
// carried over. The order of the vector becomes the order of the array.
std::string serialized(const std::vector<Registration>& registrations) {
  json::array list;
  for (const auto& registration : registrations) {
    list.push_back(json::object{{kIdentifierKey, registration.bundleIdentifier}, {kPathKey, registration.path}});
  }
  std::string text = json::serialize(json::object{{kApplicationsKey, std::move(list)}});
  text += '\n';
  return text;
}

/// An exclusive lock on a file, held while the object lives.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    // The file is created when missing and its content is never used. O_CLOEXEC keeps a program
    // started meanwhile from inheriting the descriptor, which would hold the lock beyond this
    // object's life.
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) fail(std::error_code(errno, std::generic_category()), "cannot open " + path.string());
    int result = 0;
    // Waits until the present holder lets go; a signal arriving during the wait (EINTR) only
    // starts the wait again.
    do {
      result = ::flock(descriptor_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      // The error is saved before `close`, which may change errno. Closing here is needed because
      // the destructor does not run when a constructor throws.
      std::error_code code(errno, std::generic_category());
      ::close(descriptor_);
      fail(code, "cannot lock " + path.string());
    }
  }
  ~FileLock() { ::close(descriptor_); }  // closing releases the lock
  // A copy would close the same descriptor twice and release the lock early.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace

std::filesystem::path ApplicationRegistry::registryPath() {
  return FileManager::userDirectory(SearchPathDirectory::applicationSupport) / kRegistryFolder / kRegistryFile;
}

// Throws ApplicationRegistryError when the bundle, its folder, the lock or the write fails.
// Registering the same identifier and path again changes nothing, while the same identifier at
// another path adds a second entry, so one identifier can lead to several bundles.
void ApplicationRegistry::registerApplication(const std::filesystem::path& bundlePath) {
  std::shared_ptr<Bundle> bundle = Bundle::withPath(bundlePath);
  if (!bundle) fail(std::make_error_code(std::errc::invalid_argument), "no application bundle at " + bundlePath.string());
  std::optional<std::string> identifier = bundle->bundleIdentifier();
  if (!identifier) {
    fail(std::make_error_code(std::errc::invalid_argument), "the bundle has no identifier: " + bundle->bundlePath());
  }
  // The path is stored as a JSON string, which has to be UTF-8, whereas a file name on disk may
  // hold any bytes.
  if (!utf8::isValid(bundle->bundlePath())) {
    fail(std::make_error_code(std::errc::invalid_argument), "the bundle's path is not UTF-8: " + bundle->bundlePath());
  }

  const std::filesystem::path path = registryPath();
  try {
    // The folder must exist before the lock file can be created in it.
    FileManager::createDirectory(path.parent_path(), true, 0700);
  } catch (const std::system_error& error) {
    fail(error.code(), "cannot make the folder of " + path.string());
  }
  // The lock lives in a file of its own beside the registry, "registered-applications.json.lock",
  // so it does not depend on the registry file existing or staying the same file while it is
  // rewritten.
  std::filesystem::path lockPath = path;
  lockPath += kLockSuffix;
  FileLock lock(lockPath);

  std::vector<Registration> registrations = readRegistry(path);
  for (const auto& registration : registrations) {
    if (registration.bundleIdentifier == *identifier && registration.path == bundle->bundlePath()) return;
  }
  registrations.push_back(Registration{*identifier, bundle->bundlePath()});
  std::string text = serialized(registrations);
  try {
    FileManager::writeAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::system_error& error) {
    fail(error.code(), "cannot write " + path.string());
  }
}

void ApplicationRegistry::registerMainBundle() { registerApplication(Bundle::main()->bundlePath()); }

// Returns 0, an errno value, or one of the two status constants for a missing or malformed
// property list. The property list is examined before anything is registered.
std::int32_t ApplicationRegistry::registerURL(const URL& bundleURL) {
  if (!bundleURL.isFileURL()) return EINVAL;
  const std::filesystem::path folder = bundleURL.decodedPath();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;

  CFTypeRef info;
  try {
    info = PropertyListSerialization::readFile(folder / "Contents" / "Info.plist");
  } catch (const PropertyListError& error) {
    switch (error.kind()) {
      case PropertyListError::Kind::fileNotFound: return missingInfoStatus;
      // An error without a number becomes EIO, because returning 0 would report success.
      case PropertyListError::Kind::fileError: return error.errorNumber() != 0 ? error.errorNumber() : EIO;
      default: return malformedInfoStatus;
    }
  }
  const CFDictionaryRef dictionary = cfCast<CFDictionary>(info);
  if (!dictionary) return malformedInfoStatus;
  // Both keys must be non-empty strings; a value of another type counts as missing, just like an
  // absent one.
  for (const std::string_view key : {std::string_view("CFBundleIdentifier"), std::string_view("CFBundleExecutable")}) {
    const auto text = cfCast<CFString>(dictionary->get(key));
    if (!text || text->string().empty()) return missingInfoStatus;
  }
  try {
    registerApplication(folder);
  } catch (const ApplicationRegistryError& error) {
    return error.code().value();
  }
  return 0;
}

// Gives the matches in the order they were registered, since new entries go to the end. The paths
// are not checked against the disk, so a bundle removed since then is still listed.
std::vector<URL> ApplicationRegistry::urlsForApplicationsWithBundleIdentifier(std::string_view bundleIdentifier) {
  std::vector<URL> urls;
  for (const auto& registration : readRegistry(registryPath())) {
    if (registration.bundleIdentifier == bundleIdentifier) urls.push_back(URL::fileURLWithPath(registration.path, true));
  }
  return urls;
}

}  // namespace platform
