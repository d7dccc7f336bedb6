/*
 * Reads and writes pasteboard content for the clipboard calls, turning JSON parameters into
 * pasteboard types and back. The methods work on the pasteboard that clipboard::resolvePasteboard
 * picks from the parameters, except the find-text pair, which goes straight to the find
 * pasteboard. Writers deal with their required input first, then clear, then set one or more
 * types, so a rejected call leaves the old content in place. Readers answer missing content with
 * empty values rather than errors. Nothing here awaits, so no suspension falls between a clear and
 * the writes after it.
 */
#include "TovelRuntimeCore/Methods/Clipboard/ClipboardMethods.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Values/Data.hpp"
#include "Platform/Values/URL.hpp"
#include "TovelRuntimeCore/Methods/Clipboard/ClipboardPasteboards.hpp"
#include "TovelRuntimeCore/Methods/Image/PNGData.hpp"

namespace tovel {
namespace {

namespace json = boost::json;
using platform::Pasteboard;
using platform::PasteboardType;


/// `type`'s text on the pasteboard `params` select, or the empty string.
json::object readString(const json::object* params, const char* key, const PasteboardType& type) {
  // An absent type and an empty text give the same answer, so callers cannot tell them apart from
  // this result.
  return {{key, clipboard::resolvePasteboard(params)->stringForType(type).value_or("")}};
}

/// Clears the pasteboard `params` select and writes `text` under `type`.
void replaceWithString(const json::object* params, std::string_view text, const PasteboardType& type) {
  const auto pasteboard = clipboard::resolvePasteboard(params);
  // Clearing drops the content of every type, not just `type`. Without it, an older HTML or image
  // form could stay beside the new text and be pasted instead.
  pasteboard->clearContents();
  pasteboard->setString(text, type);
}

// Adds a link to what the pasteboard already holds, so the caller must clear first. The title goes
// under both the current and the legacy name type, the two that ReadClipboardBookmarkMethod tries
// in turn.
void writeBookmarkEntries(Pasteboard& pasteboard, std::string_view title, std::string_view url) {
  pasteboard.setString(url, platform::pasteboardTypeURL);
  pasteboard.setString(title, clipboard::urlNamePasteboardType);
  pasteboard.setString(title, clipboard::legacyURLNamePasteboardType);
}

/// The JSON list of `types`' format names.
json::array formatNames(const std::vector<PasteboardType>& types) {
  json::array names;
  // Names keep the order of `types`, and there is one for every type, with no removal of repeats.
  for (const auto& type : types) names.emplace_back(clipboard::formatName(type));
  return names;
}

/// `object` when every value in it is a string.
bool holdsOnlyStrings(const json::object& object) {
  for (const auto& entry : object) {
    if (!entry.value().is_string()) return false;
  }
  // An empty object gets here as well, so callers that need certain keys must still look for them.
  return true;
}

// A missing key and a value that is not a string both give nullopt. The text is copied, so the
// result does not depend on the object staying alive.
std::optional<std::string> stringMember(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

/// The "custom" entries of clipboard.writeMulti: every value an object of
/// strings, else none of them.
void writeCustomEntries(Pasteboard& pasteboard, const json::object& custom) {
  // The whole object is checked before the first write, so a bad entry cannot leave half of the
  // set behind. With {"a": {"string": "x"}, "b": 5}, the number under "b" means that "a" is not
  // written either.
  for (const auto& entry : custom) {
    if (!entry.value().is_object() || !holdsOnlyStrings(entry.value().get_object())) return;
  }
  for (const auto& entry : custom) {
    const auto type = clipboard::pasteboardType(entry.key());
    // Unlike a malformed entry, a key that maps to no pasteboard type drops only itself, and the
    // rest are still written.
    if (!type) continue;
    const auto& fields = entry.value().get_object();
    // "string" wins when an entry has both fields, and "data" is then not looked at. An entry with
    // neither writes nothing.
    if (const auto text = stringMember(fields, "string")) {
      pasteboard.setString(*text, *type);
    } else if (const auto base64 = stringMember(fields, "data")) {
      platform::Data bytes;
      // Data that does not decode as base64 is passed over without an error, and the loop goes on.
      if (platform::Data::fromBase64(*base64, bytes)) pasteboard.setData(std::move(bytes), *type);
    }
  }
}

// Has the same fields as a successful read, so callers can use "data" and "size" without first
// testing "isEmpty".
json::object emptyImageResult() {
  return {{"isEmpty", true}, {"data", ""}, {"size", {{"width", 0}, {"height", 0}}}};
}

/// A point size as the integer a payload carries, truncated toward zero.
std::int64_t truncatedSide(double side) {
  // Written as a negated test so that NaN, which fails every comparison, also gives 0 along with
  // zero and negative sides.
  if (!(side > 0)) return 0;
  // Converting a double outside the integer's range is undefined behaviour, so large sides,
  // infinity included, stop at 9.0e18, just below the 64-bit maximum of about 9.22e18. An ordinary
  // 12.9 becomes 12.
  return side >= 9.0e18 ? std::int64_t{9'000'000'000'000'000'000} : static_cast<std::int64_t>(side);
}

}  // namespace

// ------------------------------------------------------------ typed content

platform::Async<json::value> ReadClipboardMethod::perform(const json::object* params) {
  co_return readString(params, "text", platform::pasteboardTypeString);
}

platform::Async<json::value> WriteClipboardMethod::perform(const json::object* params) {
  // Taken before replaceWithString clears anything, so a call without usable text leaves the
  // pasteboard alone.
  const std::string text = appparams::required<appparams::string>(params, "text");
  replaceWithString(params, text, platform::pasteboardTypeString);
  co_return true;
}

platform::Async<json::value> ReadClipboardHTMLMethod::perform(const json::object* params) {
  co_return readString(params, "html", platform::pasteboardTypeHTML);
}

platform::Async<json::value> WriteClipboardHTMLMethod::perform(const json::object* params) {
  const std::string markup = appparams::required<appparams::string>(params, "markup");
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  pasteboard->setString(markup, platform::pasteboardTypeHTML);
  // The optional plain text sits beside the markup as a second form of the same content, for
  // programs that cannot paste HTML. It has to follow the clear, which would otherwise remove it.
  if (const auto text = appparams::string(params, "text")) pasteboard->setString(*text, platform::pasteboardTypeString);
  co_return true;
}

platform::Async<json::value> ReadClipboardRTFMethod::perform(const json::object* params) {
  co_return readString(params, "rtf", platform::pasteboardTypeRTF);
}

platform::Async<json::value> WriteClipboardRTFMethod::perform(const json::object* params) {
  const std::string text = appparams::required<appparams::string>(params, "text");
  // The RTF source is passed through as a string, with no check that it is well-formed RTF.
  replaceWithString(params, text, platform::pasteboardTypeRTF);
  co_return true;
}

platform::Async<json::value> ReadClipboardImageMethod::perform(const json::object* params) {
  const auto pasteboard = clipboard::resolvePasteboard(params);
  // PNG data is preferred because it can be returned byte for byte. TIFF is tried only when there
  // is none, as it has to be decoded and encoded again.
  std::optional<platform::Data> png = pasteboard->dataForType(platform::pasteboardTypePNG);
  if (!png) {
    const auto tiff = pasteboard->dataForType(platform::pasteboardTypeTIFF);
    if (!tiff) co_return emptyImageResult();
    // A TIFF that cannot be decoded counts as no image, so the exception ends here and the caller
    // gets the empty result.
    try {
      png = pngData(platform::Image::withData(tiff->bytes()));
    } catch (const std::exception&) {
      png.reset();
    }
    // Covers both ways the conversion can fail: an exception above, or pngData giving no data.
    if (!png) co_return emptyImageResult();
  }
  std::int64_t width = 0;
  std::int64_t height = 0;
  try {
    // The PNG is decoded only to learn its size. Both sides stay 0 if that fails, while "isEmpty"
    // is still false because there are bytes to return.
    const auto size = platform::Image::withData(png->bytes()).size();
    width = truncatedSide(size.width);
    height = truncatedSide(size.height);
  } catch (const std::exception&) {
    // PNG data that is no image is handed on as it is, without a size.
  }
  co_return json::object{{"isEmpty", false},
                         {"data", pngDataURL(*png)},
                         {"size", {{"width", width}, {"height", height}}}};
}

platform::Async<json::value> WriteClipboardImageMethod::perform(const json::object* params) {
  const std::string dataURL = appparams::required<appparams::string>(params, "dataURL");
  // Decoded before the pasteboard is cleared, so a data URL that cannot be turned into an image
  // does not cost the user the current content.
  const platform::Image image = clipboard::imageFromDataURL(dataURL);
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  // "formats" is optional. Without it the helper receives nullopt, the same value
  // ClipboardWriteMultiMethod passes.
  clipboard::writeImageRepresentations(image, *pasteboard, appparams::stringArray(params, "formats"));
  co_return true;
}

platform::Async<json::value> ReadClipboardBookmarkMethod::perform(const json::object* params) {
  const auto pasteboard = clipboard::resolvePasteboard(params);
  auto url = pasteboard->stringForType(platform::pasteboardTypeURL);
  if (!url) {
    const auto urls = pasteboard->readURLs(false);
    // With no text under the URL type, the first URL object on the pasteboard is used, or an empty
    // string. Either way `url` holds a value from here on, which the dereference in the result
    // relies on.
    url = urls.empty() ? std::string() : urls.front().absoluteString();
  }
  auto title = pasteboard->stringForType(clipboard::urlNamePasteboardType);
  // The legacy name type is read only when the current one is absent. An empty title under the
  // current type is kept as it is.
  if (!title) title = pasteboard->stringForType(clipboard::legacyURLNamePasteboardType);
  co_return json::object{{"title", title.value_or("")}, {"url", *url}};
}

platform::Async<json::value> WriteClipboardBookmarkMethod::perform(const json::object* params) {
  const auto title = appparams::string(params, "title");
  const auto url = appparams::string(params, "url");
  if (!title || !url) throw NativeMethodError::invalidParams("title and url are required");
  // The parsed URL serves only as a check. What gets written is the caller's own string, not a
  // normalized form of it.
  if (!platform::URL::fromString(*url)) throw NativeMethodError::invalidParams("Invalid URL");
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  writeBookmarkEntries(*pasteboard, *title, *url);
  co_return true;
}

platform::Async<json::value> ReadClipboardFindTextMethod::perform(const json::object*) {
  // The find pasteboard is the one macOS applications share for their search text, separate from
  // the copy and paste content. The parameters are therefore not consulted.
  const auto text = Pasteboard::withName(platform::pasteboardNameFind)->stringForType(platform::pasteboardTypeString);
  co_return json::object{{"text", text.value_or("")}};
}

platform::Async<json::value> WriteClipboardFindTextMethod::perform(const json::object* params) {
  const std::string text = appparams::required<appparams::string>(params, "text");
  // Uses the same fixed pasteboard as the read method, so setting the search text leaves the
  // general clipboard untouched.
  const auto pasteboard = Pasteboard::withName(platform::pasteboardNameFind);
  pasteboard->clearContents();
  pasteboard->setString(text, platform::pasteboardTypeString);
  co_return true;
}

platform::Async<json::value> ClearClipboardMethod::perform(const json::object* params) {
  clipboard::resolvePasteboard(params)->clearContents();
  co_return true;
}

// ------------------------------------------------------------ formats, bytes and items

platform::Async<json::value> ClipboardAvailableFormatsMethod::perform(const json::object* params) {
  co_return json::object{{"formats", formatNames(clipboard::resolvePasteboard(params)->types())}};
}

platform::Async<json::value> ClipboardHasFormatMethod::perform(const json::object* params) {
  const std::string format = appparams::required<appparams::string>(params, "format");
  const auto pasteboard = clipboard::resolvePasteboard(params);
  // One format name can stand for several pasteboard types, and finding any of them is enough for
  // a true answer.
  co_return json::object{{"has", pasteboard->availableTypeFromArray(clipboard::pasteboardTypes(format)).has_value()}};
}

platform::Async<json::value> ClipboardReadFormatMethod::perform(const json::object* params) {
  const std::string format = appparams::required<appparams::string>(params, "format");
  const auto pasteboard = clipboard::resolvePasteboard(params);
  // Text is the type's data read as UTF-8: a string of the type and bytes
  // that decode are one and the same here.
  for (const auto& type : clipboard::pasteboardTypes(format)) {
    // Candidates are tried in the order pasteboardTypes lists them, and the first that yields text
    // wins. An empty string counts as found and ends the search.
    if (auto text = pasteboard->stringForType(type)) co_return json::object{{"text", std::move(*text)}};
  }
  co_return json::object{{"text", ""}};
}

platform::Async<json::value> ClipboardReadBufferMethod::perform(const json::object* params) {
  const std::string format = appparams::required<appparams::string>(params, "format");
  const auto pasteboard = clipboard::resolvePasteboard(params);
  for (const auto& type : clipboard::pasteboardTypes(format)) {
    // Bytes travel as base64 because JSON strings cannot carry arbitrary binary data. As with
    // text, the first candidate type that has data decides the result.
    if (const auto data = pasteboard->dataForType(type)) co_return json::object{{"data", data->base64EncodedString()}};
  }
  co_return json::object{{"data", ""}};
}

platform::Async<json::value> ClipboardWriteBufferMethod::perform(const json::object* params) {
  const auto format = appparams::string(params, "format");
  const auto base64 = appparams::string(params, "data");
  platform::Data bytes;
  // The order of the tests matters: `base64` is dereferenced only once it is known to hold a
  // value, and the last test also fills `bytes`. All three failures share one error, raised before
  // the pasteboard is touched.
  if (!format || !base64 || !platform::Data::fromBase64(*base64, bytes)) {
    throw NativeMethodError::invalidParams("format and base64 data are required");
  }
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  // Writing goes to the single type from pasteboardType, whereas the readers try the whole list
  // from pasteboardTypes.
  if (const auto type = clipboard::pasteboardType(*format)) pasteboard->setData(std::move(bytes), *type);
  co_return true;
}

platform::Async<json::value> ClipboardWriteMultiMethod::perform(const json::object* params) {
  // The entries are all optional, so a missing parameter object is rejected here. An object
  // without any of them is accepted and simply leaves the pasteboard cleared.
  if (params == nullptr) throw NativeMethodError::invalidParams("parameters are required");
  std::optional<platform::Image> image;
  // The image is decoded ahead of the clear and written further down, so a failure here leaves the
  // old content in place.
  if (const auto dataURL = appparams::string(params, "image")) image = clipboard::imageFromDataURL(*dataURL);
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  // The single clear above serves all entries. Another one between them would remove the forms
  // already set, since these are meant to lie side by side under their own types.
  if (const auto text = appparams::string(params, "text")) pasteboard->setString(*text, platform::pasteboardTypeString);
  if (const auto html = appparams::string(params, "html")) pasteboard->setString(*html, platform::pasteboardTypeHTML);
  if (const auto rtf = appparams::string(params, "rtf")) pasteboard->setString(*rtf, platform::pasteboardTypeRTF);
  // A bookmark with any value that is not a string is skipped as a whole, so {"title": "A", "url":
  // "u", "x": 1} writes no link. The other entries are unaffected.
  if (const auto bookmark = appparams::dictionary(params, "bookmark"); bookmark && holdsOnlyStrings(*bookmark)) {
    const auto title = stringMember(*bookmark, "title");
    const auto url = stringMember(*bookmark, "url");
    if (title && url) writeBookmarkEntries(*pasteboard, *title, *url);
  }
  if (image) clipboard::writeImageRepresentations(*image, *pasteboard, std::nullopt);
  // Custom entries come last, after the standard types have been set.
  if (const auto custom = appparams::dictionary(params, "custom")) writeCustomEntries(*pasteboard, *custom);
  co_return true;
}

platform::Async<json::value> ClipboardReadFilePathsMethod::perform(const json::object* params) {
  const auto pasteboard = clipboard::resolvePasteboard(params);
  json::array paths;
  for (const auto& url : pasteboard->readURLs(true)) paths.emplace_back(url.path());
  // The legacy filename list is consulted only when no file URLs were found, so paths present in
  // both forms are not returned twice.
  if (paths.empty()) {
    const auto list =
        platform::cfCast<platform::CFArray>(pasteboard->propertyListForType(platform::legacyFilenamesPasteboardType));
    // The cast gives nothing when the property list is absent or is not an array, and the result
    // is then an empty path list.
    if (list) {
      for (std::size_t index = 0; index < list->count(); ++index) {
        const auto path = platform::cfCast<platform::CFString>(list->at(index));
        if (!path) {
          // One element that is not a string discredits the whole list, so paths already collected
          // are dropped. A list of "/a", 5, "/b" gives no paths, not just "/a".
          paths.clear();
          break;
        }
        paths.emplace_back(path->string());
      }
    }
  }
  co_return json::object{{"paths", std::move(paths)}};
}

platform::Async<json::value> ClipboardWriteFilePathsMethod::perform(const json::object* params) {
  const auto paths = appparams::stringArray(params, "paths");
  if (!paths) throw NativeMethodError::invalidParams("paths are required");
  std::vector<platform::URL> urls;
  // Runs parallel to `urls`: the same paths in the same order, as strings for the legacy list.
  // Both are complete before the pasteboard is cleared.
  std::vector<platform::CFTypeRef> names;
  urls.reserve(paths->size());
  names.reserve(paths->size());
  for (const auto& path : *paths) {
    urls.push_back(platform::URL::fileURLWithPath(path));
    names.push_back(platform::CFString::create(path));
  }
  const auto pasteboard = clipboard::resolvePasteboard(params);
  pasteboard->clearContents();
  pasteboard->writeFileURLs(urls);
  // Publishes the paths a second time for programs that know only the older filename type. It must
  // come after the clear, and it matches the fallback in ClipboardReadFilePathsMethod.
  pasteboard->setPropertyList(platform::CFArray::create(std::move(names)), platform::legacyFilenamesPasteboardType);
  co_return true;
}

platform::Async<json::value> ClipboardChangeCountMethod::perform(const json::object* params) {
  // The system raises this count when the pasteboard gets new content, so a caller can compare it
  // with an earlier value to notice a change without reading any data.
  co_return json::object{{"changeCount", clipboard::resolvePasteboard(params)->changeCount()}};
}

platform::Async<json::value> ClipboardItemsMethod::perform(const json::object* params) {
  json::array items;
  // When the pasteboard gives no item list, the answer is an empty "items" array. Otherwise there
  // is one entry per item, in order, with its format names but none of its data.
  if (const auto held = clipboard::resolvePasteboard(params)->pasteboardItems()) {
    for (const auto& item : *held) items.emplace_back(json::object{{"types", formatNames(item->types())}});
  }
  co_return json::object{{"items", std::move(items)}};
}

// Ties each method class to the name callers use, so changing a string here breaks existing
// callers. A new method class needs its own line here to be reachable through the registry.
void registerClipboardMethods(NativeMethodRegistry& registry) {
  registry.registerMethod(std::make_shared<ReadClipboardMethod>("clipboard.read"));
  registry.registerMethod(std::make_shared<WriteClipboardMethod>("clipboard.write"));
  registry.registerMethod(std::make_shared<ReadClipboardHTMLMethod>("clipboard.readHTML"));
  registry.registerMethod(std::make_shared<WriteClipboardHTMLMethod>("clipboard.writeHTML"));
  registry.registerMethod(std::make_shared<ReadClipboardRTFMethod>("clipboard.readRTF"));
  registry.registerMethod(std::make_shared<WriteClipboardRTFMethod>("clipboard.writeRTF"));
  registry.registerMethod(std::make_shared<ReadClipboardImageMethod>("clipboard.readImage"));
  registry.registerMethod(std::make_shared<WriteClipboardImageMethod>("clipboard.writeImage"));
  registry.registerMethod(std::make_shared<ReadClipboardBookmarkMethod>("clipboard.readBookmark"));
  registry.registerMethod(std::make_shared<WriteClipboardBookmarkMethod>("clipboard.writeBookmark"));
  registry.registerMethod(std::make_shared<ReadClipboardFindTextMethod>("clipboard.readFindText"));
  registry.registerMethod(std::make_shared<WriteClipboardFindTextMethod>("clipboard.writeFindText"));
  registry.registerMethod(std::make_shared<ClearClipboardMethod>("clipboard.clear"));
  registry.registerMethod(std::make_shared<ClipboardAvailableFormatsMethod>("clipboard.availableFormats"));
  registry.registerMethod(std::make_shared<ClipboardHasFormatMethod>("clipboard.has"));
  registry.registerMethod(std::make_shared<ClipboardReadFormatMethod>("clipboard.readFormat"));
  registry.registerMethod(std::make_shared<ClipboardReadBufferMethod>("clipboard.readBuffer"));
  registry.registerMethod(std::make_shared<ClipboardWriteBufferMethod>("clipboard.writeBuffer"));
  registry.registerMethod(std::make_shared<ClipboardWriteMultiMethod>("clipboard.writeMulti"));
  registry.registerMethod(std::make_shared<ClipboardReadFilePathsMethod>("clipboard.readFilePaths"));
  registry.registerMethod(std::make_shared<ClipboardWriteFilePathsMethod>("clipboard.writeFilePaths"));
  registry.registerMethod(std::make_shared<ClipboardChangeCountMethod>("clipboard.changeCount"));
  registry.registerMethod(std::make_shared<ClipboardItemsMethod>("clipboard.items"));
}

}  // namespace tovel
