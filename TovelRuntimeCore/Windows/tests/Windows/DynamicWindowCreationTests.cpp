/*
 * Checks how a JSON parameter object becomes window options, and how those options become a style
 * mask, a frame and a window configuration. Most tests start with `parse`, which turns JSON text
 * into options, and pass these to the `create...` function under test. A value of the wrong type
 * generally counts as not given, so the default shows through and no error is raised. The typed
 * readers in `windowparams` are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/Values/UUID.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindow.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowCreation.hpp"
#include "TovelRuntimeCore/Windows/DynamicWindowManager.hpp"
#include "TovelRuntimeCore/Windows/WindowParameters.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
using platform::CGRect;
using platform::CGSize;
using platform::OSLogType;
using Mask = platform::WindowStyleMask;

// Malformed JSON throws here and so fails the test. The parsed value is a temporary that is gone
// on return, so the options have to hold copies of what they read.
DynamicWindowCreateOptions parse(const std::string& text) {
  return DynamicWindowCreateOptions::fromParameters(json::parse(text).as_object());
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(WindowCreateOptions, EachOptionCountsOnlyWithItsType) {
  struct Case {
    std::string params;
    std::int64_t width;
  };
  // 800 is the default width and so the mark of a refused value: 1024.5 is not whole, "1024" and
  // true are not numbers, and 18446744073709551615 does not fit a signed 64-bit integer. A
  // negative width is passed on as it is; nothing clamps it at this stage.
  for (const auto& testCase : std::vector<Case>{{R"({"width": 1024})", 1024},
                                                {R"({"width": 800.0})", 800},
                                                {R"({"width": 1024.5})", 800},
                                                {R"({"width": "1024"})", 800},
                                                {R"({"width": true})", 800},
                                                {R"({"width": -300})", -300},
                                                {R"({"width": 9223372036854775807})", 9223372036854775807},
                                                {R"({"width": 18446744073709551615})", 800}}) {
    EXPECT_EQ(parse(testCase.params).width, testCase.width) << testCase.params;
  }

  const auto defaults = parse("{}");
  // Without an id each parse makes a new UUID, 36 characters with its hyphens. Reading it and
  // printing it again must give the same text, which pins the spelling.
  EXPECT_EQ(defaults.id.size(), 36u);
  EXPECT_EQ(defaults.id, platform::UUID::fromString(defaults.id)->uuidString());  // upper case
  EXPECT_NE(parse("{}").id, defaults.id);
  EXPECT_EQ(defaults.height, 600);
  EXPECT_EQ(defaults.title, "Window");
  EXPECT_TRUE(defaults.show && defaults.frame && defaults.closable && defaults.hasShadow);
  EXPECT_EQ(defaults.toolbarStyle, ToolbarStyle::unified);
  EXPECT_EQ(defaults.visualEffectState, platform::VisualEffectView::State::followsWindowActiveState);
  EXPECT_EQ(parse(R"({"title": ""})").title, "");
  EXPECT_EQ(parse(R"({"toolbarStyle": "unifiedCompact"})").toolbarStyle, ToolbarStyle::unifiedCompact);
  EXPECT_EQ(parse(R"({"toolbarStyle": "Unified"})").toolbarStyle, ToolbarStyle::unified);
  EXPECT_EQ(parse(R"({"visualEffectState": "inactive"})").visualEffectState,
            platform::VisualEffectView::State::inactive);
  EXPECT_EQ(parse(R"({"opacity": 1})").opacity, 1.0);
  EXPECT_TRUE(parse(R"({"show": 1})").show);

  // The traffic-light position wins; an object with a non-integer member is
  // no position at all.
  EXPECT_EQ(parse(R"({"trafficLightPosition": {"x": 4, "y": 5}, "windowButtonPosition": {"x": 9, "y": 9}})")
                .windowButtonPosition,
            (WindowButtonPosition{4, 5}));
  // A member of the wrong type, here "5" as text, rejects the whole traffic-light object, and the
  // other object is read instead. There `y` is absent rather than wrong, so it becomes 0 and the
  // result is {9, 0}.
  EXPECT_EQ(parse(R"({"trafficLightPosition": {"x": 4, "y": "5"}, "windowButtonPosition": {"x": 9}})")
                .windowButtonPosition,
            (WindowButtonPosition{9, 0}));
  EXPECT_FALSE(parse(R"({"windowButtonPosition": {"x": 1.5}})").windowButtonPosition);
}

TEST(WindowCreateOptions, WebPreferencesReadTheirOwnTable) {
  const auto defaults = createWebPreferences(nullptr);
  EXPECT_EQ(defaults, WebViewPreferences());

  const auto prefs = parse(R"({"webPreferences": {
      "javaScript": false, "textAreasAreResizable": false, "minimumFontSize": 9,
      "autoplayPolicy": "user-gesture-required", "transparent": true, "spellcheck": false,
      "enablePreferredSizeMode": true, "preloadScripts": ["a.js", 3], "preload": "p.js",
      "partition": "persist:x", "cache": false, "session": {}, "proxyConfig": {"mode": 4},
      "zoomFactor": "2"}})")
                         .webPreferences;
  EXPECT_TRUE(prefs.javaScript);  // only "javascript" switches it
  EXPECT_FALSE(prefs.textAreasAreResizable);
  EXPECT_EQ(prefs.minimumFontSize, 9.0);
  EXPECT_EQ(prefs.autoplayPolicy, WebViewAutoplayPolicy::userGestureRequired);
  EXPECT_EQ(prefs.transparent, true);
  EXPECT_FALSE(prefs.spellcheck);
  // `enablePreferredSizeMode` switches tracking on as well. The second table sets only
  // `trackPreferredSize` and shows that this does not work backwards.
  EXPECT_TRUE(prefs.enablePreferredSizeMode && prefs.trackPreferredSize);
  // One entry that is not a string, the 3, voids the whole list instead of being skipped.
  EXPECT_TRUE(prefs.preloadScripts.empty());
  EXPECT_EQ(prefs.preload, "p.js");
  EXPECT_EQ(prefs.partition, "persist:x");
  EXPECT_FALSE(prefs.cache);
  ASSERT_TRUE(prefs.session);
  // An empty session object still makes a session, with its cache on and the other members unset.
  EXPECT_EQ(*prefs.session, (WebViewSessionPreferences{std::nullopt, std::nullopt, true, std::nullopt}));
  EXPECT_FALSE(prefs.proxyConfig);
  EXPECT_FALSE(prefs.zoomFactor);

  const auto other = parse(R"({"webPreferences": {"javascript": false, "autoplayPolicy": "sometimes",
      "trackPreferredSize": true, "preloadScripts": ["a.js", "b.js"],
      "session": {"partition": "p", "path": 7, "cache": false,
                  "proxyConfig": {"mode": "fixed_servers", "proxyRules": "h:1", "extra": "x", "pacScript": 1}}}})")
                         .webPreferences;
  EXPECT_FALSE(other.javaScript);
  EXPECT_EQ(other.autoplayPolicy, WebViewAutoplayPolicy::noUserGestureRequired);
  EXPECT_TRUE(other.trackPreferredSize);
  EXPECT_FALSE(other.enablePreferredSizeMode);
  EXPECT_EQ(other.preloadScripts, (std::vector<std::string>{"a.js", "b.js"}));
  ASSERT_TRUE(other.session);
  EXPECT_EQ(other.session->partition, "p");
  EXPECT_FALSE(other.session->path);
  EXPECT_FALSE(other.session->cache);
  // Entries are filtered one by one: "extra" holds a string but is not a key that is kept, and
  // "pacScript" holds a number, so both drop out.
  EXPECT_EQ(other.session->proxyConfig, (WebViewProxyConfig{{"mode", "fixed_servers"}, {"proxyRules", "h:1"}}));
}

TEST(WindowCreateOptions, StyleMaskAndTransparency) {
  const Mask framed = Mask::titled | Mask::closable | Mask::miniaturizable | Mask::resizable;
  EXPECT_EQ(createStyleMask(parse("{}")), framed | Mask::fullSizeContentView);
  EXPECT_EQ(createStyleMask(parse(R"({"useContentSize": true})")), framed);
  // Without a frame both `titled` and `closable` go, even when closable is set outright. The other
  // two bits still follow their own options, and with both of them off the mask equals
  // `borderless`.
  EXPECT_EQ(createStyleMask(parse(R"({"frame": false, "closable": true})")), Mask::miniaturizable | Mask::resizable);
  EXPECT_EQ(createStyleMask(parse(R"({"frame": false, "resizable": false, "minimizable": false})")), Mask::borderless);
  EXPECT_EQ(createStyleMask(parse(R"({"closable": false, "minimizable": false, "resizable": false})")),
            Mask::titled | Mask::fullSizeContentView);

  struct Case {
    std::string params;
    bool transparent;
  };
  // Either transparent flag, or a vibrancy text even if no such material exists, makes the
  // background transparent. A colour does so when, trimmed and without '#', it has eight digits
  // with 00 as the first or last pair: "#00112233" and "#11223300" both count. "#11002233" has its
  // 00 in the second pair and "#001122" has only six digits, so neither counts.
  for (const auto& testCase : std::vector<Case>{
           {"{}", false},
           {R"({"vibrancy": "no-such-material"})", true},
           {R"({"transparent": true})", true},
           {R"({"backgroundColor": "#00112233"})", true},
           {R"({"backgroundColor": " #11223300\n"})", true},
           {R"({"backgroundColor": "##00##112233"})", true},
           {R"({"backgroundColor": "#11002233"})", false},
           {R"({"backgroundColor": "#001122"})", false},
           {R"({"webPreferences": {"transparent": true}})", true},
           {R"({"webPreferences": {"transparent": false}, "backgroundColor": "#FFFFFF"})", false},
       }) {
    EXPECT_EQ(createRendersTransparentBackground(parse(testCase.params)), testCase.transparent) << testCase.params;
  }
}

TEST(WindowCreateOptions, FrameIsCentredOrPlacedAndRoundedHalfAwayFromZero) {
  const platform::Screen screen(CGRect(0, 0, 1920, 1080));
  // The configuration is installed for the whole process. The checks below are all EXPECTs, so
  // even after a failure the test reaches the last line, which takes it out again.
  platform::ScreenConfiguration::install(std::make_shared<platform::HeadlessScreenConfiguration>());
  struct Case {
    std::string params;
    CGRect frame;
  };
  // A position needs both `x` and `y` and is measured from the top left: y 100 with height 100
  // gives 1080 - 100 - 100 = 880. At 801 x 601 the centred x is 559.5, rounded to 560; y 239.5
  // rises by half of the 239.5 above the window to 359.25, rounded to 359. Height 1050 leaves 15
  // points above, so y stays 15; height 1048 leaves 16, so y rises by 8 to 24.
  for (const auto& testCase : std::vector<Case>{
           // Centred, raised halfway to the top: x 560, top 840 + 240 / 2.
           {"{}", CGRect(560, 360, 800, 600)},
           {R"({"x": 10})", CGRect(560, 360, 800, 600)},
           {R"({"width": 801, "height": 601})", CGRect(560, 359, 801, 601)},
           {R"({"x": 0, "y": 0})", CGRect(0, 480, 800, 600)},
           {R"({"x": -3, "y": 100, "width": 200, "height": 100})", CGRect(-3, 880, 200, 100)},
           // 15 points or less above the centred window: it stays centred.
           {R"({"height": 1050})", CGRect(560, 15, 800, 1050)},
           {R"({"height": 1048})", CGRect(560, 24, 800, 1048)},
       }) {
    EXPECT_EQ(createFrame(parse(testCase.params), screen), testCase.frame) << testCase.params;
  }
  // The content size grows by the title bar.
  const auto content = createFrame(parse(R"({"useContentSize": true, "width": 400, "height": 300, "x": 0, "y": 0})"),
                                   screen);
  EXPECT_EQ(content.size, (CGSize{400, 300 + platform::Window::titleBarHeight}));
  // Huge and negative sides stay finite.
  const auto huge = createFrame(parse(R"({"width": 9223372036854775807, "height": -5, "x": 9223372036854775807,
                                          "y": -9223372036854775807})"), screen);
  EXPECT_TRUE(std::isfinite(huge.origin.x) && std::isfinite(huge.origin.y) && std::isfinite(huge.size.width));
  platform::ScreenConfiguration::install(nullptr);
}

TEST(WindowCreateOptions, ConfigurationCarriesTheOptions) {
  const auto options = parse(R"({"id": "cfg", "minWidth": 300, "maxHeight": 500, "useContentSize": true,
      "width": 640, "height": 400, "movable": false, "alwaysOnTop": true, "tabbingIdentifier": "docs",
      "paintWhenInitiallyHidden": false, "zoomToPageWidth": true, "acceptsFirstMouse": true,
      "enableLargerThanScreen": true, "frame": false, "transparent": true, "roundedCorners": true})");
  const auto configuration = createConfiguration(options, CGRect(1, 2, 3, 4));
  EXPECT_EQ(configuration.id, "cfg");
  EXPECT_EQ(configuration.frame, CGRect(1, 2, 3, 4));
  // Giving one side is enough to set a limit. The missing minimum side becomes 0, and the missing
  // maximum side the largest signed 64-bit integer, which as a double is 9.223372036854776e18.
  EXPECT_EQ(configuration.minSize, (CGSize{300, 0}));
  EXPECT_EQ(configuration.maxSize, (CGSize{9.223372036854776e18, 500}));
  EXPECT_EQ(configuration.requestedContentSize, (CGSize{640, 400}));
  EXPECT_TRUE(configuration.usesContentSizeLayout);
  EXPECT_FALSE(configuration.movable);
  EXPECT_TRUE(configuration.alwaysOnTop && configuration.acceptsFirstMouse && configuration.enableLargerThanScreen);
  EXPECT_EQ(configuration.tabbingIdentifier, "docs");
  EXPECT_FALSE(configuration.emitsReadyToShow);
  EXPECT_TRUE(configuration.zoomToPageWidth);
  EXPECT_FALSE(configuration.hasFrame);
  // `roundedCorners` is set, yet this frameless window is also transparent and does not get the
  // rounded style.
  EXPECT_FALSE(configuration.usesRoundedFramelessStyle);
  EXPECT_TRUE(configuration.isTransparent && configuration.rendersTransparentBackground);
  EXPECT_EQ(configuration.toolbarStyle, ToolbarStyle::unified);

  const auto plain = createConfiguration(parse("{}"), CGRect());
  // These stay unset unless asked for, so "not given" can be told from a size of zero.
  EXPECT_FALSE(plain.minSize || plain.maxSize || plain.requestedContentSize || plain.tabbingIdentifier);
  EXPECT_TRUE(plain.emitsReadyToShow && plain.hasFrame);
}

TEST(WindowParameters, EachReadAcceptsOnlyItsJSONType) {
  // The numbers probe the edges of a signed 64-bit integer. "big" and "neg" are its largest and
  // smallest values and are read exactly, while "huge" needs an unsigned type and "past", 9.3e18,
  // lies above the limit of about 9.22e18. "whole" is a double without a fraction, so it passes as
  // 800.
  const auto params = json::parse(R"({"whole": 800.0, "half": 1024.5, "text": "1024", "big": 9223372036854775807,
      "huge": 18446744073709551615, "past": 9.3e18, "flag": true, "one": 1, "neg": -9223372036854775808})")
                          .as_object();
  EXPECT_EQ(windowparams::integer(&params, "whole"), 800);
  EXPECT_FALSE(windowparams::integer(&params, "half"));
  EXPECT_FALSE(windowparams::integer(&params, "text"));
  EXPECT_EQ(windowparams::integer(&params, "big"), INT64_MAX);
  EXPECT_FALSE(windowparams::integer(&params, "huge"));
  EXPECT_FALSE(windowparams::integer(&params, "past"));
  EXPECT_EQ(windowparams::integer(&params, "neg"), INT64_MIN);
  EXPECT_FALSE(windowparams::integer(&params, "flag"));
  EXPECT_EQ(windowparams::number(&params, "half"), 1024.5);
  EXPECT_FALSE(windowparams::number(&params, "text"));
  EXPECT_EQ(windowparams::boolean(&params, "flag"), true);
  // Types are kept apart both ways: 1 is not taken for true, and `flag` above is not taken for an
  // integer.
  EXPECT_FALSE(windowparams::boolean(&params, "one"));
  EXPECT_FALSE(windowparams::string(nullptr, "text"));
  EXPECT_EQ(windowparams::string(&params, "text"), "1024");
}

}  // namespace tovel
