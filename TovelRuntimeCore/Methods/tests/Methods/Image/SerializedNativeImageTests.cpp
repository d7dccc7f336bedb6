/*
 * Checks the JSON payloads that carry an image as a base64 PNG data URL together with its size.
 * Payloads are built from an image, from a bare bitmap and from ready-made representations, then
 * compared field by field. Where pixels matter, the data URL is decoded again so that dimensions
 * and colours can be read back. Input that yields no usable data URL must give one fixed empty
 * payload, whichever form was asked for.
 */
#include "TovelRuntimeCore/Methods/Image/SerializedNativeImage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Values/Data.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelTesting/ImageTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::testing::pixelAt;
using platform::testing::RGBA;

constexpr RGBA blue{0, 0, 255, 255};
constexpr RGBA transparent{0, 0, 0, 0};

const json::value emptyPayload = json::parse(R"({"dataURL":"","size":{"width":0,"height":0}})");

/// The bitmap a payload's data URL holds; null when it holds none.
std::shared_ptr<const platform::CGImage> bitmapOf(const json::value& dataURL) {
  // get_string does not check the kind, so this test has to come first. Null instead of an
  // exception lets the caller's ASSERT_TRUE report a bad payload.
  if (!dataURL.is_string()) return nullptr;
  const std::string text(dataURL.get_string());
  if (!text.starts_with("data:image/png;base64,")) return nullptr;
  auto image = imageFromDataURL(text);
  return image ? image->cgImage() : nullptr;
}

// The numbers are stored as integers. Boost.JSON treats an integer and a double as unequal, so
// comparing with this also requires the payload's size to be integral.
json::value sized(long width, long height) { return json::object{{"width", width}, {"height", height}}; }

}  // namespace TOVEL_UNITY_ID
using namespace TOVEL_UNITY_ID;

TEST(SerializedNativeImageTest, NothingToEncodeGivesTheEmptyPayloadInBothForms) {
  const platform::Image withoutBitmap(platform::CGSize{16, 16});
  // This image has a drawing handler instead of a bitmap, and the handler is not run to make one:
  // it counts as nothing to encode.
  const platform::Image drawn = platform::Image::withSize(platform::CGSize{8, 8}, false, [](platform::CGRect) {
    return true;
  });
  // The cast gives the list one element type; a bare nullptr beside two pointers would stop the
  // compiler from deducing it.
  for (const platform::Image* image : {static_cast<const platform::Image*>(nullptr), &withoutBitmap, &drawn}) {
    EXPECT_EQ(json::value(serializedNativeImage(image)), emptyPayload);
    EXPECT_EQ(json::value(serializedNativeImage(image, {1, 2}, 16, 16)), emptyPayload);
  }
  // A bitmap zero pixels wide cannot be written as PNG.
  const auto empty = std::make_shared<const platform::CGImage>(0, 4, std::vector<std::uint8_t>{});
  const platform::Image emptyBitmap(empty, platform::CGSize{0, 4});
  EXPECT_EQ(json::value(serializedNativeImage(&emptyBitmap)), emptyPayload);
  EXPECT_EQ(json::value(serializedNativeImageFromBitmap(*empty, 1)), emptyPayload);
}

TEST(SerializedNativeImageTest, TheSingleFormCarriesTheBitmapAndItsPixelSize) {
  // 10 by 20 points drawn by a bitmap of twice as many pixels each way.
  const platform::Image image(platform::testing::solidBitmap(20, 40, blue), platform::CGSize{10, 20});
  const json::object payload = serializedNativeImage(&image);
  // Two members means dataURL and size alone; the single form has no scaleFactors or
  // representations.
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload.at("size"), sized(20, 40));
  const auto bitmap = bitmapOf(payload.at("dataURL"));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 20u);
  EXPECT_EQ(bitmap->height(), 40u);
  // The last column and row, so the colour is checked at the far corner of the bitmap.
  EXPECT_EQ(pixelAt(*bitmap, 19, 39), blue);
}

TEST(SerializedNativeImageTest, RenderingsFollowTheScaleFactorsAndDropThoseThatFail) {
  // Wide, so that each rendering shows it centred between transparent bands.
  const platform::Image image(platform::testing::solidBitmap(8, 4, blue), platform::CGSize{8, 4});
  // 16 * 0.01 = 0.16 rounds to a side of 0 pixels, so the middle scale gives no rendering and is
  // missing from scaleFactors and representations alike.
  const json::object payload = serializedNativeImage(&image, {1, 0.01, 2}, 16, 16);
  EXPECT_EQ(payload.at("scaleFactors"), json::parse("[1.0, 2.0]"));
  EXPECT_EQ(payload.at("size"), sized(16, 16));
  const json::array& representations = payload.at("representations").as_array();
  ASSERT_EQ(representations.size(), 2u);
  EXPECT_EQ(payload.at("dataURL"), representations[0].at("dataURL"));
  for (std::size_t index = 0; index < 2; ++index) {
    const json::object& representation = representations[index].as_object();
    const std::size_t side = 16 * (index + 1);
    // The size stays in points for each rendering; the scale shows in the bitmap, 16 pixels a side
    // for factor 1 and 32 for factor 2.
    EXPECT_EQ(representation.at("size"), sized(16, 16));
    EXPECT_EQ(representation.at("scaleFactor"), json::value(static_cast<double>(index + 1)));
    const auto bitmap = bitmapOf(representation.at("dataURL"));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), side);
    EXPECT_EQ(bitmap->height(), side);
    // The top row lies in a transparent band and the middle pixel in the picture. Stretching the
    // picture to fill the square would turn both blue.
    EXPECT_EQ(pixelAt(*bitmap, side / 2, 0), transparent);
    EXPECT_EQ(pixelAt(*bitmap, side / 2, side / 2), blue);
  }

  // Pixel sides round to the nearest whole number; the scale factor is kept
  // as given and the point size is truncated.
  const json::object fractional = serializedNativeImage(&image, {1.5}, 10.4, 5.9);
  EXPECT_EQ(fractional.at("scaleFactors"), json::parse("[1.5]"));
  EXPECT_EQ(fractional.at("size"), sized(10, 5));
  const auto bitmap = bitmapOf(fractional.at("dataURL"));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 16u);  // 15.6
  EXPECT_EQ(bitmap->height(), 9u);  // 8.85

  // A canvas under a pixel at every scale: nothing was rendered.
  EXPECT_EQ(json::value(serializedNativeImage(&image, {1}, 0.3, 16)), emptyPayload);
  EXPECT_EQ(json::value(serializedNativeImage(&image, {}, 16, 16)), emptyPayload);
}

TEST(SerializedNativeImageTest, ABitmapOfOneScaleHasItsPixelSizeOverTheScaleInPoints) {
  const auto bitmap = platform::testing::solidBitmap(64, 64, blue);
  struct Case {
    double scaleFactor;
    long points;
  };
  // 64 / 3 = 21.33 becomes 21 points, since the size is given in whole numbers.
  for (const Case& scale : {Case{2, 32}, Case{3, 21}, Case{1, 64}}) {
    const json::object payload = serializedNativeImageFromBitmap(*bitmap, scale.scaleFactor);
    EXPECT_EQ(payload.at("size"), sized(scale.points, scale.points)) << scale.scaleFactor;
    EXPECT_EQ(payload.at("scaleFactors"), json::array{scale.scaleFactor});
    ASSERT_EQ(payload.at("representations").as_array().size(), 1u);
    const auto decoded = bitmapOf(payload.at("dataURL"));
    ASSERT_TRUE(decoded);
    // The scale changes the stated size, not the bitmap, which keeps its 64 pixels.
    EXPECT_EQ(decoded->width(), 64u);
  }
  // A scale of zero leaves no finite size to state, so the result is the empty payload.
  EXPECT_EQ(json::value(serializedNativeImageFromBitmap(*bitmap, 0)), emptyPayload);
}

TEST(SerializedNativeImageTest, ThePayloadOfGivenRepresentationsTakesItsFirstDataURL) {
  // The bytes are wrapped as base64 without being decoded as an image, so a short text will do.
  const platform::Data png = platform::Data::fromString("not really a png");
  // Sizes are cut toward zero: 12.9 gives 12 and -0.5 gives 0, where rounding down would give -1.
  const json::object one = imageRepresentationPayload(png, 12.9, -0.5, 2);
  EXPECT_EQ(json::value(one), json::parse(R"({"dataURL":"data:image/png;base64,bm90IHJlYWxseSBhIHBuZw==",)"
                                          R"("scaleFactor":2.0,"size":{"width":12,"height":0}})"));

  // The second entry has no scaleFactor and the third holds an integer one, so the collected list
  // must skip the one and keep the other's number kind.
  json::array listed{one, json::object{{"dataURL", "second"}}, json::object{{"dataURL", "third"}, {"scaleFactor", 3}}};
  const json::object payload = multiRepresentationPayload(listed, 7.7, 1e300);
  EXPECT_EQ(payload.at("dataURL"), one.at("dataURL"));
  EXPECT_EQ(payload.at("representations"), listed);
  EXPECT_EQ(payload.at("scaleFactors"), json::parse("[2.0, 3]"));  // only those that have one
  // 1e300 is beyond any 64-bit integer and is held at the largest one, as a plain cast would be
  // undefined.
  EXPECT_EQ(payload.at("size"), sized(7, std::numeric_limits<std::int64_t>::max()));

  // A first entry without a dataURL, with one that is no string, or that is no object empties the
  // whole payload. The valid second entry does not step in.
  for (const char* first : {R"({"scaleFactor":1})", R"({"dataURL":5})", "7"}) {
    const json::array broken{json::parse(first), one};
    EXPECT_EQ(json::value(multiRepresentationPayload(broken, 1, 1)), emptyPayload) << first;
  }
  EXPECT_EQ(json::value(multiRepresentationPayload({}, 1, 1)), emptyPayload);
}

}  // namespace tovel
