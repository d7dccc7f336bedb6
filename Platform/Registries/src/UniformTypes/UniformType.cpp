/*
 * Names the type of a file-system item or a file-name extension. An item is first sorted by what
 * it is on disk; folders and regular files then go through withFilenameExtension, which tries the
 * built-in types before those of the MIME database and keeps the first that conforms to the wanted
 * supertype. Extensions nobody knows can get a dynamic type that carries its extension and
 * supertype in its identifier. The conformance test is what keeps package types and plain file
 * types apart in these lookups.
 */
#include "Platform/UniformTypes/UniformType.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "Platform/Text/Ascii.hpp"
#include "UniformTypes/MimeGlobs.hpp"

namespace platform {
namespace {

constexpr std::string_view kDataIdentifier = "public.data";
constexpr std::string_view kPackageIdentifier = "public.package";
constexpr std::string_view kTovelPackageIdentifier = "dev.tovel.package";
constexpr std::string_view kTovelPackageExtension = "tovel";
constexpr std::string_view kApplicationBundleIdentifier = "public.application-bundle";
constexpr std::string_view kApplicationBundleExtension = "app";
constexpr std::string_view kDiskImageIdentifier = "application/x-zstd-compressed-tar";
constexpr std::string_view kDiskImageExtension = "tzst";
constexpr std::string_view kFolderIdentifier = "inode/directory";
constexpr std::string_view kDynamicPrefix = "dyn:";
/// The media type of folders, mount points, devices and the other file-system items.
constexpr std::string_view kInodeMediaType = "inode/";

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

/// The "inode/..." type of a file-system item that holds no content.
std::string_view inodeTypeOf(mode_t mode) {
  // Only the file-type bits decide; the mask removes the permission bits.
  switch (mode & S_IFMT) {
    case S_IFLNK: return "inode/symlink";
    case S_IFCHR: return "inode/chardevice";
    case S_IFBLK: return "inode/blockdevice";
    case S_IFSOCK: return "inode/socket";
    case S_IFIFO: return "inode/fifo";
    default: return kFolderIdentifier;
  }
}

}  // namespace

// Allocated once and never freed, like the other shared types below, so the reference stays valid
// even while static objects are destroyed at exit.
const UniformType& UniformType::data() {
  static const auto* type = new UniformType(std::string(kDataIdentifier));
  return *type;
}

const UniformType& UniformType::package() {
  static const auto* type = new UniformType(std::string(kPackageIdentifier));
  return *type;
}

// Holds its own copy of the package type as supertype, which is how conforms(package()) succeeds.
const UniformType& UniformType::tovelPackage() {
  static const auto* type = new UniformType(std::string(kTovelPackageIdentifier), std::string(kTovelPackageExtension),
                                            std::make_shared<const UniformType>(package()));
  return *type;
}

const UniformType& UniformType::applicationBundle() {
  static const auto* type =
      new UniformType(std::string(kApplicationBundleIdentifier), std::string(kApplicationBundleExtension),
                      std::make_shared<const UniformType>(package()));
  return *type;
}

// The identifier is itself a MIME type, so preferredMIMEType returns it as it stands.
const UniformType& UniformType::diskImage() {
  static const auto* type = new UniformType(std::string(kDiskImageIdentifier), std::string(kDiskImageExtension));
  return *type;
}

// Throws std::system_error when the item cannot be examined. Symbolic links are not followed: a
// link to a folder is "inode/symlink".
UniformType UniformType::contentTypeOfItem(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  }
  // Drops the leading dot. Only the last extension counts, "gz" for "a.tar.gz"; "name." and
  // ".profile" give an empty one, which no type matches.
  const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
  if (S_ISDIR(status.st_mode)) {
    // A folder takes a type from its name only if that type is a package; otherwise it is a plain
    // folder, whatever its extension.
    if (auto package = withFilenameExtension(extension, UniformType::package())) return *package;
    return UniformType(std::string(kFolderIdentifier));
  }
  if (!S_ISREG(status.st_mode)) return UniformType(std::string(inodeTypeOf(status.st_mode)));
  if (auto typed = withFilenameExtension(extension)) return *typed;
  return data();
}

std::optional<UniformType> UniformType::withFilenameExtension(std::string_view filenameExtension,
                                                               const UniformType& supertype) {
  if (filenameExtension.empty() || filenameExtension.find('/') != std::string_view::npos) return std::nullopt;
  const std::string extension = lowercased(filenameExtension);
  for (const UniformType* known : {&tovelPackage(), &applicationBundle(), &diskImage()}) {
    // The dereference relies on each type in the list having been made with an extension.
    if (known->conforms(supertype) && extension == *known->filenameExtension_) return *known;
  }
  // Passes the extension as given, not lowercased, because case-sensitive globs tell "C" from "c".
  for (std::string& mimeType : mime::mimeTypesForExtension(filenameExtension)) {
    UniformType candidate(std::move(mimeType));
    if (candidate.conforms(supertype)) return candidate;
  }
  return std::nullopt;
}

std::optional<UniformType> UniformType::withFilenameExtensionOrDynamic(std::string_view filenameExtension,
                                                                        const UniformType& supertype) {
  if (auto known = withFilenameExtension(filenameExtension, supertype)) return known;
  // Checked again because an empty result above does not tell an unusable extension from an
  // unknown one.
  if (filenameExtension.empty() || filenameExtension.find('/') != std::string_view::npos) return std::nullopt;
  std::string extension = lowercased(filenameExtension);
  std::string identifier = std::string(kDynamicPrefix) + extension + "@" + supertype.identifier();
  return UniformType(std::move(identifier), std::move(extension), std::make_shared<const UniformType>(supertype));
}

// The dynamic test is needed besides the slash test: "dyn:foo@inode/directory" holds a slash but
// is no MIME type.
std::optional<std::string> UniformType::preferredMIMEType() const {
  // The database's types (and disk images) are named by their MIME type.
  if (isDynamic() || identifier_.find('/') == std::string::npos) return std::nullopt;
  return identifier_;
}

bool UniformType::isDynamic() const { return identifier_.starts_with(kDynamicPrefix); }

// Follows the chain of supertypes until an identifier matches or the chain ends. The rules below
// therefore apply only to a type without a supertype.
bool UniformType::conforms(const UniformType& supertype) const {
  if (identifier_ == supertype.identifier_) return true;
  if (supertype_) return supertype_->conforms(supertype);
  if (identifier_ == kPackageIdentifier || identifier_ == kDataIdentifier) return false;
  // Such a type counts as data unless its media type is "inode": "text/plain" conforms,
  // "inode/directory" does not.
  if (supertype.identifier_ == kDataIdentifier) {
    std::string_view mediaType = std::string_view(identifier_).substr(0, kInodeMediaType.size());
    return !asciiEqualsIgnoringCase(mediaType, kInodeMediaType);
  }
  return false;
}

}  // namespace platform
