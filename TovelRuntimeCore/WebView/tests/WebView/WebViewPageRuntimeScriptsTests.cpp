#include <gtest/gtest.h>

#include <string>

#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageRuntimeScripts.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

// The end of `text` as long as `expected`, to compare with it.
std::string tailLike(const std::string& text, const std::string& expected) {
  return text.size() >= expected.size() ? text.substr(text.size() - expected.size()) : text;
}

// Native values enter the scripts only as string literals: backslash, double
// quote, line feed and carriage return escaped, in double quotes, so no value
// can end the literal and add code.
TEST(WebViewPageRuntimeScripts, NativeValuesAreSplicedAsQuotedLiterals) {
  struct Case {
    std::string value;
    std::string literal;
  };
  const Case cases[] = {
      {"tovelAPI", R"("tovelAPI")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\rc", R"("a\nb\rc")"},
      {R"(x\"); alert(1); (")", R"("x\\\"); alert(1); (\"")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string placeholderCall = "(" + c.literal + ", false);\n";
    EXPECT_EQ(tailLike(subFrameAPIPlaceholderScript(c.value, false), placeholderCall), placeholderCall);

    const std::string source = R"("run();\n//# sourceURL=)" + c.literal.substr(1);
    const std::string wrapperCall = "(" + c.literal + ", " + source + ");\n";
    EXPECT_EQ(tailLike(preloadWrapperScript("run();", c.value), wrapperCall), wrapperCall);
  }
  const std::string exemptCall = "(\"tovelAPI\", true);\n";
  EXPECT_EQ(tailLike(subFrameAPIPlaceholderScript("tovelAPI", true), exemptCall), exemptCall);

  const std::string wrapperCall = R"(("/app/preload.js", "a = \"\\\";\r\nb();\n//# sourceURL=/app/preload.js");)" "\n";
  EXPECT_EQ(tailLike(preloadWrapperScript("a = \"\\\";\r\nb();", "/app/preload.js"), wrapperCall), wrapperCall);
}

TEST(WebViewPageRuntimeScripts, TheGuardEnclosesTheScriptInPlaceOfItsMarker) {
  const std::string guard(resources::requiredText("PageScripts/same-origin-subframe-guard.js"));
  const std::string script = sameOriginSubFrameScript("window.marked = 1;");
  EXPECT_EQ(script.find("// guarded script"), std::string::npos);
  const auto at = script.find("window.marked = 1;\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(script.substr(0, at), guard.substr(0, guard.find("    // guarded script")));
  EXPECT_EQ(script.substr(at + 19), guard.substr(guard.find("    // guarded script") + 22));
}

// The major version enters as a JSON number: the resource's function
// expression called with it, nothing else.
TEST(WebViewPageRuntimeScripts, RootElementClassesCallTheirFunctionWithTheMajorVersion) {
  const std::string resource(resources::requiredText("PageScripts/root-element-classes.js"));
  ASSERT_TRUE(resource.ends_with("})\n")) << "a function expression, called by the builder";
  for (const auto& [major, call] : {std::pair{25, "(25);\n"}, std::pair{26, "(26);\n"}, std::pair{27, "(27);\n"},
                                    std::pair{0, "(0);\n"}, std::pair{-1, "(-1);\n"}, std::pair{1000, "(1000);\n"}}) {
    EXPECT_EQ(rootElementClassesScript(major), resource + call);
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
