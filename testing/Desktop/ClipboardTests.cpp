// The clipboard on the desktop: text, HTML and an image go both ways
// between the app and another X client (the CLIPBOARD selection).

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

#include <boost/beast/core/detail/base64.hpp>

#include "DesktopSuite.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
using platform::testing::desktop::ClipboardOwner;
using platform::testing::desktop::readClipboard;
namespace json = boost::json;

// Equality compares both sizes and the one colour, which is enough to tell apart the plain
// single-colour images png() makes.
struct Picture {
  int width = 0, height = 0;
  unsigned rgb = 0;  // the top-left pixel, 0xRRGGBB
  bool operator==(const Picture&) const = default;
};

/// A PNG of `width` x `height` pixels of one colour.
std::string png(int width, int height, unsigned rgb) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // gdk_pixbuf_fill takes 0xRRGGBBAA, so the colour moves up one byte and the low byte makes it
  // opaque: 0x3366cc becomes 0x3366ccff.
  gdk_pixbuf_fill(image, (rgb << 8) | 0xff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
  // The length is passed because PNG data holds zero bytes, which would cut a C string short.
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

/// The size and first pixel of a PNG; none when it is not one.
std::optional<Picture> picture(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // Closing ends the decoding and reports truncated data. It runs only after a good write, as
  // gdk-pixbuf closes the loader itself when a write fails.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                            nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<Picture> result;
  // The loader owns this pixbuf, so the pixel is read before the loader is released and the pixbuf
  // is not released separately.
  if (GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    const guchar* pixel = gdk_pixbuf_get_pixels(image);
    result = Picture{gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                     (unsigned{pixel[0]} << 16) | (unsigned{pixel[1]} << 8) | unsigned{pixel[2]}};
  }
  g_object_unref(loader);
  return result;
}

std::string base64(const std::string& bytes) {
  namespace codec = boost::beast::detail::base64;
  std::string text(codec::encoded_size(bytes.size()), '\0');
  text.resize(codec::encode(text.data(), bytes.data(), bytes.size()));
  return text;
}

std::string unbase64(const std::string& text) {
  namespace codec = boost::beast::detail::base64;
  // decoded_size is an upper bound that ignores padding: 8 characters reserve 6 bytes, but ending
  // in "==" they hold only 4. The resize keeps the count decode reports as written.
  std::string bytes(codec::decoded_size(text.size()), '\0');
  bytes.resize(codec::decode(bytes.data(), text.data(), text.size()).first);
  return bytes;
}

const std::string pngPrefix = "data:image/png;base64,";

TEST(Clipboard, WhatTheAppWritesAnotherProgramReads) {
  resultOf(app().call("backend", "clipboard.write", json::object{{"text", "from the app \xE2\x9C\x93"}}), "write");
  // Polled, because the selection is read through the X server, apart from the app's answer to the
  // call. An absent target compares unequal, so it counts as not there yet.
  EXPECT_TRUE(eventually([] { return readClipboard("UTF8_STRING") == "from the app \xE2\x9C\x93"; }))
      << "UTF8_STRING: " << readClipboard("UTF8_STRING").value_or("(none)");

  resultOf(app().call("page", "clipboard.writeHTML",
                      json::object{{"markup", "<b>bold</b> words"}, {"text", "bold words"}}),
           "writeHTML");
  EXPECT_TRUE(eventually([] { return readClipboard("text/html") == "<b>bold</b> words"; }))
      << "text/html: " << readClipboard("text/html").value_or("(none)");
  // Differs from the text written first, so a leftover of that earlier write would fail here.
  EXPECT_EQ(readClipboard("UTF8_STRING"), "bold words");

  resultOf(app().call("backend", "clipboard.writeImage",
                      json::object{{"dataURL", pngPrefix + base64(png(5, 3, 0x3366cc))}}),
           "writeImage");
  std::optional<Picture> seen;
  EXPECT_TRUE(eventually([&] {
    const auto bytes = readClipboard("image/png");
    // Keeps the last decoded picture outside the lambda, so the comparison below reports its
    // actual size and colour instead of a bare timeout.
    seen = bytes ? picture(*bytes) : std::nullopt;
    return seen.has_value();
  })) << "TARGETS: " << readClipboard("TARGETS").value_or("(none)");
  EXPECT_EQ(seen, (Picture{5, 3, 0x3366cc}));
}

TEST(Clipboard, WhatAnotherProgramOffersTheAppReads) {
  {
    // The inner block destroys this owner before the image's owner is created, so the two never
    // compete for the selection.
    ClipboardOwner owner({{"UTF8_STRING", "from another program \xC3\xA9"}, {"text/html", "<i>elsewhere</i>"}});
    EXPECT_EQ(resultOf(app().call("page", "clipboard.read"), "read"),
              (json::object{{"text", "from another program \xC3\xA9"}}));
    EXPECT_EQ(resultOf(app().call("backend", "clipboard.readHTML"), "readHTML"),
              (json::object{{"html", "<i>elsewhere</i>"}}));
  }
  // Width and height differ so that swapping them would show.
  ClipboardOwner owner({{"image/png", png(4, 6, 0xcc3300)}});
  const auto image = resultOf(app().call("page", "clipboard.readImage"), "readImage");
  ASSERT_TRUE(image.is_object()) << json::serialize(image);
  EXPECT_EQ(image.at("isEmpty"), false);
  EXPECT_EQ(image.at("size"), (json::object{{"width", 4}, {"height", 6}}));
  const std::string data(image.at("data").as_string());
  // rfind from position 0 can match only at the start. The assertion stops the test before substr
  // would cut off a prefix that is not there.
  ASSERT_EQ(data.rfind(pngPrefix, 0), 0u) << data.substr(0, 40);
  EXPECT_EQ(picture(unbase64(data.substr(pngPrefix.size()))), (Picture{4, 6, 0xcc3300}));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
