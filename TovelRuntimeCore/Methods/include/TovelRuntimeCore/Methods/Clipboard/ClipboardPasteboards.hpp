#pragma once
// What the clipboard methods share: which pasteboard a call addresses, the
// portable format names pages and the backend use and the pasteboard types
// they stand for, putting an image on a pasteboard in several forms, and
// the data URL an image arrives in.
//
// Pasteboard selector: the parameter "type", else "pasteboard" (strings
// only). "clipboard", "selection" and "general" are the general pasteboard;
// "find", "drag", "font" and "ruler" the system's pasteboards of those
// uses; any other name a pasteboard of that name, made on first use. No
// selector: the general pasteboard. Names match exactly.
//
// Formats, matched exactly:
//   "text/plain" "public/utf8-plain-text" "public.utf8-plain-text" "NSStringPboardType"  text
//   "text/html" "public/html" "public.html"                                              HTML
//   "text/rtf" "application/rtf" "public/rtf" "public.rtf"                               RTF
//   "image/png" "public/png" "public.png"                                                PNG
//   "image/tiff" "public/tiff" "public.tiff"                                             TIFF
//   "text/uri-list" "public/url" "public.url" "NSURLPboardType"                          web address
//   "public/file-url" "public.file-url"                                                  file URL
// any other name is a type of that name. Readers look for "text/uri-list"
// under the web-address type, then the file-URL type; writers use the
// web-address type alone. Types are reported as "text/plain", "text/html",
// "text/rtf", "image/png", "image/tiff", "text/uri-list" (both URL types)
// or their own name.
//
// Main actor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "Platform/Image/Image.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace tovel::clipboard {

/// The title of a bookmark.
inline const platform::PasteboardType urlNamePasteboardType{"public.url-name"};
/// The same, for readers of the old type names.
inline const platform::PasteboardType legacyURLNamePasteboardType{"NSURLNamePboardType"};

/// The pasteboard the call's `params` (none: none) select.
std::shared_ptr<platform::Pasteboard> resolvePasteboard(const boost::json::object* params);

/// The one type a writer uses for `format`; nothing for the empty format,
/// which names no type.
std::optional<platform::PasteboardType> pasteboardType(std::string_view format);
/// The types a reader tries for `format`, in order (one or two; none for
/// the empty format).
std::vector<platform::PasteboardType> pasteboardTypes(std::string_view format);
/// The format name `type` is reported as.
std::string formatName(const platform::PasteboardType& type);

/// Writes `image` to `pasteboard` without clearing it: with no list (or an
/// empty one) as PNG, then as TIFF; else each of "png", "tiff" and "pdf" the
/// list names, in its order (a name given twice is written twice, the
/// second replacing the first; other names are skipped). A form that
/// cannot be made is left out.
void writeImageRepresentations(const platform::Image& image, platform::Pasteboard& pasteboard,
                               const std::optional<std::vector<std::string>>& formats);

/// The image in `dataURL`: exactly two pieces around one ",", the second
/// strict Base64 (the first is not looked at). Throws `invalidParams`
/// "Invalid data URL format" when it is not, `executionFailed` "Failed to
/// create image from data" when the bytes are no image the decoder reads.
platform::Image imageFromDataURL(std::string_view dataURL);

}  // namespace tovel::clipboard
