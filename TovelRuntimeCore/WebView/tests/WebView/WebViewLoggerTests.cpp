/*
 * Posts console messages as a page would and checks the lines that WebViewLogger passes to its
 * callback. Messages go through a real controller under the handler name and content world the
 * logger was registered with, so delivery is covered along with the mapping of levels.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "Platform/WebKit/HeadlessPageDriver.hpp"
#include "TovelRuntimeCore/WebView/WebViewLogger.hpp"
#include "TovelTesting/PropertyListJSON.hpp"

namespace tovel {

TEST(WebViewLoggerTest, ConsoleLinesKeepTheirTextAndMapTheirLevel) {
  using pelmora::Log::Level;
  std::vector<std::pair<Level, std::string>> lines;
  auto logger = std::make_shared<WebViewLogger>(WebViewIdentifier::main(), [&](Level level, const std::string& text) {
    lines.emplace_back(level, text);
  });
  platform::UserContentController controller;
  controller.addScriptMessageHandler(logger, platform::ContentWorld::page(), "logger");
  auto post = [&](const char* json) {
    platform::ScriptMessage message;
    message.name = "logger";
    message.body = platform::testing::plistFromJSON(boost::json::parse(json));
    message.world = platform::ContentWorld::page();
    controller.deliver(message);
  };
  post(R"({"level":"warn","message":" a\nb "})");
  // Level names are case-sensitive: WARN is unknown and falls back to debug, while fault and fatal
  // both become errors.
  post(R"({"level":"WARN","message":"c"})");
  post(R"({"level":"fault","message":"d"})");
  post(R"({"level":"fatal","message":"e"})");
  post(R"({"level":"info","message":"f"})");
  post(R"({"level":"warning","message":"g"})");
  // The last three bodies lack a message, have a number as level, or are no dictionary. They are
  // dropped without a line, so nine posts give six lines.
  post(R"({"level":"error"})");
  post(R"({"level":3,"message":"h"})");
  post(R"(["level","message"])");
  EXPECT_EQ(lines, (std::vector<std::pair<Level, std::string>>{{Level::warning, " a\nb "},
                                                               {Level::debug, "c"},
                                                               {Level::error, "d"},
                                                               {Level::error, "e"},
                                                               {Level::info, "f"},
                                                               {Level::warning, "g"}}));
}

}  // namespace tovel
