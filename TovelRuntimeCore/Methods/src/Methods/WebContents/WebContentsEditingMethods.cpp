// Editing in a window's web view as the editing and context menus would do
// it: the standard editing actions, page-level commands, moving the
// selection, typing text, copying the image under a point, and showing the
// dictionary definition of the selection. Most of the work is done by short
// scripts in the page's own world.
#include <charconv>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "PelmoraBase/Extensions/Text.hpp"
#include "Platform/CoreFoundation/CFValues.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/WebKit/WebView.hpp"
#include "TovelRuntimeCore/Images/DataURLImage.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsEditingScripts.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Runtime/EmbeddedTexts.hpp"
#include "TovelRuntimeCore/WebView/WebViewController.hpp"

namespace tovel {
namespace webcontentsediting {

// Turns editing requests for a window's web view into a native editing selector or a page script,
// and reports the outcome as JSON. The methods resolve the web view, build a script from an
// embedded text and await what the page answers. Builders further down put the caller's values
// into the script's markers as JavaScript literals. Copying an image and showing a definition go
// on working natively once the page has answered. Parameters are read before the first suspension,
// and the method classes keep no state between calls.
constexpr std::string_view showDefinitionAction = "showDefinitionForSelection:";

/// The embedded script at `path` with each (marker, text) put in place of
/// its marker.
std::string scriptWithValues(std::string_view path,
                             std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string script(resources::requiredText(path));
  // Markers are filled one after another, and each search starts again at the beginning of the
  // script as changed so far. A text must therefore not contain a marker that comes later in the
  // list. The callers with two markers pass number literals, which cannot. Only the first
  // occurrence of a marker is replaced.
  for (const auto& [marker, text] : values) {
    const auto at = script.find(marker);
    // A missing marker means that the script and this code no longer match, so it is raised as a
    // programming error instead of running a script that lacks its value.
    if (at == std::string::npos) throw std::logic_error(std::string(path) + " has no place for " + std::string(marker));
    script.replace(at, marker.size(), text);
  }
  return script;
}

/// Clears the general pasteboard and writes `image` as its only item (PNG,
/// then TIFF); whether the write succeeded. Nothing changes when the image
/// cannot be encoded.
bool copyImageToPasteboard(const platform::Image& image) {
  // The item is filled completely before the pasteboard is touched, so a failure while encoding
  // leaves the earlier contents in place.
  auto item = std::make_shared<platform::PasteboardItem>();
  try {
    const auto bitmap = image.cgImage();
    if (!bitmap) return false;
    // The size is passed beside the bitmap because the two may differ: a 200-pixel bitmap can
    // belong to an image drawn 100 points wide.
    const platform::ImageRep representation(bitmap, image.size());
    item->setData(representation.representationUsingType(platform::BitmapImageFileType::png),
                  platform::pasteboardTypePNG);
    // The order of the types matters, since pasteboard readers commonly take the first one they
    // support; PNG therefore goes in before TIFF.
    item->setData(image.tiffRepresentation(), platform::pasteboardTypeTIFF);
  } catch (const std::exception&) {
    return false;
  }
  const auto pasteboard = platform::Pasteboard::general();
  // Clearing has to come before writing, as it takes ownership of the pasteboard and drops the old
  // items. If the write then fails, those items are already gone.
  pasteboard->clearContents();
  return pasteboard->writeObjects({item});
}

/// The selected text and where its definition goes, from the page's JSON
/// answer; `point` stays as given when the answer has no usable rectangle.
void readSelection(const platform::CFTypeRef& answer, platform::CGFloat boundsHeight, std::string& text,
                   platform::CGPoint& point) {
  // An answer that is not a string, null included, leaves both outputs as the caller set them.
  const auto json = platform::cfCast<platform::CFString>(answer);
  if (!json) return;
  std::error_code failure;
  // The overload with an error code reports malformed JSON without throwing, so a bad answer ends
  // in the plain return below.
  const boost::json::value parsed = boost::json::parse(json->string(), failure);
  if (failure || !parsed.is_object()) return;
  const auto& object = parsed.get_object();
  // The text is stored before the rectangle is looked at, so a selection without a usable
  // rectangle still yields its text.
  if (const auto* selected = object.if_contains("text"); selected != nullptr && selected->is_string()) {
    text = std::string(selected->get_string());
  }
  const auto* rect = object.if_contains("rect");
  if (rect == nullptr || !rect->is_object()) return;
  const auto& box = rect->get_object();
  const auto number = [&box](std::string_view key) -> std::optional<double> {
    const auto* value = box.if_contains(key);
    // JSON numbers may be held as signed, unsigned or floating values. The test accepts all three,
    // so 10 and 10.5 both come out as doubles.
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->to_number<double>();
  };
  const auto x = number("x");
  const auto y = number("y");
  const auto height = number("height");
  // Changes a distance counted down from the top into one counted up from the bottom, taken at the
  // rectangle's lower edge: with a view height of 600, y 100 and height 20, the result is 600 -
  // 100 - 20 = 480. If one of the three numbers is missing, the point is not touched.
  if (x && y && height) point = platform::CGPoint{*x, boundsHeight - *y - *height};
}

// Commands with a native selector are tried on the web view first; the others run a script.
// centerSelection belongs to both groups, its script being the fallback when the selector is not
// performed.
class WebContentsPerformEditingCommandMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto command = windowparams::string(params, "command");
    if (!command) throw NativeMethodError::invalidParams("id and command are required");
    const WebContentsTarget target = resolveWebView(params, caller);
    std::string script;
    if (const auto selector = editingCommandSelector(*command)) {
      // Without a web view nothing is sent, and the command counts as not performed.
      const bool performed = target.webView && performEditingSelector(*selector, *target.webView);
      // A command that has a selector ends here with its true or false result. Only an unperformed
      // centerSelection goes on to the evaluation at the end.
      if (performed || *command != "centerSelection") co_return windowparams::success(performed);
      script = centerSelectionScript();
    } else if (*command == "unselect") {
      script = unselectScript();
    } else if (*command == "scrollToTop") {
      script = scrollToTopScript();
    } else if (*command == "scrollToBottom") {
      script = scrollToBottomScript();
    } else if (*command == "replace" || *command == "replaceMisspelling") {
      // The text is demanded only for these two commands, which share the script builder of
      // webContents.insertText.
      const auto text = windowparams::string(params, "text");
      if (!text) throw NativeMethodError::invalidParams("text is required");
      script = insertTextScript(*text);
    } else {
      throw NativeMethodError::invalidParams("Unsupported editing command: " + *command);
    }
    auto evaluation = evaluateJavaScriptReturningBool(target.webView, std::move(script));
    const bool success = co_await std::move(evaluation);
    co_return windowparams::success(success);
  }
};

// Takes the same route as the replace command above, but as a method of its own, with the text
// checked before the window is resolved.
class WebContentsInsertTextMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto text = windowparams::string(params, "text");
    if (!text) throw NativeMethodError::invalidParams("id and text are required");
    const WebContentsTarget target = resolveWebView(params, caller);
    auto evaluation = evaluateJavaScriptReturningBool(target.webView, insertTextScript(*text));
    const bool success = co_await std::move(evaluation);
    co_return windowparams::success(success);
  }
};

class WebContentsAdjustSelectionMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto start = windowparams::number(params, "start");
    const auto end = windowparams::number(params, "end");
    // The test is for presence, not for value, so a delta of 0 is accepted.
    if (!start || !end) throw NativeMethodError::invalidParams("id, start, and end are required");
    const WebContentsTarget target = resolveWebView(params, caller);
    auto evaluation = evaluateJavaScriptReturningBool(target.webView, adjustSelectionScript(*start, *end));
    const bool success = co_await std::move(evaluation);
    co_return windowparams::success(success);
  }
};

// The page finds the image and answers with its data as text; decoding and the pasteboard write
// happen here, on the native side.
class WebContentsCopyImageAtMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const auto x = windowparams::number(params, "x");
    const auto y = windowparams::number(params, "y");
    if (!x || !y) throw NativeMethodError::invalidParams("id, x, and y are required");
    const WebContentsTarget target = resolveWebView(params, caller);
    auto evaluation = evaluatePageScript(target.webView, copyImageAtScript(*x, *y));
    const platform::CFTypeRef answer = co_await std::move(evaluation);
    // The page's own world answers: a page may answer any text, so only a
    // data URL is read, never a file the text would name.
    bool copied = false;
    const auto dataURL = platform::cfCast<platform::CFString>(answer);
    // An answer that is no string gives a null cast, and text with another beginning is passed
    // over. Either way the method answers copied false and raises no error.
    if (dataURL && dataURL->string().starts_with("data:")) {
      if (const auto image = loadImageFromSource(dataURL->string())) copied = copyImageToPasteboard(*image);
    }
    co_return boost::json::object{{"copied", copied}};
  }
};

// Offers the lookup to the native editing action first and draws the definition itself only when
// that is not performed. The answer names the route taken in performedSource.
class WebContentsShowDefinitionForSelectionMethod final : public WebContentsMethod {
 public:
  using WebContentsMethod::WebContentsMethod;

 protected:
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window* caller) override {
    const WebContentsTarget target = resolveWebView(params, caller);
    const auto& webView = target.webView;
    platform::CFTypeRef answer;
    // The flag carries the outcome out of the try block, because a coroutine may not await inside
    // a catch handler and the work has to continue after it.
    bool answered = false;
    try {
      auto evaluation = evaluatePageScript(webView, selectionForDefinitionScript());
      answer = co_await std::move(evaluation);
      answered = true;
    } catch (const std::exception&) {
      // The page could not say: the defaults stand.
    }
    std::string text;
    const platform::CGRect bounds = webView ? webView->bounds() : platform::CGRect::zero();
    // The middle of the view is the fallback position: bounds of 800 by 600 at the origin give
    // (400, 300). readSelection replaces it when the page reports a rectangle.
    platform::CGPoint point{bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
    if (answered) readSelection(answer, bounds.size.height, text, point);

    std::string_view source = "none";
    // When the native action is performed, the text and point read from the page no longer steer
    // anything; the text is merely reported.
    if (webView && performEditingSelector(showDefinitionAction, *webView)) {
      source = "responder";
    } else if (webView && !text.empty()) {
      // Reached only with a selection to define. An empty text leaves the source at "none".
      webView->showDefinitionForAttributedString(text, point);
      source = "appkit-definition-overlay";
    }
    // Counted with characterCount because text.size() would give UTF-8 bytes, two for a single é.
    const auto length = static_cast<std::int64_t>(pelmora::characterCount(text));
    // success stays true even when no definition was shown; a caller has to read performed to
    // learn that.
    co_return boost::json::object{{"success", true},
                                  {"performed", source != "none"},
                                  {"performedSource", source},
                                  {"selectedText", text},
                                  {"selectedTextLength", length}};
  }
};

}  // namespace webcontentsediting

std::string javaScriptNumberLiteral(double value) {
  // to_chars would write "nan" and "inf", which JavaScript reads as unknown identifiers, so these
  // values are spelled out by hand.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  const double magnitude = std::fabs(value);
  // Zero needs its own test, since it lies below 1e-4 and would otherwise be written with an
  // exponent. So 0.5 and 1e15 are written positionally, while 0.00005 becomes 5e-05 and 1e16
  // becomes 1e+16.
  const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // and it ignores the locale, so the decimal sign is a point. Within the positional limits that
  // takes well under 64 characters.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     positional ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, written.ptr);
  // Whole numbers get a fraction: 5 becomes 5.0 and negative zero -0.0. The exponent form is left
  // as it is.
  if (positional && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string centerSelectionScript() {
  return std::string(resources::requiredText("PageScripts/editing-center-selection.js"));
}
std::string unselectScript() { return std::string(resources::requiredText("PageScripts/editing-unselect.js")); }
std::string scrollToTopScript() { return std::string(resources::requiredText("PageScripts/editing-scroll-to-top.js")); }
std::string scrollToBottomScript() {
  return std::string(resources::requiredText("PageScripts/editing-scroll-to-bottom.js"));
}

std::string insertTextScript(std::string_view text) {
  // Raw text would be read as script code, so it passes through javaScriptStringLiteral before it
  // takes the marker's place.
  return webcontentsediting::scriptWithValues("PageScripts/editing-insert-text.js",
                                              {{"__tovelTextLiteral__", javaScriptStringLiteral(text)}});
}

std::string adjustSelectionScript(double startDelta, double endDelta) {
  // Both deltas go in as doubles without rounding; -1 is written as -1.0.
  return webcontentsediting::scriptWithValues("PageScripts/editing-adjust-selection.js",
                                              {{"__tovelStartDelta__", javaScriptNumberLiteral(startDelta)},
                                               {"__tovelEndDelta__", javaScriptNumberLiteral(endDelta)}});
}

std::string copyImageAtScript(double x, double y) {
  return webcontentsediting::scriptWithValues(
      "PageScripts/editing-copy-image-at.js",
      {{"__tovelX__", javaScriptNumberLiteral(x)}, {"__tovelY__", javaScriptNumberLiteral(y)}});
}

// The script's answer has to suit readSelection: a JSON string holding an object with "text" and a
// "rect" that has x, y and height.
std::string selectionForDefinitionScript() {
  return std::string(resources::requiredText("PageScripts/editing-selection-for-definition.js"));
}

// One shared instance of each class serves the calls made under its name, so anything belonging to
// a single call must stay in the locals of perform.
void registerWebContentsEditingMethods(NativeMethodRegistry& registry) {
  using namespace webcontentsediting;
  registry.registerMethod(
      std::make_shared<WebContentsShowDefinitionForSelectionMethod>("webContents.showDefinitionForSelection"));
  registry.registerMethod(
      std::make_shared<WebContentsPerformEditingCommandMethod>("webContents.performEditingCommand"));
  registry.registerMethod(std::make_shared<WebContentsAdjustSelectionMethod>("webContents.adjustSelection"));
  registry.registerMethod(std::make_shared<WebContentsCopyImageAtMethod>("webContents.copyImageAt"));
  registry.registerMethod(std::make_shared<WebContentsInsertTextMethod>("webContents.insertText"));
}

}  // namespace tovel
