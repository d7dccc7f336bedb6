#pragma once
// The page scripts of the editing, selection, definition and input methods,
// as the methods run them (PageScripts/editing-*.js and send-input-event.js
// with the caller's values spliced in).

#include <string>
#include <string_view>

namespace tovel {

/// A number as script text the page reads back as the same number: the
/// shortest decimal that round-trips, with ".0" on whole numbers (1.0,
/// -2.5, 0.0001, 1e+308, 5e-324), "NaN", "Infinity" or "-Infinity". Never
/// depends on the locale.
std::string javaScriptNumberLiteral(double value);

// Each an immediately invoked function answering a Boolean, for the page
// world of the main frame.
std::string centerSelectionScript();
std::string unselectScript();
std::string scrollToTopScript();
std::string scrollToBottomScript();
/// Types `text` at the caret (spliced as a string literal).
std::string insertTextScript(std::string_view text);
/// Moves the selection's ends by the two character offsets.
std::string adjustSelectionScript(double startDelta, double endDelta);

/// Answers the image under (x, y) as a PNG data URL, or null.
std::string copyImageAtScript(double x, double y);
/// Answers {"text", "rect"} of the selection as JSON text.
std::string selectionForDefinitionScript();

/// The body of the asynchronous function that dispatches the input event
/// given as its argument "inputEvent"; it answers whether it dispatched one.
std::string sendInputEventBody();

}  // namespace tovel
