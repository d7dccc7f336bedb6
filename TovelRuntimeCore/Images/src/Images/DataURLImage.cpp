/*
 * Turns a text source into an image. Data URLs are split at the first comma, decoded to bytes and
 * handed to the platform's image reader; other sources go to the file functions, directly or
 * through their asynchronous form. Failed decoding and reader exceptions both end as an empty
 * optional.
 */
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Images/ImageFile.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Unicode/UTF8.hpp"
#include "Platform/Values/Data.hpp"

namespace tovel {
namespace dataurlimage {

/// `text` with its %XX escapes decoded; nothing for a malformed escape or
/// a result that is not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text) {
  // The value of one hex digit in either case, or -1 for another character.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails, while "%41"
    // passes and gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  // Checked on the whole result, because one character may span several escapes, as in "%C3%A9".
  if (!platform::utf8::isValid(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace dataurlimage

std::optional<platform::Image> imageFromDataURL(std::string_view dataURL) {
  // Later commas belong to the payload.
  const auto comma = dataURL.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = dataURL.substr(0, comma);
  const std::string_view payload = dataURL.substr(comma + 1);
  platform::Data bytes;
  if (header.find(";base64") != std::string_view::npos) {
    if (!platform::Data::fromBase64(payload, bytes)) return std::nullopt;
  } else {
    auto text = dataurlimage::removingPercentEncoding(payload);
    if (!text) return std::nullopt;
    bytes = platform::Data(std::vector<std::uint8_t>(text->begin(), text->end()));
  }
  try {
    return platform::Image::withData(bytes.bytes());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<platform::Image> loadImageFromSource(std::string_view source) {
  // The prefix match is case-sensitive, so "DATA:" is taken as a path.
  if (source.starts_with("data:")) return imageFromDataURL(source);
  return imageFromFile(std::filesystem::path(source));
}

// Taking the string by value keeps it in the coroutine's frame, so it outlives the caller's
// argument across the suspension.
platform::Async<std::optional<platform::Image>> loadImageSource(std::string source) {
  if (source.starts_with("data:")) co_return imageFromDataURL(source);
  auto reading = loadImageFile(std::filesystem::path(std::move(source)));
  std::optional<platform::Image> image = co_await std::move(reading);
  co_return image;
}

}  // namespace tovel
