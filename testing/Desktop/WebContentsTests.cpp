// The page's own output on the desktop: printing reaches the print server
// (silently, or through GTK's print dialog answered with keys), a PDF of
// the page holds its words as text, and a capture of the page has the
// pixels the X screen shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CaptureTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;

/// The text of a PDF document, as `pdftotext` reads it, words joined by
/// single spaces.
std::string pdfText(const std::string& document) {
  platform::testing::TemporaryDirectory folder;
  std::ofstream(folder / "in.pdf", std::ios::binary) << document;
  std::string text;
  if (FILE* pipe = popen(("pdftotext -q '" + (folder / "in.pdf").string() + "' - 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, read);
    pclose(pipe);
  }
  std::string words;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
    if (blank && (words.empty() || words.back() == ' ')) continue;
    words.push_back(blank ? ' ' : c);
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

/// Expects the page's words in the PDF `document` as text (its heading's
/// "fi" may be a ligature there).
void expectPageWords(const std::string& document) {
  const std::string text = pdfText(document);
  EXPECT_TRUE(text.starts_with("Desktop ") && text.ends_with(" Ready.")) << "the document's text: " << text;
}

/// Forgets what queue "Office" printed before.
void clearOffice() {
  std::error_code ignored;
  std::filesystem::remove(services().cups.outputPath("Office"), ignored);
}

TEST(WebContents, ASilentPrintReachesThePrintServer) {
  clearOffice();
  const auto printed = resultOf(
      app().call("backend", "webContents.print",
                 json::object{{"id", "main"}, {"options", json::object{{"silent", true}, {"deviceName", "Office"}}}}),
      "print");
  EXPECT_EQ(printed, (json::object{{"success", true}}));
  const std::string document = services().cups.waitForDocument("Office", std::chrono::seconds(60));
  expectPageWords(document);
}

TEST(WebContents, APrintThroughItsDialogTakesTheCopiesTyped) {
  clearOffice();
  const auto call = app().send("backend", "webContents.print", json::object{{"id", "main"}, {"options", json::object{}}});
  const auto dialog = x().waitForTransient(app().pid(), mainWindow());
  ASSERT_TRUE(dialog) << "no print dialog transient for the app's window";
  ASSERT_TRUE(x().waitUntilActive(*dialog)) << "the print dialog never had the focus";
  // The copies field (its mnemonic), two copies, away from it, and Print.
  x().pressChord("Alt+s");
  x().pressChord("Control+a");
  x().type("2");
  x().pressChord("Tab");
  x().pressChord("Alt+p");
  EXPECT_EQ(resultOf(app().outcome(call), "print"), (json::object{{"success", true}}));
  const std::string document = services().cups.waitForDocument("Office", std::chrono::seconds(60));
  expectPageWords(document);
  EXPECT_EQ(services().cups.lastJob("Office").copies, 2);
}

TEST(WebContents, APDFOfThePageHasItsWords) {
  const auto made = resultOf(app().call("page", "webContents.printToPDF", json::object{{"id", "main"}}), "printToPDF");
  ASSERT_TRUE(made.is_object() && made.as_object().contains("data")) << json::serialize(made).substr(0, 200);
  const std::string encoded(made.at("data").as_string());
  gsize length = 0;
  guchar* bytes = g_base64_decode(encoded.c_str(), &length);
  const std::string document(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  expectPageWords(document);
}

TEST(WebContents, ACaptureOfThePageHasTheScreensPixels) {
  x().activate(mainWindow());
  ASSERT_TRUE(x().waitUntilActive(mainWindow()));
  const std::uint32_t colour = 0x1A7F3C;
  ASSERT_EQ(resultOf(app().call("page", "fixture.paintSquare",
                                json::object{{"x", 20}, {"y", 30}, {"size", 40}, {"color", "#1a7f3c"}}),
                     "paintSquare"),
            json::value(true));
  // The page as the screen shows it: the square inside the window.
  const auto area = x().clientGeometry(mainWindow());
  std::optional<std::pair<int, int>> onScreen;
  ASSERT_TRUE(platform::testing::eventually(
      [&] { return (onScreen = find(screenPixels(area.x, area.y, area.width, area.height), colour)).has_value(); }))
      << "the square never showed on the screen";

  const auto captured = resultOf(app().call("backend", "webContents.capturePage", json::object{{"id", "main"}}),
                                 "capturePage");
  const auto image = decodePNG(std::string(captured.at("data").as_string()));
  ASSERT_TRUE(image) << "the capture is no PNG";
  const auto inCapture = find(*image, colour);
  ASSERT_TRUE(inCapture) << "the capture has no square";
  EXPECT_EQ(*inCapture, std::make_pair(20, 30));
  // The page's place on the screen: every pixel of the capture is there.
  const int left = area.x + onScreen->first - 20, top = area.y + onScreen->second - 30;
  const Pixels screen = screenPixels(left, top, image->width, image->height);
  ASSERT_EQ(screen.width, image->width);
  int differing = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) differing += near(image->at(x, y), screen.at(x, y)) ? 0 : 1;
  }
  EXPECT_EQ(differing, 0) << "of " << image->width << "x" << image->height << " pixels";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
