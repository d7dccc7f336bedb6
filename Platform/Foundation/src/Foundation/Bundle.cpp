/*
 * Treats a folder as a bundle and finds the property list, executable, resources and localizations
 * in it. A bundle is either flat or structured, with its content under Contents, and the path
 * methods hide that difference. Lookups go through the resource folder and then its localization
 * folders, while identifier, region and executable name come from an Info.plist cached per bundle.
 * The main bundle, the loaded bundles and the code library path are shared by the whole process
 * under one mutex, which is released before any disk work.
 */
#include "Platform/Foundation/Bundle.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Foundation/PreferredLanguages.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace platform {
namespace {

constexpr std::string_view infoPlistName = "Info.plist";
constexpr std::string_view identifierKey = "CFBundleIdentifier";
constexpr std::string_view executableKey = "CFBundleExecutable";
constexpr std::string_view developmentRegionKey = "CFBundleDevelopmentRegion";
constexpr std::string_view nameTableName = "InfoPlist";
constexpr std::string_view nameTableExtension = "loctable";
constexpr std::string_view localizationFolderExtension = ".lproj";

// One mutex covers all three values. It is not recursive, so code holding it must not call main(),
// holdingCode() or any other method that locks it.
struct MainSlot {
  std::mutex mutex;
  std::shared_ptr<Bundle> bundle;
  std::vector<std::shared_ptr<Bundle>> loaded;
  std::optional<std::filesystem::path> codeLibrary;
};

MainSlot& mainSlot() {
  static auto* slot = new MainSlot;  // never destroyed: read during exit
  return *slot;
}

// Bundles are compared by path text, so equal folders should give equal text: /a/b/../c/ becomes
// /a/c. A lone / is kept, and symbolic links are not resolved.
std::string normalPath(const std::filesystem::path& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

/// The property list in the file, or nothing when it cannot be read or parsed.
CFTypeRef readPropertyListFile(const std::filesystem::path& path) {
  try {
    return PropertyListSerialization::readFile(path);
  } catch (const PropertyListError&) {
    return nullptr;
  }
}

// A value that is not a string is treated like a missing one.
std::optional<std::string> stringValue(const CFDictionaryRef& dictionary, std::string_view key) {
  if (!dictionary) return std::nullopt;
  if (auto text = cfCast<CFString>(dictionary->get(key))) return text->string();
  return std::nullopt;
}

bool isDirectory(const std::filesystem::path& path) {
  bool directory = false;
  return FileManager::fileExists(path, &directory) && directory;
}

}  // namespace

// Gives null unless the path is an existing folder. The layout is decided here once, so a Contents
// folder created later does not change an existing object. Each call makes a new object, which is
// why other methods compare bundlePath() and not pointers.
std::shared_ptr<Bundle> Bundle::withPath(const std::filesystem::path& path) {
  if (path.empty()) return nullptr;
  auto normal = normalPath(path);
  if (!isDirectory(normal)) return nullptr;
  const bool structured = isDirectory(std::filesystem::path(normal) / "Contents");
  return std::make_shared<Bundle>(std::move(normal), structured);
}

std::shared_ptr<Bundle> Bundle::main() {
  {
    std::lock_guard lock(mainSlot().mutex);
    if (mainSlot().bundle) return mainSlot().bundle;
  }
  std::error_code error;
  // The link names the running program on Linux; if it cannot be read, the current folder stands
  // in.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = error ? std::filesystem::current_path() : executable.parent_path();
  std::shared_ptr<Bundle> bundle;
  // A program at /apps/X.app/Contents/MacOS/X belongs to the bundle /apps/X.app, three levels up.
  // In any other place the program's own folder is the bundle.
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    bundle = withPath(folder.parent_path().parent_path());
  }
  if (!bundle) bundle = withPath(folder);
  std::lock_guard lock(mainSlot().mutex);
  // Another thread may have stored a bundle during the search. The first one stored wins, so
  // callers share one object, and a bundle given to setMain() meanwhile is not overwritten.
  if (!mainSlot().bundle) mainSlot().bundle = bundle;
  return mainSlot().bundle;
}

// Setting null makes the next main() search again.
void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(mainSlot().mutex);
  mainSlot().bundle = std::move(bundle);
}

void Bundle::setCodeLibraryPath(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mainSlot().mutex);
  mainSlot().codeLibrary = std::move(path);
}

// Finds the bundle around the binary that contains this very function, which can be a shared
// library apart from the main program. A path given to setCodeLibraryPath() takes precedence over
// asking the loader.
std::shared_ptr<Bundle> Bundle::holdingCode() {
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(mainSlot().mutex);
    file = mainSlot().codeLibrary;
  }
  if (!file) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Bundle::holdingCode), &info) == 0 || info.dli_fname == nullptr) {
      return nullptr;
    }
    file = std::filesystem::path(info.dli_fname);
  }
  std::error_code error;
  // Links are resolved first, so the folder examined is that of the real file and not that of a
  // link to it.
  auto resolved = std::filesystem::weakly_canonical(*file, error);
  if (error) resolved = file->lexically_normal();
  const std::filesystem::path folder = resolved.parent_path();
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
    return withPath(folder.parent_path().parent_path());
  }
  return withPath(folder);
}

// Lists places to look, best first, without checking that they exist: the main bundle's resources,
// those of the bundle holding this code, then the folder beside the main bundle. The first two are
// the same when the code is part of the main program.
std::vector<std::filesystem::path> Bundle::resourceBundleCandidates(std::string_view name) {
  const std::string fileName = std::string(name) + ".bundle";
  std::vector<std::filesystem::path> result;
  const auto mainBundle = main();
  if (mainBundle) result.push_back(std::filesystem::path(mainBundle->resourcePath()) / fileName);
  if (const auto code = holdingCode()) result.push_back(std::filesystem::path(code->resourcePath()) / fileName);
  if (mainBundle) result.push_back(std::filesystem::path(mainBundle->bundlePath()).parent_path() / fileName);
  return result;
}

std::vector<std::shared_ptr<Bundle>> Bundle::allBundles() {
  std::vector<std::shared_ptr<Bundle>> result;
  // main() takes the slot's mutex itself, so it has to run before the lock below or the thread
  // would block on itself.
  if (auto bundle = main()) result.push_back(std::move(bundle));
  std::lock_guard lock(mainSlot().mutex);
  for (const auto& bundle : mainSlot().loaded) {
    // Leaves out a loaded bundle that is also the main one, which is already first in the list.
    if (result.empty() || result.front()->bundlePath() != bundle->bundlePath()) result.push_back(bundle);
  }
  return result;
}

// Keeps the order of loading and one entry per path; a second bundle with a known path is ignored,
// as is null.
void Bundle::addLoaded(std::shared_ptr<Bundle> bundle) {
  if (!bundle) return;
  std::lock_guard lock(mainSlot().mutex);
  auto& loaded = mainSlot().loaded;
  for (const auto& known : loaded) {
    if (known->bundlePath() == bundle->bundlePath()) return;
  }
  loaded.push_back(std::move(bundle));
}

void Bundle::removeAllLoadedForTesting() {
  std::lock_guard lock(mainSlot().mutex);
  mainSlot().loaded.clear();
}

std::filesystem::path Bundle::contentsFolder() const {
  return structured_ ? std::filesystem::path(path_) / "Contents" : std::filesystem::path(path_);
}

// Returns the cached object itself, so callers must neither change it nor pass it out without a
// copy. The file is checked on each call and parsed again only when its stamp differs. A file that
// cannot be parsed is remembered as null under its stamp, so it is not retried until it changes.
CFDictionaryRef Bundle::sharedInfoDictionary() const {
  const std::filesystem::path file = contentsFolder() / infoPlistName;
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    // With the file gone, the cache is emptied too, so old values do not outlive it.
    std::lock_guard lock(infoMutex_);
    infoStamp_.reset();
    info_.reset();
    return nullptr;
  }
  // Device and inode reveal a file replaced by another of equal size and time; size and time
  // reveal one rewritten in place.
  const FileStamp stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
  {
    std::lock_guard lock(infoMutex_);
    if (infoStamp_ == stamp) return info_;
  }
  // Read after the stamp was taken, so what is kept is never older than the
  // stamp it is kept under: a change meanwhile only leads to another read.
  CFDictionaryRef parsed = cfCast<CFDictionary>(readPropertyListFile(file));
  std::lock_guard lock(infoMutex_);
  infoStamp_ = stamp;
  info_ = parsed;
  return parsed;
}

CFDictionaryRef Bundle::infoDictionary() const {
  const CFDictionaryRef shared = sharedInfoDictionary();
  // The deep copy keeps changes made by the caller out of the cache.
  return shared ? cfCast<CFDictionary>(CFCopyDeep(shared)) : nullptr;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return stringValue(sharedInfoDictionary(), identifierKey);
}

std::optional<std::string> Bundle::developmentLocalization() const {
  return stringValue(sharedInfoDictionary(), developmentRegionKey);
}

// The table maps a localization name to a dictionary of values. The names found in it are ranked
// by preference, and the first whose entry is a dictionary is used. The file is read anew on each
// call, so the result is not shared with a cache.
CFDictionaryRef Bundle::localizedInfoDictionary() const {
  const auto tablePath = pathForResource(nameTableName, nameTableExtension);
  if (!tablePath) return nullptr;
  const auto table = cfCast<CFDictionary>(readPropertyListFile(*tablePath));
  if (!table) return nullptr;
  std::vector<std::string> keys;
  for (const auto& entry : table->entries()) {
    if (auto key = cfCast<CFString>(entry.key)) keys.push_back(key->string());
  }
  for (const auto& localization : preferredLocalizationsFrom(keys)) {
    if (auto entry = cfCast<CFDictionary>(table->get(localization))) return entry;
  }
  return nullptr;
}

// A localized value wins over the one in Info.plist. Only the latter is copied, because it belongs
// to the cache.
CFTypeRef Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  if (auto localized = localizedInfoDictionary()) {
    if (auto value = localized->get(key)) return value;
  }
  const auto info = sharedInfoDictionary();
  return info ? CFCopyDeep(info->get(key)) : nullptr;
}

std::string Bundle::resourcePath() const {
  return structured_ ? (contentsFolder() / "Resources").string() : path_;
}

// Looks in Contents/MacOS for a structured bundle and in the bundle folder itself for a flat one.
// Gives nullopt if no name is listed or the file is absent.
std::optional<std::string> Bundle::executablePath() const {
  const auto name = stringValue(sharedInfoDictionary(), executableKey);
  if (!name || name->empty()) return std::nullopt;
  const auto path = (structured_ ? contentsFolder() / "MacOS" : contentsFolder()) / *name;
  if (!FileManager::fileExists(path)) return std::nullopt;
  return path.string();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view extension,
                                                   std::string_view subdirectory) const {
  if (name.empty()) return std::nullopt;
  // Both txt and .txt are accepted as the extension: Menu with either gives Menu.txt.
  if (extension.starts_with('.')) extension.remove_prefix(1);
  std::string fileName(name);
  if (!extension.empty()) fileName.append(".").append(extension);
  const std::filesystem::path resources = resourcePath();

  // The order of folders decides: an unlocalized file in the resource folder hides localized ones,
  // then come the preferred localizations, then the development one. With fr preferred and
  // subdirectory sub, the second place tried is fr.lproj/sub/Menu.txt.
  std::vector<std::filesystem::path> folders{resources};
  auto addLocalization = [&](const std::string& localization) {
    folders.push_back(resources / (localization + std::string(localizationFolderExtension)));
  };
  for (const auto& localization : preferredLocalizations()) addLocalization(localization);
  // This may repeat a folder already listed, which only costs one more check.
  if (auto development = developmentLocalization()) addLocalization(*development);
  for (const auto& folder : folders) {
    auto candidate = folder / subdirectory / fileName;
    if (FileManager::fileExists(candidate)) return candidate.lexically_normal().string();
  }
  return std::nullopt;
}

std::optional<URL> Bundle::urlForResource(std::string_view name, std::string_view extension,
                                          std::string_view subdirectory) const {
  auto path = pathForResource(name, extension, subdirectory);
  if (!path) return std::nullopt;
  return URL::fileURLWithPath(*path);
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> result;
  std::error_code error;
  for (std::filesystem::directory_iterator it(resourcePath(), error), end; !error && it != end;
       it.increment(error)) {
    const auto name = it->path().filename().string();
    // The length test skips a folder named just .lproj, which would give an empty name; en.lproj
    // gives en.
    if (name.size() > localizationFolderExtension.size() && name.ends_with(localizationFolderExtension) &&
        it->is_directory(error)) {
      result.push_back(name.substr(0, name.size() - localizationFolderExtension.size()));
    }
  }
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(result.begin(), result.end());
  return result;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
  // The platform:: prefix is needed, since the member of the same name hides the free function.
  return platform::preferredLocalizations(localizations(), preferredLanguages(), developmentLocalization());
}

// Works on any list of names and, unlike the member above, passes no development localization.
// Without preferences it uses preferredLanguages().
std::vector<std::string> Bundle::preferredLocalizationsFrom(
    const std::vector<std::string>& localizations, const std::optional<std::vector<std::string>>& preferences) {
  return platform::preferredLocalizations(localizations, preferences ? *preferences : preferredLanguages());
}

}  // namespace platform
