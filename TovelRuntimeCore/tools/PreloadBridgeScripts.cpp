// Prints the scripts the preload bridge builds, for the page tests that run
// them in a browser:
//   TovelPreloadBridgeScripts preload-runtime | call | callback | unsubscribe
//   TovelPreloadBridgeScripts page-stub <api key>
//   TovelPreloadBridgeScripts register <world id> <api key>   (shape JSON on stdin)
//   TovelPreloadBridgeScripts subframe-guard                  (script on stdin)
//   TovelPreloadBridgeScripts subframe-placeholder <api key> same-origin-api|no-same-origin-api
//   TovelPreloadBridgeScripts preload-wrapper <path>          (preload text on stdin)
//   TovelPreloadBridgeScripts drop-begin|drop-cancel <generation>
//   TovelPreloadBridgeScripts drop-dispatch|selected-paths <generation> <path>...
//   TovelPreloadBridgeScripts reveal-focus
//   TovelPreloadBridgeScripts string-literal | execute-wrapper          (text on stdin)
//   TovelPreloadBridgeScripts insert-css <key> <origin>                (CSS on stdin)
//   TovelPreloadBridgeScripts remove-css <key>
// A JSON number in the shape becomes an integer when it is one, else a
// double.

#include <charconv>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "Platform/Foundation/JSONSerialization.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/PageBridges/PreloadBridge.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"
#include "TovelRuntimeCore/WebView/WebViewDropScripts.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageBridgeSetup.hpp"
#include "TovelRuntimeCore/WebView/WebViewPageRuntimeScripts.hpp"
#include "TovelTesting/PropertyListJSON.hpp"

namespace {

// Succeeds only when the whole text is one decimal integer that fits 64 bits. "12" gives 12; "12x"
// is refused because parsing stops before the end, and "", " 12", "+12" and out-of-range numbers
// are refused as well. After "12x" `value` already holds 12, so callers must not use it when the
// result is false.
bool parseInteger(std::string_view text, std::int64_t& value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// Writes to stderr, because stdout carries the script and must stay empty on an error. The
// returned status is handed straight back by `main`.
int usage() {
  std::cerr << "usage: TovelPreloadBridgeScripts preload-runtime|call|callback|unsubscribe\n"
               "       TovelPreloadBridgeScripts page-stub <api key>\n"
               "       TovelPreloadBridgeScripts register <world id> <api key> < shape.json\n"
               "       TovelPreloadBridgeScripts subframe-guard < script.js\n"
               "       TovelPreloadBridgeScripts subframe-placeholder <api key> same-origin-api|no-same-origin-api\n"
               "       TovelPreloadBridgeScripts preload-wrapper <path> < preload.js\n"
               "       TovelPreloadBridgeScripts drop-begin|drop-cancel <generation>\n"
               "       TovelPreloadBridgeScripts drop-dispatch|selected-paths <generation> <path>...\n"
               "       TovelPreloadBridgeScripts reveal-focus\n"
               "       TovelPreloadBridgeScripts string-literal|execute-wrapper < text\n"
               "       TovelPreloadBridgeScripts insert-css <key> <origin> < style.css\n"
               "       TovelPreloadBridgeScripts remove-css <key>\n";
  // 2 marks bad arguments or input; 1 is kept for a request that yields no script.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: `argv[1]` is read next.
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  // Each branch tests the argument count along with the name, so a known command with the wrong
  // count, such as `call extra`, matches none and ends in the usage text. Scripts are written with
  // no newline added, so stdout holds exactly what the builder returned.
  if (command == "preload-runtime" && argc == 2) {
    std::cout << tovel::preloadRuntimeUserScript().source;
  } else if (command == "call" && argc == 2) {
    std::cout << tovel::PreloadBridge::callScript();
  } else if (command == "reveal-focus" && argc == 2) {
    std::cout << tovel::WebViewController::initialRevealFocusScript;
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
    // The world id has to be a whole integer, as in `parseInteger`. It is checked before stdin is
    // read, so a bad id fails at once instead of waiting for input.
    if (parsed.ec != std::errc() || parsed.ptr != worldText.data() + worldText.size()) return usage();
    // Reads to end of file through the stream buffer, which keeps spaces and line breaks that `>>`
    // would skip.
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    auto shape = platform::cfCast<platform::CFDictionary>(platform::testing::plistFromJSON(platform::JSONSerialization::jsonObject(input)));
    // `registerScript` takes a dictionary by reference, so a shape that did not convert to one has
    // to stop here, before the dereference.
    if (!shape) return usage();
    std::cout << tovel::PreloadBridge::registerScript(worldId, argv[3], *shape);
  } else if (command == "subframe-guard" && argc == 2) {
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << tovel::sameOriginSubFrameScript(input);
  } else if (command == "subframe-placeholder" && argc == 4) {
    const std::string_view exemption = argv[3];
    // Without this check a misspelt word such as "same-origin" would compare unequal below and
    // quietly print the variant for no-same-origin-api.
    if (exemption != "same-origin-api" && exemption != "no-same-origin-api") return usage();
    std::cout << tovel::subFrameAPIPlaceholderScript(argv[2], exemption == "same-origin-api");
  } else if (command == "preload-wrapper" && argc == 3) {
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << tovel::preloadWrapperScript(input, argv[2]);
  } else if ((command == "drop-begin" || command == "drop-cancel") && argc == 3) {
    std::int64_t generation = 0;
    // The generation is checked before a builder runs, so a mistyped number prints no script for
    // generation 0.
    if (!parseInteger(argv[2], generation)) return usage();
    std::cout << (command == "drop-begin" ? tovel::droppedFilePathSessionBeginScript(generation)
                                          : tovel::droppedFilePathsCancelScript(generation));
  } else if ((command == "drop-dispatch" || command == "selected-paths") && argc >= 3) {
    std::int64_t generation = 0;
    if (!parseInteger(argv[2], generation)) return usage();
    // Everything after the generation is a path: `drop-dispatch 7 /a /b` has an `argc` of 5 and
    // gives {"/a", "/b"}. With no paths `argc` is 3, both ends of the range meet and the builder
    // receives an empty list, which is why the branch accepts a count of 3.
    const std::vector<std::string> paths(argv + 3, argv + argc);
    const auto script = command == "drop-dispatch" ? tovel::droppedFilePathsDispatchScript(paths, generation)
                                                   : tovel::selectedFilePathsDispatchScript(paths, generation);
    // Both builders may return no script. That ends with status 1 and no output, which a caller
    // can tell from the 2 of a malformed command line.
    if (!script) return 1;
    std::cout << *script;
  } else if ((command == "string-literal" || command == "execute-wrapper") && argc == 2) {
    // A final line break on stdin is part of the text: piping in `echo hi` passes three
    // characters, "hi" and the newline, to the builder.
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << (command == "string-literal" ? tovel::javaScriptStringLiteral(input)
                                              : tovel::wrappedJavaScriptBody(input));
  } else if (command == "insert-css" && argc == 4) {
    // The style sheet comes from stdin, so its quotes and line breaks need no shell quoting; only
    // the key and origin are arguments.
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << tovel::insertCSSScript(argv[2], argv[3], input);
  } else if (command == "remove-css" && argc == 3) {
    std::cout << tovel::removeInsertedCSSScript(argv[2]);
  } else {
    // Reached by unknown commands and by known ones with the wrong number of arguments.
    return usage();
  }
  return 0;
}
