#include "TovelRuntimeCore/Methods/Clipboard/ClipboardPasteboards.hpp"

#include <array>
#include <exception>
#include <utility>

#include <boost/json/object.hpp>

#include "Platform/Graphics/PDF.hpp"
#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"

namespace tovel::clipboard {
namespace {

constexpr const char* invalidDataURLText = "Invalid data URL format";

/// The pasteboard name of a selector; nothing for the general pasteboard.
std::optional<std::string_view> systemPasteboardName(std::string_view selector) {
  if (selector == "clipboard" || selector == "selection" || selector == "general") return std::nullopt;
  if (selector == "find") return platform::pasteboardNameFind;
  if (selector == "drag") return platform::pasteboardNameDrag;
  if (selector == "font") return platform::pasteboardNameFont;
  if (selector == "ruler") return platform::pasteboardNameRuler;
  return selector;
}

struct FormatNames {
  const platform::PasteboardType* type;
  std::array<std::string_view, 4> names;
};

/// The names of each known type; unused places stay empty.
const std::array<FormatNames, 7>& knownFormats() {
  static const std::array<FormatNames, 7> formats{{
      {&platform::pasteboardTypeString,
       {"text/plain", "public/utf8-plain-text", "public.utf8-plain-text", "NSStringPboardType"}},
      {&platform::pasteboardTypeHTML, {"text/html", "public/html", "public.html", ""}},
      {&platform::pasteboardTypeRTF, {"text/rtf", "application/rtf", "public/rtf", "public.rtf"}},
      {&platform::pasteboardTypePNG, {"image/png", "public/png", "public.png", ""}},
      {&platform::pasteboardTypeTIFF, {"image/tiff", "public/tiff", "public.tiff", ""}},
      {&platform::pasteboardTypeURL, {"text/uri-list", "public/url", "public.url", "NSURLPboardType"}},
      {&platform::pasteboardTypeFileURL, {"public/file-url", "public.file-url", "", ""}},
  }};
  return formats;
}

std::optional<platform::Data> tiffData(const platform::Image& image) {
  try {
    return image.tiffRepresentation();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeIfMade(platform::Pasteboard& pasteboard, std::optional<platform::Data> data,
                 const platform::PasteboardType& type) {
  if (data) pasteboard.setData(std::move(*data), type);
}

}  // namespace

std::shared_ptr<platform::Pasteboard> resolvePasteboard(const boost::json::object* params) {
  if (params == nullptr) return platform::Pasteboard::general();
  std::optional<std::string_view> selector;
  for (const char* key : {"type", "pasteboard"}) {
    if (const auto* value = params->if_contains(key); value != nullptr && value->is_string()) {
      selector = std::string_view(value->get_string());
      break;
    }
  }
  if (!selector) return platform::Pasteboard::general();
  const auto name = systemPasteboardName(*selector);
  return name ? platform::Pasteboard::withName(*name) : platform::Pasteboard::general();
}

std::optional<platform::PasteboardType> pasteboardType(std::string_view format) {
  if (format.empty()) return std::nullopt;
  for (const auto& known : knownFormats()) {
    for (auto name : known.names) {
      if (!name.empty() && name == format) return *known.type;
    }
  }
  return platform::PasteboardType(std::string(format));
}

std::vector<platform::PasteboardType> pasteboardTypes(std::string_view format) {
  if (format == "text/uri-list") return {platform::pasteboardTypeURL, platform::pasteboardTypeFileURL};
  if (auto type = pasteboardType(format)) return {std::move(*type)};
  return {};
}

std::string formatName(const platform::PasteboardType& type) {
  if (type == platform::pasteboardTypeString) return "text/plain";
  if (type == platform::pasteboardTypeHTML) return "text/html";
  if (type == platform::pasteboardTypeRTF) return "text/rtf";
  if (type == platform::pasteboardTypePNG) return "image/png";
  if (type == platform::pasteboardTypeTIFF) return "image/tiff";
  if (type == platform::pasteboardTypeURL || type == platform::pasteboardTypeFileURL) return "text/uri-list";
  return type.rawValue();
}

void writeImageRepresentations(const platform::Image& image, platform::Pasteboard& pasteboard,
                               const std::optional<std::vector<std::string>>& formats) {
  if (!formats || formats->empty()) {
    writeIfMade(pasteboard, pngData(image), platform::pasteboardTypePNG);
    writeIfMade(pasteboard, tiffData(image), platform::pasteboardTypeTIFF);
    return;
  }
  for (const auto& name : *formats) {
    if (name == "png") {
      writeIfMade(pasteboard, pngData(image), platform::pasteboardTypePNG);
    } else if (name == "tiff") {
      writeIfMade(pasteboard, tiffData(image), platform::pasteboardTypeTIFF);
    } else if (name == "pdf") {
      writeIfMade(pasteboard, platform::imagePDFData(image), platform::pasteboardTypePDF);
    }
  }
}

platform::Image imageFromDataURL(std::string_view dataURL) {
  const auto comma = dataURL.find(',');
  if (comma == std::string_view::npos || dataURL.find(',', comma + 1) != std::string_view::npos) {
    throw NativeMethodError::invalidParams(invalidDataURLText);
  }
  platform::Data bytes;
  if (!platform::Data::fromBase64(dataURL.substr(comma + 1), bytes)) {
    throw NativeMethodError::invalidParams(invalidDataURLText);
  }
  try {
    return platform::Image::withData(bytes.bytes());
  } catch (const std::exception&) {
    throw NativeMethodError::executionFailed("Failed to create image from data");
  }
}

}  // namespace tovel::clipboard
