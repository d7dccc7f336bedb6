// Prints the scripts the preload bridge builds, for the page tests that run
// them in a browser:
//   TovelPreloadBridgeScripts preload-runtime | call | callback | unsubscribe
//   TovelPreloadBridgeScripts page-stub <api key>
//   TovelPreloadBridgeScripts register <world id> <api key>   (shape JSON on stdin)
// A JSON number in the shape becomes an integer when it is one, else a
// double.

#include <charconv>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"
#include "TovelTesting/PropertyListJSON.hpp"

namespace {



int usage() {
  std::cerr << "usage: TovelPreloadBridgeScripts preload-runtime|call|callback|unsubscribe\n"
               "       TovelPreloadBridgeScripts page-stub <api key>\n"
               "       TovelPreloadBridgeScripts register <world id> <api key> < shape.json\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "preload-runtime" && argc == 2) {
    std::cout << tovel::preloadRuntimeUserScript().source;
  } else if (command == "call" && argc == 2) {
    std::cout << tovel::PreloadBridge::callScript();
  } else if (command == "callback" && argc == 2) {
    std::cout << tovel::PreloadBridge::callbackScript();
  } else if (command == "unsubscribe" && argc == 2) {
    std::cout << tovel::PreloadBridge::unsubscribeScript;
  } else if (command == "page-stub" && argc == 3) {
    std::cout << tovel::PreloadBridge::pageStubScript(argv[2]);
  } else if (command == "register" && argc == 4) {
    const std::string_view worldText = argv[2];
    std::int64_t worldId = 0;
    const auto parsed = std::from_chars(worldText.data(), worldText.data() + worldText.size(), worldId);
    if (parsed.ec != std::errc() || parsed.ptr != worldText.data() + worldText.size()) return usage();
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    auto shape = platform::cfCast<platform::CFDictionary>(platform::testing::plistFromJSON(platform::JSONSerialization::jsonObject(input)));
    if (!shape) return usage();
    std::cout << tovel::PreloadBridge::registerScript(worldId, argv[3], *shape);
  } else {
    return usage();
  }
  return 0;
}
