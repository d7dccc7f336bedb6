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

namespace {

namespace json = boost::json;

platform::CFTypeRef propertyList(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return platform::kCFNull();
    case json::kind::bool_:
      return platform::CFBoolean::get(value.get_bool());
    case json::kind::int64:
      return platform::CFNumber::create(value.get_int64());
    case json::kind::uint64:
      return platform::CFNumber::create(value.get_uint64());
    case json::kind::double_:
      return platform::CFNumber::create(value.get_double());
    case json::kind::string:
      return platform::CFString::create(std::string(value.get_string()));
    case json::kind::array: {
      auto array = platform::CFArray::create();
      for (const auto& item : value.get_array()) array->append(propertyList(item));
      return array;
    }
    case json::kind::object: {
      auto dictionary = platform::CFDictionary::create();
      for (const auto& member : value.get_object()) dictionary->set(std::string(member.key()), propertyList(member.value()));
      return dictionary;
    }
  }
  return platform::kCFNull();
}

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
    auto shape = platform::cfCast<platform::CFDictionary>(propertyList(platform::JSONSerialization::jsonObject(input)));
    if (!shape) return usage();
    std::cout << tovel::PreloadBridge::registerScript(worldId, argv[3], *shape);
  } else {
    return usage();
  }
  return 0;
}
