// Prints the page scripts of the editing, definition and input methods as
// the methods build them, for the page tests that run them in a browser:
//   TovelWebContentsEditingScripts center-selection | unselect | scroll-to-top | scroll-to-bottom
//   TovelWebContentsEditingScripts selection-for-definition | send-input-event
//   TovelWebContentsEditingScripts insert-text                 (text on stdin)
//   TovelWebContentsEditingScripts adjust-selection <start> <end>
//   TovelWebContentsEditingScripts copy-image-at <x> <y>
// Numbers are read as JSON numbers are ("1e999" is infinite).

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json/parse.hpp>

#include "TovelRuntimeCore/Methods/WebContents/WebContentsEditingScripts.hpp"

namespace {

std::optional<double> parseNumber(const char* text) {
  std::error_code failure;
  const auto value = boost::json::parse(text, failure);
  if (failure || !value.is_number()) return std::nullopt;
  return value.to_number<double>();
}

int usage() {
  std::cerr << "usage: TovelWebContentsEditingScripts center-selection|unselect|scroll-to-top|scroll-to-bottom\n"
               "       TovelWebContentsEditingScripts selection-for-definition|send-input-event\n"
               "       TovelWebContentsEditingScripts insert-text < text\n"
               "       TovelWebContentsEditingScripts adjust-selection|copy-image-at <number> <number>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (argc == 2) {
    if (command == "center-selection") {
      std::cout << tovel::centerSelectionScript();
    } else if (command == "unselect") {
      std::cout << tovel::unselectScript();
    } else if (command == "scroll-to-top") {
      std::cout << tovel::scrollToTopScript();
    } else if (command == "scroll-to-bottom") {
      std::cout << tovel::scrollToBottomScript();
    } else if (command == "selection-for-definition") {
      std::cout << tovel::selectionForDefinitionScript();
    } else if (command == "send-input-event") {
      std::cout << tovel::sendInputEventBody();
    } else if (command == "insert-text") {
      const std::string input(std::istreambuf_iterator<char>(std::cin), {});
      std::cout << tovel::insertTextScript(input);
    } else {
      return usage();
    }
    return 0;
  }
  if (argc == 4 && (command == "adjust-selection" || command == "copy-image-at")) {
    const auto first = parseNumber(argv[2]);
    const auto second = parseNumber(argv[3]);
    if (!first || !second) return usage();
    std::cout << (command == "adjust-selection" ? tovel::adjustSelectionScript(*first, *second)
                                                : tovel::copyImageAtScript(*first, *second));
    return 0;
  }
  return usage();
}
