/*
 * Checks the clipboard methods by calling them through a registry with JSON parameters and
 * comparing the JSON answers, and looks at the pasteboards directly where an answer alone would
 * not show what was stored. Parameters first select a pasteboard, format names are then mapped to
 * pasteboard types, and data is written to or read from that pasteboard. The general pasteboard is
 * new for each fixture test, but named ones are shared by name, so the fixture empties those it
 * uses. Steps in a list run in order on the same pasteboards and depend on what earlier steps left
 * there.
 */
#include "TovelRuntimeCore/Methods/Clipboard/ClipboardMethods.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Graphics/PDF.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/Clipboard/ClipboardPasteboards.hpp"
#include "TovelTesting/ImageTesting.hpp"
#include "../NativeMethodCalls.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::Data;
using platform::Pasteboard;
using platform::PasteboardItem;
using platform::PasteboardType;
using platform::testing::RGBA;

constexpr RGBA opaqueRed{255, 0, 0, 255};

std::string base64(std::string_view bytes) { return Data::fromString(bytes).base64EncodedString(); }

std::string pngDataURL(std::string_view png) { return "data:image/png;base64," + base64(png); }

// Keeps the pasteboard's own order, so comparisons check the order of the types as well as their
// presence.
std::vector<std::string> typeNames(const Pasteboard& pasteboard) {
  std::vector<std::string> names;
  for (const auto& type : pasteboard.types()) names.push_back(type.rawValue());
  return names;
}

/// A registry with the clipboard family, a fresh general pasteboard, and
/// the named pasteboards the tests use emptied.
class ClipboardMethodsTest : public ::testing::Test {
 protected:
  // The general pasteboard is installed before any call, since the methods find it through the
  // global. Asking for a name again gives the same pasteboard object, so the contents of named
  // ones would otherwise carry over from one test to the next.
  ClipboardMethodsTest() {
    registerClipboardMethods(registry_);
    Pasteboard::install(general);
    for (auto name : {platform::pasteboardNameFind, platform::pasteboardNameDrag, std::string_view("notes")}) {
      Pasteboard::withName(name)->clearContents();
    }
  }
  // Removes the global before the member that holds this pasteboard is destroyed.
  ~ClipboardMethodsTest() override { Pasteboard::install(nullptr); }

  // Takes the parameters as JSON text, where "null" stands for a call without parameters. Failures
  // are returned as strings that start with "error: ".
  json::value call(const std::string& method, const std::string& params) {
    return testing::callNativeMethodJSON(registry_, method, params);
  }
  // Takes a ready object instead, which spares the tests from quoting data URLs and binary text
  // inside JSON literals.
  json::value call(const std::string& method, const json::object& params) {
    return testing::callNativeMethod(registry_, method, params);
  }
  // Each step gives a method, its parameters and the expected answer. Steps are not independent: a
  // read sees what the writes before it left.
  void steps(const std::vector<testing::NativeMethodStep>& list) { testing::runNativeMethodSteps(registry_, list); }

  /// Fills the general pasteboard with one item of `entries`.
  void holds(const std::vector<std::pair<PasteboardType, std::string>>& entries) {
    // Clearing and writing both touch the change count, so a test that checks for an untouched
    // pasteboard must read the count after calling this.
    general->clearContents();
    auto item = std::make_shared<PasteboardItem>();
    for (const auto& [type, bytes] : entries) item->setData(Data::fromString(bytes), type);
    general->writeObjects({item});
  }

  std::shared_ptr<platform::HeadlessPasteboard> general = std::make_shared<platform::HeadlessPasteboard>();
  NativeMethodRegistry registry_;
};

TEST(ClipboardPasteboards, SelectorsPickTheGeneralASystemOrANamedPasteboard) {
  const auto find = Pasteboard::withName(platform::pasteboardNameFind);
  struct Case {
    const char* params;
    std::shared_ptr<Pasteboard> expected;
  };
  // A "type" that is a string wins over "pasteboard"; one of another kind, such as 5, is skipped
  // and "pasteboard" is used. With neither usable, or with "clipboard", "selection" or "general",
  // the answer is the general pasteboard. A name that is not a known selector names a pasteboard
  // itself, and case counts.
  const Case cases[] = {
      {"null", Pasteboard::general()},
      {"{}", Pasteboard::general()},
      {R"({"type": "clipboard"})", Pasteboard::general()},
      {R"({"pasteboard": "selection"})", Pasteboard::general()},
      {R"({"type": "general"})", Pasteboard::general()},
      {R"({"type": 5, "pasteboard": "find"})", find},
      {R"({"type": "notes", "pasteboard": "find"})", Pasteboard::withName("notes")},
      {R"({"type": "Find"})", Pasteboard::withName("Find")},
      {R"({"type": "drag"})", Pasteboard::withName(platform::pasteboardNameDrag)},
      {R"({"type": "font"})", Pasteboard::withName(platform::pasteboardNameFont)},
      {R"({"pasteboard": "ruler"})", Pasteboard::withName(platform::pasteboardNameRuler)},
      {R"({"type": null, "pasteboard": ["find"]})", Pasteboard::general()},
  };
  for (const auto& c : cases) {
    const json::value params = json::parse(c.params);
    // if_object gives a null pointer for the "null" row, which must select the general pasteboard
    // too. Pointers are compared, so it has to be the very same pasteboard and not one with equal
    // contents.
    EXPECT_EQ(clipboard::resolvePasteboard(params.if_object()), c.expected) << c.params;
  }
  // Without this the "Find" row would also pass if both spellings led to one pasteboard.
  EXPECT_NE(Pasteboard::withName("Find"), find);
}

TEST(ClipboardPasteboards, FormatNamesMapToTypesAndBack) {
  struct Case {
    const char* format;
    std::vector<std::string> readTypes;  // the first is the one written
  };
  // Reading may accept several types, whereas writing uses the first. Thus text/uri-list reads a
  // URL or else a file URL but writes public.url. Names match by exact case, and an unknown one
  // such as TEXT/PLAIN is taken as a type name unchanged; the empty name gives no type at all.
  const Case cases[] = {
      {"text/plain", {"public.utf8-plain-text"}},
      {"NSStringPboardType", {"public.utf8-plain-text"}},
      {"public/utf8-plain-text", {"public.utf8-plain-text"}},
      {"TEXT/PLAIN", {"TEXT/PLAIN"}},
      {"text/html", {"public.html"}},
      {"application/rtf", {"public.rtf"}},
      {"public/png", {"public.png"}},
      {"image/tiff", {"public.tiff"}},
      {"text/uri-list", {"public.url", "public.file-url"}},
      {"public.url", {"public.url"}},
      {"NSURLPboardType", {"public.url"}},
      {"public.file-url", {"public.file-url"}},
      {"com.example.note", {"com.example.note"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    for (const auto& type : clipboard::pasteboardTypes(c.format)) read.push_back(type.rawValue());
    EXPECT_EQ(read, c.readTypes) << c.format;
    const auto written = clipboard::pasteboardType(c.format);
    // A format can be written exactly when there is a type to read it from.
    EXPECT_EQ(written.has_value(), !c.readTypes.empty()) << c.format;
    if (written) {
      EXPECT_EQ(written->rawValue(), c.readTypes.front()) << c.format;
    }
  }
  // The way back is not an exact inverse: both URL types are reported as text/uri-list, and
  // public.rtf as text/rtf, although application/rtf leads to it as well. Types without a short
  // name, the old NSStringPboardType among them, are reported unchanged.
  const std::pair<const char*, const char*> reported[] = {
      {"public.utf8-plain-text", "text/plain"}, {"public.html", "text/html"},      {"public.rtf", "text/rtf"},
      {"public.png", "image/png"},              {"public.tiff", "image/tiff"},     {"public.url", "text/uri-list"},
      {"public.file-url", "text/uri-list"},     {"com.adobe.pdf", "com.adobe.pdf"}, {"NSStringPboardType", "NSStringPboardType"},
  };
  for (const auto& [type, name] : reported) EXPECT_EQ(clipboard::formatName(PasteboardType(type)), name) << type;
}

TEST_F(ClipboardMethodsTest, TextHTMLAndRTFAreWrittenAndReadPerPasteboard) {
  // The steps show that "notes" and the general pasteboard keep separate contents, that RTF is
  // stored without being parsed, and that HTML can carry a plain text beside it. A refused write
  // leaves the earlier contents readable.
  steps({
      {"clipboard.read", "null", R"({"text": ""})"},
      {"clipboard.write", R"({"text": 5})", "error: Invalid parameters: text is required"},
      {"clipboard.write", "null", "error: Invalid parameters: text is required"},
      {"clipboard.write", R"({"text": "grüße"})", "true"},
      {"clipboard.read", "{}", R"({"text": "grüße"})"},
      {"clipboard.write", R"({"text": "noted", "type": "notes"})", "true"},
      {"clipboard.read", R"({"pasteboard": "notes"})", R"({"text": "noted"})"},
      {"clipboard.read", "null", R"({"text": "grüße"})"},
      {"clipboard.writeRTF", R"({"text": "{\\rtf1 not checked"})", "true"},
      {"clipboard.readRTF", "null", R"({"rtf": "{\\rtf1 not checked"})"},
      {"clipboard.read", "null", R"({"text": ""})"},  // a write replaces everything
      {"clipboard.writeRTF", R"({})", "error: Invalid parameters: text is required"},
      {"clipboard.writeHTML", R"({"text": "plain"})", "error: Invalid parameters: markup is required"},
      {"clipboard.writeHTML", R"({"markup": "<b>x</b>", "text": "x"})", "true"},
      {"clipboard.readHTML", "null", R"({"html": "<b>x</b>"})"},
      {"clipboard.read", "null", R"({"text": "x"})"},
      {"clipboard.write", R"({"text": ""})", "true"},
      {"clipboard.read", "null", R"({"text": ""})"},
      {"clipboard.clear", R"({"type": "notes"})", "true"},
      {"clipboard.read", R"({"type": "notes"})", R"({"text": ""})"},
  });
  // A read answers an empty text both when one is stored and when nothing is, so the type list is
  // what tells the two apart.
  EXPECT_EQ(typeNames(*general), std::vector<std::string>{"public.utf8-plain-text"});  // the empty text is there
  // The text beside the markup is optional: a value of the wrong kind is left out, where
  // clipboard.write would refuse the call.
  EXPECT_EQ(call("clipboard.writeHTML", R"({"markup": "<i>y</i>", "text": 7})"), json::value(true));
  EXPECT_EQ(typeNames(*general), std::vector<std::string>{"public.html"});
  EXPECT_EQ(call("clipboard.clear", "null"), json::value(true));
  EXPECT_TRUE(general->types().empty());
}

TEST_F(ClipboardMethodsTest, FindTextAlwaysUsesTheFindPasteboard) {
  // The "type" given here is ignored by both find methods. The last two steps prove it: the
  // general pasteboard holds no text, while the find pasteboard has the needle.
  steps({
      {"clipboard.writeFindText", R"({"type": "general"})", "error: Invalid parameters: text is required"},
      {"clipboard.writeFindText", R"({"text": "needle", "type": "general"})", "true"},
      {"clipboard.readFindText", R"({"type": "general"})", R"({"text": "needle"})"},
      {"clipboard.read", "null", R"({"text": ""})"},
      {"clipboard.read", R"({"type": "find"})", R"({"text": "needle"})"},
  });
}

TEST_F(ClipboardMethodsTest, ImagesGoOnAsPNGTIFFAndPDFInTheOrderAsked) {
  const std::string dataURL = pngDataURL(platform::testing::solidPNG(3, 2, opaqueRed));
  // Writes the same picture with the given formats and returns the types that ended up on the
  // pasteboard. A null value leaves the "formats" key out altogether.
  const auto write = [&](const json::value& formats) {
    json::object params{{"dataURL", dataURL}};
    if (!formats.is_null()) params["formats"] = formats;
    EXPECT_EQ(call("clipboard.writeImage", params), json::value(true));
    return typeNames(*general);
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(write(nullptr), (Names{"public.png", "public.tiff"}));
  // An empty list means the same as none: PNG and TIFF.
  EXPECT_EQ(write(json::array{}), (Names{"public.png", "public.tiff"}));
  // The order of the list is the order on the pasteboard, which decides what a reader finds first.
  EXPECT_EQ(write(json::array{"pdf", "png"}), (Names{"com.adobe.pdf", "public.png"}));
  // A repeated format is written once, at its first place.
  EXPECT_EQ(write(json::array{"png", "png", "tiff"}), (Names{"public.png", "public.tiff"}));
  // Format names match by exact case, so "PNG" is as unknown as "bmp". The call still answers
  // true.
  EXPECT_EQ(write(json::array{"bmp", "PNG"}), Names{});  // cleared, nothing written
  // One entry that is no string voids the whole list, and the default of PNG and TIFF applies;
  // "tiff" is not picked out of it.
  EXPECT_EQ(write(json::array{"tiff", 5}), (Names{"public.png", "public.tiff"}));  // not a list of strings

  // Each form holds the picture: the PNG and TIFF its pixels, the PDF one
  // page of its size.
  EXPECT_EQ(write(json::array{"png", "tiff", "pdf"}), (Names{"public.png", "public.tiff", "com.adobe.pdf"}));
  for (const auto& type : {platform::pasteboardTypePNG, platform::pasteboardTypeTIFF}) {
    const auto image = platform::Image::withData(general->dataForType(type)->bytes());
    ASSERT_TRUE(image.cgImage()) << type.rawValue();
    EXPECT_EQ(image.cgImage()->width(), 3U);
    // Positions count from zero, so (2, 1) is the last pixel of the 3 by 2 picture.
    EXPECT_EQ(platform::testing::pixelAt(*image.cgImage(), 2, 1), opaqueRed);
  }
  const auto pdf = platform::PDFDocument::make(*general->dataForType(platform::pasteboardTypePDF));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->numberOfPages(), 1U);
  // One point of the page stands for one pixel of the picture.
  EXPECT_EQ(pdf->page(0)->mediaBox(), platform::CGRect(0, 0, 3, 2));
}

TEST_F(ClipboardMethodsTest, BadDataURLsFailBeforeThePasteboardIsTouched) {
  // Something must be on the pasteboard beforehand, or a wrong clearing would go unnoticed.
  holds({{platform::pasteboardTypeString, "kept"}});
  const std::string png = platform::testing::solidPNG(2, 2, opaqueRed);
  const std::string encoded = base64(png);
  // The first five rows fail on form: no comma, a second comma, a line break or a space within the
  // base64 text, and five characters where base64 needs groups of four. The others decode but
  // yield no image, which is a different error; an empty payload belongs here, since it decodes to
  // zero bytes.
  const std::pair<std::string, const char*> cases[] = {
      {"data:image/png;base64" + encoded, "Invalid parameters: Invalid data URL format"},
      {"data:image/png;base64," + encoded + ",", "Invalid parameters: Invalid data URL format"},
      {"data:image/png;base64," + encoded.substr(0, 8) + "\n" + encoded.substr(8),
       "Invalid parameters: Invalid data URL format"},
      {"data:image/png;base64, " + encoded, "Invalid parameters: Invalid data URL format"},
      {"data:image/png," + encoded.substr(0, 5), "Invalid parameters: Invalid data URL format"},
      {"data:image/png;base64," + base64("not an image"), "Execution failed: Failed to create image from data"},
      {"data:image/png;base64,", "Execution failed: Failed to create image from data"},
      {pngDataURL(platform::testing::pngHeaderOnly(100'000, 100'000)),
       "Execution failed: Failed to create image from data"},
  };
  const auto count = general->changeCount();
  for (const auto& [dataURL, error] : cases) {
    EXPECT_EQ(call("clipboard.writeImage", json::object{{"dataURL", dataURL}}), json::value(std::string("error: ") + error))
        << dataURL.substr(0, 60);
    // The text next to the bad image is valid but is not written either: the image is checked
    // before anything is cleared, so the call works as a whole or not at all.
    EXPECT_EQ(call("clipboard.writeMulti", json::object{{"image", dataURL}, {"text", "lost"}}),
              json::value(std::string("error: ") + error));
  }
  EXPECT_EQ(call("clipboard.writeImage", R"({"dataURL": 1})"),
            json::value("error: Invalid parameters: dataURL is required"));
  // The contents alone would not reveal a clear followed by the same write; an unchanged count
  // does.
  EXPECT_EQ(general->changeCount(), count);
  EXPECT_EQ(general->stringForType(platform::pasteboardTypeString), "kept");

  // Only the bytes count: a JPEG under a PNG header, or no header at all, is read.
  const auto jpeg = platform::ImageRep(platform::testing::solidBitmap(4, 4, opaqueRed), {4, 4})
                        .representationUsingType(platform::BitmapImageFileType::jpeg);
  EXPECT_EQ(call("clipboard.writeImage", json::object{{"dataURL", "data:image/png;base64," + jpeg.base64EncodedString()}}),
            json::value(true));
  EXPECT_EQ(call("clipboard.writeImage", json::object{{"dataURL", "," + encoded}}), json::value(true));
}

TEST_F(ClipboardMethodsTest, ReadImageAnswersPNGFromPNGOrTIFFElseTheEmptyResult) {
  // This is an answer and not an error, so callers have to look at isEmpty.
  const json::value empty = json::parse(R"({"isEmpty": true, "data": "", "size": {"width": 0, "height": 0}})");
  EXPECT_EQ(call("clipboard.readImage", "null"), empty);

  const std::string png = platform::testing::solidPNG(5, 3, opaqueRed);
  holds({{platform::pasteboardTypePNG, png}, {platform::pasteboardTypeTIFF, "ignored"}});
  // The PNG bytes are handed on exactly as stored, with no new encoding. The undecodable TIFF
  // beside them does no harm, because PNG is preferred.
  EXPECT_EQ(call("clipboard.readImage", "null"),
            (json::value{{"isEmpty", false}, {"data", pngDataURL(png)}, {"size", {{"width", 5}, {"height", 3}}}}));

  // TIFF alone is converted.
  const auto tiff = platform::Image(platform::testing::solidBitmap(4, 6, opaqueRed), {4, 6}).tiffRepresentation();
  holds({{platform::pasteboardTypeTIFF, std::string(tiff.asStringView())}});
  const auto fromTIFF = call("clipboard.readImage", "null").as_object();
  EXPECT_EQ(fromTIFF.at("isEmpty"), json::value(false));
  EXPECT_EQ(fromTIFF.at("size"), json::parse(R"({"width": 4, "height": 6})"));
  const std::string url(fromTIFF.at("data").as_string());
  // Must hold before the prefix is cut off below by its fixed length.
  ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
  Data decoded;
  // 22 is the length of "data:image/png;base64,".
  ASSERT_TRUE(Data::fromBase64(std::string_view(url).substr(22), decoded));
  const auto image = platform::Image::withData(decoded.bytes());
  // The last pixel of the 4 by 6 picture, so the conversion kept both its extent and its colour.
  EXPECT_EQ(platform::testing::pixelAt(*image.cgImage(), 3, 5), opaqueRed);

  // TIFF that is no image reads as nothing; PNG bytes that are no image are
  // handed on without a size.
  holds({{platform::pasteboardTypeTIFF, "broken"}});
  EXPECT_EQ(call("clipboard.readImage", "null"), empty);
  // Stored PNG is not decoded in order to be returned, only to learn its size. Bytes that give no
  // image therefore still come back with isEmpty false, and the size falls to 0 by 0.
  for (const std::string& bytes : {std::string("broken"), platform::testing::pngHeaderOnly(100'000, 100'000)}) {
    holds({{platform::pasteboardTypePNG, bytes}});
    EXPECT_EQ(call("clipboard.readImage", "null"),
              (json::value{{"isEmpty", false}, {"data", pngDataURL(bytes)}, {"size", {{"width", 0}, {"height", 0}}}}));
  }
  // The same bytes that were handed on as PNG read as empty under the TIFF type, since TIFF has to
  // be decoded before it can be converted.
  holds({{platform::pasteboardTypeTIFF, platform::testing::pngHeaderOnly(100'000, 100'000)}});
  EXPECT_EQ(call("clipboard.readImage", "null"), empty);
}

TEST_F(ClipboardMethodsTest, BookmarksCarryTheirTitleUnderBothNames) {
  // A URL with a bare space or no characters is invalid, while a missing or wrongly typed field
  // has an error of its own. After these failures the pasteboard is still empty. An accepted URL
  // is kept letter for letter: neither the capitals nor %7e are normalized.
  steps({
      {"clipboard.readBookmark", "null", R"({"title": "", "url": ""})"},
      {"clipboard.writeBookmark", R"({"title": "Home", "url": "https://example.com/a b"})",
       "error: Invalid parameters: Invalid URL"},
      {"clipboard.writeBookmark", R"({"title": "Home", "url": ""})", "error: Invalid parameters: Invalid URL"},
      {"clipboard.writeBookmark", R"({"title": "Home"})", "error: Invalid parameters: title and url are required"},
      {"clipboard.writeBookmark", R"({"title": 1, "url": "https://example.com"})",
       "error: Invalid parameters: title and url are required"},
      {"clipboard.readBookmark", "null", R"({"title": "", "url": ""})"},
      {"clipboard.writeBookmark", R"({"title": "Home", "url": "HTTPS://Example.com/%7e"})", "true"},
      {"clipboard.readBookmark", "null", R"({"title": "Home", "url": "HTTPS://Example.com/%7e"})"},
  });
  // The title is stored twice, under the newer type and the old one, so that readers of either
  // find it.
  EXPECT_EQ(typeNames(*general), (std::vector<std::string>{"public.url", "public.url-name", "NSURLNamePboardType"}));

  // A file URL object stands in for the URL text; the old title name is read too.
  general->clearContents();
  general->writeFileURLs({platform::URL::fileURLWithPath("/tmp/a b.txt")});
  general->setString("Old", clipboard::legacyURLNamePasteboardType);
  // The URL comes from the file URL, with the space of the path written as %20, and the title from
  // the old name alone.
  EXPECT_EQ(call("clipboard.readBookmark", "null"), json::parse(R"({"title": "Old", "url": "file:///tmp/a%20b.txt"})"));
}

TEST_F(ClipboardMethodsTest, FormatsAndHasFollowTheTypesOnThePasteboard) {
  holds({{platform::pasteboardTypeString, "a"}, {"com.example.note", "n"}});
  // Known types are reported under their short names and custom ones as they are, in pasteboard
  // order.
  EXPECT_EQ(call("clipboard.availableFormats", "null"), json::parse(R"({"formats": ["text/plain", "com.example.note"]})"));
  holds({{platform::pasteboardTypeURL, "https://x/"}, {platform::pasteboardTypeFileURL, "file:///x"}});
  // Both URL types have the same short name and each is listed, so the answer may contain
  // duplicates.
  EXPECT_EQ(call("clipboard.availableFormats", "null"), json::parse(R"({"formats": ["text/uri-list", "text/uri-list"]})"));
  EXPECT_EQ(call("clipboard.availableFormats", R"({"type": "notes"})"), json::parse(R"({"formats": []})"));

  // With a file URL alone, text/uri-list is found through its second type, but public.url stands
  // for itself only and is not.
  holds({{platform::pasteboardTypeFileURL, "file:///x"}});
  // "type" chooses the pasteboard and never the format, so a call with "type" alone fails for want
  // of a format.
  steps({
      {"clipboard.has", R"({"format": "text/uri-list"})", R"({"has": true})"},
      {"clipboard.has", R"({"format": "public.url"})", R"({"has": false})"},
      {"clipboard.has", R"({"format": "public.file-url"})", R"({"has": true})"},
      {"clipboard.has", R"({"format": ""})", R"({"has": false})"},
      {"clipboard.has", R"({"format": "text/uri-list", "type": "notes"})", R"({"has": false})"},
      {"clipboard.has", R"({"type": "text/plain"})", "error: Invalid parameters: format is required"},
      {"clipboard.readFormat", R"({"format": "text/uri-list"})", R"({"text": "file:///x"})"},
  });
}

TEST_F(ClipboardMethodsTest, FormatsReadAsTextOrBytesAndWriteAsBytes) {
  // The length is given because the bytes contain a zero, at which a plain literal would end. They
  // are not valid UTF-8 either, so they can be read as a buffer but not as text.
  holds({{"com.example.raw", std::string("\xff\x00\xfe", 3)}, {platform::pasteboardTypeHTML, "<p>"}});
  // Reading ff 00 fe as text gives an empty string, while as a buffer it gives "/wD+". A format
  // that is not on the pasteboard reads as empty data; only a missing or wrongly typed format name
  // is an error.
  steps({
      {"clipboard.readFormat", R"({"format": "com.example.raw"})", R"({"text": ""})"},
      {"clipboard.readBuffer", R"({"format": "com.example.raw"})", R"({"data": "/wD+"})"},
      {"clipboard.readFormat", R"({"format": "text/html"})", R"({"text": "<p>"})"},
      {"clipboard.readBuffer", R"({"format": "public.html"})", R"({"data": "PHA+"})"},
      {"clipboard.readBuffer", R"({"format": "text/plain"})", R"({"data": ""})"},
      {"clipboard.readFormat", "{}", "error: Invalid parameters: format is required"},
      {"clipboard.readBuffer", R"({"format": ["text/html"]})", "error: Invalid parameters: format is required"},
  });

  const auto count = general->changeCount();
  // The base64 must be exact: "aGk=" is accepted, but not with a line break after it nor without
  // its padding. Every fault in the parameters has the same error text.
  for (const char* bad : {R"({"format": "text/plain", "data": "aGk=\n"})", R"({"format": "text/plain", "data": "aGk"})",
                          R"({"format": "text/plain", "data": 5})", R"({"data": "aGk="})", "null"}) {
    EXPECT_EQ(call("clipboard.writeBuffer", bad), json::value("error: Invalid parameters: format and base64 data are required"))
        << bad;
  }
  // A refused buffer leaves the pasteboard as it was, neither cleared nor written.
  EXPECT_EQ(general->changeCount(), count);

  // text/uri-list is written as public.url, the first of its types, so the data is found under
  // that name and under NSURLPboardType too. Empty data is valid and still stores the type: its
  // buffer reads as empty, yet "has" answers true.
  steps({
      {"clipboard.writeBuffer", R"({"format": "text/uri-list", "data": "aHR0cHM6Ly94Lw=="})", "true"},
      {"clipboard.availableFormats", "null", R"({"formats": ["text/uri-list"]})"},
      {"clipboard.has", R"({"format": "public.url"})", R"({"has": true})"},
      {"clipboard.readFormat", R"({"format": "NSURLPboardType"})", R"({"text": "https://x/"})"},
      {"clipboard.writeBuffer", R"({"format": "application/x-empty", "data": ""})", "true"},
      {"clipboard.readBuffer", R"({"format": "application/x-empty"})", R"({"data": ""})"},
      {"clipboard.has", R"({"format": "application/x-empty"})", R"({"has": true})"},
  });
}

TEST_F(ClipboardMethodsTest, WriteMultiPutsEveryRepresentationOnOneItem) {
  // Only missing parameters are refused. An empty object is a valid write of nothing, and like any
  // other write it first clears what was there.
  steps({
      {"clipboard.writeMulti", "null", "error: Invalid parameters: parameters are required"},
      {"clipboard.write", R"({"text": "old"})", "true"},
      {"clipboard.writeMulti", "{}", "true"},
      {"clipboard.read", "null", R"({"text": ""})"},
  });
  EXPECT_TRUE(general->types().empty());

  const std::string png = platform::testing::solidPNG(2, 2, opaqueRed);
  // Custom entries are applied last, so the one for text/plain replaces the text given above. Its
  // type keeps its first place on the item, as it was already there. The entries with undecodable
  // data or with neither "string" nor "data" are skipped by themselves.
  const json::value params = {
      {"text", "plain"},
      {"html", "<b>h</b>"},
      {"rtf", "{\\rtf1}"},
      {"bookmark", {{"title", "T"}, {"url", "not checked"}}},
      {"image", pngDataURL(png)},
      {"custom", {{"com.example.note", {{"string", "note"}}},
                  {"text/plain", {{"string", "custom wins"}}},
                  {"application/x-bytes", {{"data", base64("\x01\x02")}}},
                  {"application/x-bad", {{"data", "%%"}}},
                  {"application/x-none", json::object{}}}},
  };
  EXPECT_EQ(call("clipboard.writeMulti", params.as_object()), json::value(true));
  const auto items = general->pasteboardItems();
  // All representations must share one item, or a reader would take them for several copied
  // things.
  ASSERT_EQ(items->size(), 1U);
  EXPECT_EQ(typeNames(*general),
            (std::vector<std::string>{"public.utf8-plain-text", "public.html", "public.rtf", "public.url",
                                      "public.url-name", "NSURLNamePboardType", "public.png", "public.tiff",
                                      "com.example.note", "application/x-bytes"}));
  EXPECT_EQ(general->stringForType(platform::pasteboardTypeString), "custom wins");
  EXPECT_EQ(general->dataForType("application/x-bytes"), Data::fromString("\x01\x02"));
  // Unlike clipboard.writeBookmark, this method stores the bookmark's URL without checking it.
  EXPECT_EQ(call("clipboard.readBookmark", "null"), json::parse(R"({"title": "T", "url": "not checked"})"));

  // Entries of another type are left out; one bad "custom" value drops all of "custom".
  EXPECT_EQ(call("clipboard.writeMulti",
                 R"({"text": 1, "html": "h", "image": 5, "bookmark": {"title": "no url"},
                     "custom": {"a.b": {"string": "x"}, "c.d": {"data": 5}}})"),
            json::value(true));
  // The HTML is all that remains: "a.b" is valid but goes together with "c.d", whose data is a
  // number. This differs from the skipping of single entries above, where the values had the right
  // types.
  EXPECT_EQ(typeNames(*general), std::vector<std::string>{"public.html"});
  // A bookmark with a key besides title and url is left out whole, although the call still answers
  // true.
  EXPECT_EQ(call("clipboard.writeMulti", R"({"bookmark": {"title": "t", "url": "u", "extra": 1}, "type": "notes"})"),
            json::value(true));
  EXPECT_TRUE(Pasteboard::withName("notes")->types().empty());
}

TEST_F(ClipboardMethodsTest, FilePathsGoOnAsOneItemEachAndAsTheOldPathList) {
  // Each path becomes an item with a file URL, and the first item also carries the complete old
  // path list. The space and the bare % come back unchanged, so paths are escaped on the way in
  // and unescaped on the way out. One entry that is no string refuses the whole call.
  steps({
      {"clipboard.readFilePaths", "null", R"({"paths": []})"},
      {"clipboard.writeFilePaths", R"({"paths": "/tmp/a"})", "error: Invalid parameters: paths are required"},
      {"clipboard.writeFilePaths", R"({"paths": ["/tmp/a", 1]})", "error: Invalid parameters: paths are required"},
      {"clipboard.writeFilePaths", R"({"paths": ["/tmp/a b", "/tmp/ü%c"]})", "true"},
      {"clipboard.readFilePaths", "null", R"({"paths": ["/tmp/a b", "/tmp/ü%c"]})"},
      {"clipboard.items", "null",
       R"({"items": [{"types": ["text/uri-list", "NSFilenamesPboardType"]}, {"types": ["text/uri-list"]}]})"},
      {"clipboard.readBookmark", "null", R"({"title": "", "url": "file:///tmp/a%20b"})"},
      {"clipboard.writeFilePaths", R"({"paths": []})", "true"},
      {"clipboard.readFilePaths", "null", R"({"paths": []})"},
      {"clipboard.items", R"({"type": "notes"})", R"({"items": []})"},
  });
  const auto list = platform::cfCast<platform::CFArray>(general->propertyListForType(platform::legacyFilenamesPasteboardType));
  ASSERT_TRUE(list);
  // Writing no paths still stores the old list, as an array without entries, so its type is
  // present although there is no file.
  EXPECT_EQ(list->count(), 0U);

  // Without file URLs the old path list is read, when it is a list of texts.
  general->clearContents();
  // A web URL is no file path, so it must neither be returned nor keep the old list from being
  // read.
  general->setString("https://example.com/", platform::pasteboardTypeURL);
  general->setPropertyList(platform::CFArray::create({platform::CFString::create("/only/listed")}),
                           platform::legacyFilenamesPasteboardType);
  EXPECT_EQ(call("clipboard.readFilePaths", "null"), json::parse(R"({"paths": ["/only/listed"]})"));
  general->setPropertyList(platform::CFArray::create({platform::CFString::create("/a"), platform::CFNumber::create(1)}),
                           platform::legacyFilenamesPasteboardType);
  // A single number in the list discards all of it; "/a" is not returned alone.
  EXPECT_EQ(call("clipboard.readFilePaths", "null"), json::parse(R"({"paths": []})"));
}

TEST_F(ClipboardMethodsTest, ChangeCountGrowsWithEveryWriteOfThatPasteboard) {
  const auto before = call("clipboard.changeCount", "null").as_object().at("changeCount").as_int64();
  call("clipboard.write", R"({"text": "a"})");
  call("clipboard.write", R"({"text": "b", "type": "notes"})");
  // Only growth is required, since the amount by which one write raises the count is not fixed
  // here.
  EXPECT_GT(call("clipboard.changeCount", "{}").as_object().at("changeCount").as_int64(), before);
  // The answer is the pasteboard's own counter, not one kept by the methods.
  EXPECT_EQ(call("clipboard.changeCount", "{}").as_object().at("changeCount").as_int64(), general->changeCount());
  // The write to "notes" is counted there, so each pasteboard reports its own number.
  EXPECT_EQ(call("clipboard.changeCount", R"({"type": "notes"})"),
            (json::value{{"changeCount", Pasteboard::withName("notes")->changeCount()}}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
