#include "Platform/UniformTypes/UniformType.hpp"

#include "Platform/Text/Ascii.hpp"
#include "UniformTypes/MimeGlobs.hpp"

namespace platform {
namespace {

constexpr std::string_view kDataIdentifier = "public.data";
constexpr std::string_view kPackageIdentifier = "public.package";
constexpr std::string_view kTovelPackageIdentifier = "dev.tovel.package";
constexpr std::string_view kTovelPackageExtension = "tovel";
constexpr std::string_view kDynamicPrefix = "dyn:";
/// The media type of folders, mount points, devices and the other file-system items.
constexpr std::string_view kInodeMediaType = "inode/";

std::string lowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = asciiLower(c);
  return result;
}

}  // namespace

const UniformType& UniformType::data() {
  static const auto* type = new UniformType(std::string(kDataIdentifier));
  return *type;
}

const UniformType& UniformType::package() {
  static const auto* type = new UniformType(std::string(kPackageIdentifier));
  return *type;
}

const UniformType& UniformType::tovelPackage() {
  static const auto* type = new UniformType(std::string(kTovelPackageIdentifier), std::string(kTovelPackageExtension),
                                            std::make_shared<const UniformType>(package()));
  return *type;
}

std::optional<UniformType> UniformType::withFilenameExtension(std::string_view filenameExtension,
                                                               const UniformType& supertype) {
  if (filenameExtension.empty() || filenameExtension.find('/') != std::string_view::npos) return std::nullopt;
  if (tovelPackage().conforms(supertype) && lowercased(filenameExtension) == kTovelPackageExtension) {
    return tovelPackage();
  }
  for (std::string& mimeType : mime::mimeTypesForExtension(filenameExtension)) {
    UniformType candidate(std::move(mimeType));
    if (candidate.conforms(supertype)) return candidate;
  }
  return std::nullopt;
}

std::optional<UniformType> UniformType::withFilenameExtensionOrDynamic(std::string_view filenameExtension,
                                                                        const UniformType& supertype) {
  if (auto known = withFilenameExtension(filenameExtension, supertype)) return known;
  if (filenameExtension.empty() || filenameExtension.find('/') != std::string_view::npos) return std::nullopt;
  std::string extension = lowercased(filenameExtension);
  std::string identifier = std::string(kDynamicPrefix) + extension + "@" + supertype.identifier();
  return UniformType(std::move(identifier), std::move(extension), std::make_shared<const UniformType>(supertype));
}

std::optional<std::string> UniformType::preferredMIMEType() const {
  if (identifier_ == kDataIdentifier || identifier_ == kPackageIdentifier || filenameExtension_) return std::nullopt;
  return identifier_;
}

bool UniformType::isDynamic() const { return identifier_.starts_with(kDynamicPrefix); }

bool UniformType::conforms(const UniformType& supertype) const {
  if (identifier_ == supertype.identifier_) return true;
  if (supertype_) return supertype_->conforms(supertype);
  if (identifier_ == kPackageIdentifier || identifier_ == kDataIdentifier) return false;
  if (supertype.identifier_ == kDataIdentifier) {
    std::string_view mediaType = std::string_view(identifier_).substr(0, kInodeMediaType.size());
    return !asciiEqualsIgnoringCase(mediaType, kInodeMediaType);
  }
  return false;
}

}  // namespace platform
