#include "Platform/UniformTypes/UniformType.hpp"

#include "Platform/Text/Ascii.hpp"
#include "UniformTypes/MimeGlobs.hpp"

namespace platform {
namespace {

constexpr std::string_view kDataIdentifier = "public.data";
/// The media type of folders, mount points, devices and the other file-system items.
constexpr std::string_view kInodeMediaType = "inode/";

}  // namespace

const UniformType& UniformType::data() {
  static const auto* type = new UniformType(std::string(kDataIdentifier));
  return *type;
}

std::optional<UniformType> UniformType::withFilenameExtension(std::string_view filenameExtension,
                                                               const UniformType& supertype) {
  if (filenameExtension.empty() || filenameExtension.find('/') != std::string_view::npos) return std::nullopt;
  for (std::string& mimeType : mime::mimeTypesForExtension(filenameExtension)) {
    UniformType candidate(std::move(mimeType));
    if (candidate.conforms(supertype)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> UniformType::preferredMIMEType() const {
  if (identifier_ == kDataIdentifier) return std::nullopt;
  return identifier_;
}

bool UniformType::conforms(const UniformType& supertype) const {
  if (identifier_ == supertype.identifier_) return true;
  if (supertype.identifier_ == kDataIdentifier) {
    std::string_view mediaType = std::string_view(identifier_).substr(0, kInodeMediaType.size());
    return !asciiEqualsIgnoringCase(mediaType, kInodeMediaType);
  }
  return false;
}

}  // namespace platform
