/*
 * Pins the exact text of the scripts that hand file paths and drag generations to the page. The
 * hooks are called with ?. so that a page which has not defined them ignores the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

TEST(WebViewDropScripts, GenerationHooksCallThePageWithTheDecimalGeneration) {
  EXPECT_EQ(droppedFilePathSessionBeginScript(1), "window.__tovelBeginDroppedFilePathSession?.(1);");
  EXPECT_EQ(droppedFilePathsCancelScript(12), "window.__tovelCancelDroppedFilePaths?.(12);");
  // This is 2 to the 53rd plus 1, which a double cannot hold; a detour through floating point
  // would print a final 2.
  EXPECT_EQ(droppedFilePathsCancelScript(9007199254740993), "window.__tovelCancelDroppedFilePaths?.(9007199254740993);");
}

// The paths go in as a JSON array literal: slashes escaped, quotes,
// backslashes and line breaks escaped, other text as UTF-8, so no path can
// end the literal.
TEST(WebViewDropScripts, PathsBecomeAJSONArrayLiteralBeforeTheGeneration) {
  struct Case {
    std::vector<std::string> paths;
    std::string arguments;
  };
  // The line separator U+2028 stays unescaped, unlike the line feed, and an empty list still gives
  // a script with [].
  const Case cases[] = {
      {{"/Users/a/one.txt", "/tmp/two words.png"}, R"(["\/Users\/a\/one.txt","\/tmp\/two words.png"], 3)"},
      {{R"(/x/"quoted"\back)"}, R"(["\/x\/\"quoted\"\\back"], 3)"},
      {{"/x/line\nbreak\u2028", "/Bilder/Gr\xC3\xBC\xC3\x9F" "e.jpg"}, "[\"\\/x\\/line\\nbreak\u2028\",\"\\/Bilder\\/Gr\xC3\xBC\xC3\x9F" "e.jpg\"], 3"},
      {{}, "[], 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(droppedFilePathsDispatchScript(c.paths, 3), "window.__tovelDispatchDroppedFilePaths?.(" + c.arguments + ");");
    EXPECT_EQ(selectedFilePathsDispatchScript(c.paths, 3), "window.__tovelDispatchSelectedFilePaths?.(" + c.arguments + ");");
  }
}

// The byte FF cannot occur in UTF-8, and one such path refuses the whole list, including the valid
// one.
TEST(WebViewDropScripts, PathsThatAreNotUTF8GiveNoScript) {
  const std::vector<std::string> paths = {"/ok", "/bad\xFF"};
  EXPECT_EQ(droppedFilePathsDispatchScript(paths, 1), std::nullopt);
  EXPECT_EQ(selectedFilePathsDispatchScript(paths, 1), std::nullopt);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
