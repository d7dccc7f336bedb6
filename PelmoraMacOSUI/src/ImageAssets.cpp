#include "PelmoraMacOSUI/ImageAssets.hpp"

#include "PelmoraMacOSUI/PelmoraMacOSUIResources.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Image/BundleImages.hpp"

namespace pelmora {
namespace {

/// The image `name` of the application, else of the first loaded bundle that has it.
std::optional<platform::Image> findImage(const std::string& name) {
  if (auto image = platform::Image::named(name)) return image;
  (void)PelmoraMacOSUIResources::bundle();  // counts the toolkit's resources among the loaded bundles
  for (const auto& bundle : platform::Bundle::allBundles()) {
    auto image = platform::imageForResource(*bundle, name);
    if (!image) continue;
    image->setName(name);
    return image;
  }
  return std::nullopt;
}

}  // namespace

platform::Image imageNamed(const ImageAssetName& name, std::optional<bool> isTemplate) {
  const auto found = findImage(name.rawValue());
  if (!found) {
    platform::fatalError("The image resource \"" + name.rawValue() + "\" is missing from the toolkit's resources");
  }
  platform::Image image(found->size());
  for (const auto& representation : found->representations()) image.addRepresentation(representation);
  image.setTemplate(isTemplate.value_or(found->isTemplate()));
  return image;
}

}  // namespace pelmora
