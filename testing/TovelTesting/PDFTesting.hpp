#pragma once
// Reading PDF documents back in tests through poppler's command-line tools,
// independently of the code that wrote them: the words of each page with
// their boxes (`pdftotext -bbox`, top-down points) and a page's pixels
// (`pdftoppm`, white paper).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Graphics/PDF.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

struct PDFWord {
  std::string text;
  // Points from the page's top left, y down.
  double xMin = 0;
  double yMin = 0;
  double xMax = 0;
  double yMax = 0;
};

struct PDFTextPage {
  double width = 0;
  double height = 0;
  std::vector<PDFWord> words;

  /// The first word equal to `text`, if any.
  std::optional<PDFWord> word(std::string_view text) const {
    for (const auto& w : words) {
      if (w.text == text) return w;
    }
    return std::nullopt;
  }
  /// The words joined by single spaces.
  std::string text() const {
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w.text;
    return joined;
  }
};

namespace detail {
inline std::string runForOutput(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return output;
}
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace detail

/// Every page of the PDF `bytes` with its size and words.
inline std::vector<PDFTextPage> pdfTextPages(std::string_view bytes) {
  TemporaryDirectory folder;
  detail::writeFile(folder / "in.pdf", bytes);
  const std::string html =
      detail::runForOutput("pdftotext -q -bbox '" + (folder / "in.pdf").string() + "' - 2>/dev/null");
  std::vector<PDFTextPage> pages;
  static const std::regex tag(
      R"re(<page width="([0-9.]+)" height="([0-9.]+)">|)re"
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) {
    const auto& m = *it;
    if (m[1].matched) {
      pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
    } else if (!pages.empty()) {
      pages.back().words.push_back({m[7], std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6])});
    }
  }
  return pages;
}

using RGB = std::array<std::uint8_t, 3>;

struct PDFPixels {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;

  RGB at(std::size_t x, std::size_t y) const {
    const std::size_t i = (y * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

/// Page `number` (from 1) of the PDF `bytes` at `dpi` (72: one pixel to the
/// point), drawn on white paper, without smoothing.
inline PDFPixels pdfPagePixels(std::string_view bytes, int number, int dpi = 72) {
  TemporaryDirectory folder;
  detail::writeFile(folder / "in.pdf", bytes);
  const std::string page = std::to_string(number);
  detail::runForOutput("pdftoppm -q -aa no -aaVector no -r " + std::to_string(dpi) + " -f " + page + " -l " + page +
                       " -singlefile '" + (folder / "in.pdf").string() + "' '" + (folder / "out").string() + "'");
  std::ifstream in(folder / "out.ppm", std::ios::binary);
  std::string magic;
  PDFPixels pixels;
  int maximum = 0;
  in >> magic >> pixels.width >> pixels.height >> maximum;
  in.get();
  if (magic != "P6" || maximum != 255) throw std::runtime_error("pdftoppm gave no P6 image");
  pixels.rgb.resize(pixels.width * pixels.height * 3);
  in.read(reinterpret_cast<char*>(pixels.rgb.data()), static_cast<std::streamsize>(pixels.rgb.size()));
  return pixels;
}

/// Frees the font caches of drawn text once every test has run, so leak
/// checks see only what the code under test keeps. For test programs
/// without the desktop backend (whose toolkit keeps using the fonts):
///   const auto* const fonts = ::testing::AddGlobalTestEnvironment(new platform::testing::FontCachesRelease);
class FontCachesRelease final : public ::testing::Environment {
 public:
  void TearDown() override { releaseFontCaches(); }
};

}  // namespace platform::testing
