// A backend window's session history and loading: the address, steps back
// and forward, moves by offset and by index, the entries, removing them
// where the engine offers it, stopping, reloading past the cache, ending the
// page's web-content process and redrawing. Impossible moves answer false,
// never an error; every method finishes without waiting for the load it
// starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Platform/WebKit/WebView.hpp"
#include "Platform/Windowing/Window.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethodFrame.hpp"
#include "TovelRuntimeCore/Methods/WebContents/WebContentsMethods.hpp"
#include "TovelRuntimeCore/Methods/Window/WindowMethodFrame.hpp"
#include "TovelRuntimeCore/Windows/ScreenCoordinateSpace.hpp"

namespace tovel {
namespace {

using HistoryItems = std::vector<std::shared_ptr<platform::BackForwardListItem>>;

/// The string "id" and the number `key` made an integer; `invalidParams`
/// "id and <key> are required" when either is missing.
std::pair<std::string, std::int64_t> historyIdAndInteger(const boost::json::object* params, std::string_view key) {
  // Both values are read before either is tested, so the caller gets the same message whichever
  // one is missing.
  const auto id = windowparams::string(params, "id");
  const auto number = windowparams::number(params, key);
  if (!id || !number) throw NativeMethodError::invalidParams("id and " + std::string(key) + " are required");
  return {*id, ScreenCoordinateSpace::truncatedInteger(*number)};
}

/// The index of the current item in the history list: the back list's
/// length, or -1 without a current item.
std::int64_t activeHistoryIndex(const platform::WebView& webView) {
  const auto list = webView.backForwardList();
  // -1 keeps "no current item" apart from index 0, which means that the current item is the oldest
  // one. With three items behind the current one, the index is 3.
  if (!list->currentItem()) return -1;
  return static_cast<std::int64_t>(list->backList().size());
}

// Valid positions run from 0 to one less than the size, so an empty list has none. The size is
// made signed to compare like with like.
bool inHistory(std::int64_t index, const HistoryItems& items) {
  return index >= 0 && index < static_cast<std::int64_t>(items.size());
}

/// A method whose answer the web view of the window `id` gives at once.
class HistoryMethod final : public WebContentsMethod {
 public:
  // Says which number a method needs besides the window's id: none, a distance from the current
  // item, or a position in the whole list.
  enum class Reads { id, offset, index };
  using Answer = std::function<boost::json::value(const WebContentsTarget&, std::int64_t)>;

  // The name, the parameter kind and the answer function are all that sets one history method
  // apart from another; perform is shared.
  HistoryMethod(std::string name, Reads reads, Answer answer)
      : WebContentsMethod(std::move(name)), reads_(reads), answer_(std::move(answer)) {}

 protected:
  // Reads the parameters, finds the window by id alone and hands the target to the answer
  // function. The calling window is not consulted, and nothing is awaited, so the answer is ready
  // as soon as the function returns.
  platform::Async<boost::json::value> perform(const boost::json::object* params, platform::Window*) override {
    std::string id;
    // Stays 0 for methods that read only the id; their answer functions ignore the argument.
    std::int64_t number = 0;
    if (reads_ == Reads::id) {
      id = windowparams::requiredId(params);
    } else {
      // The key picked here is also the one named in the error message when the number is missing.
      std::tie(id, number) = historyIdAndInteger(params, reads_ == Reads::offset ? "offset" : "index");
    }
    const WebContentsTarget target = windowTableTarget(id);
    co_return answer_(target, number);
  }

 private:
  // Neither this field nor the answer function changes after construction, because the same
  // instance serves repeated calls.
  Reads reads_;
  Answer answer_;
};

// Returning one fixed type lets an answer function with several return statements keep a single
// deduced return type.
boost::json::object succeeded(bool success) { return {{"success", success}}; }

void registerHistory(NativeMethodRegistry& registry, const char* name, HistoryMethod::Reads reads,
                     HistoryMethod::Answer answer) {
  registry.registerMethod(std::make_shared<HistoryMethod>(name, reads, std::move(answer)));
}

}  // namespace

// Registers each history method as a name, the number it reads and a function that answers.
// Offsets count from the current item, indexes from the oldest: with the third of five entries
// shown, offset -1 and index 1 mean the same entry.
void registerWebContentsHistoryMethods(NativeMethodRegistry& registry) {
  using Reads = HistoryMethod::Reads;
  registerHistory(registry, "webContents.getURL", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    const auto url = target.webView->url();
    // A view without an address answers an empty string, so "url" is present and a string in
    // either case.
    return boost::json::object{{"url", url ? url->absoluteString() : std::string()}};
  });
  registerHistory(registry, "webContents.goBack", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    // Asked once before moving, since the move itself may change what the view would say. success
    // therefore tells that a step was possible, not that the page has loaded.
    const bool can = target.webView->canGoBack();
    if (can) target.webView->goBack();
    return succeeded(can);
  });
  registerHistory(registry, "webContents.goForward", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    // Works like goBack: the answer is settled before the step is taken.
    const bool can = target.webView->canGoForward();
    if (can) target.webView->goForward();
    return succeeded(can);
  });
  registerHistory(registry, "webContents.canGoBack", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    return boost::json::object{{"canGoBack", target.webView->canGoBack()}};
  });
  registerHistory(registry, "webContents.canGoForward", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    return boost::json::object{{"canGoForward", target.webView->canGoForward()}};
  });
  registerHistory(registry, "webContents.canGoToOffset", Reads::offset,
                  [](const WebContentsTarget& target, std::int64_t offset) {
                    // The engine's list counts from the current item: -1 is the one before it, 0
                    // the item itself and 1 the one after. It returns null where there is no such
                    // item, so no range check is needed here.
                    return boost::json::object{
                        {"canGoToOffset", target.webView->backForwardList()->itemAtIndex(offset) != nullptr}};
                  });
  registerHistory(registry, "webContents.goToOffset", Reads::offset,
                  [](const WebContentsTarget& target, std::int64_t offset) {
                    // The item is looked up once and decides both the move and the answer, so the
                    // two cannot disagree.
                    const auto item = target.webView->backForwardList()->itemAtIndex(offset);
                    if (item) target.webView->goToBackForwardListItem(item);
                    return succeeded(item != nullptr);
                  });
  registerHistory(registry, "webContents.canGoToIndex", Reads::index,
                  [](const WebContentsTarget& target, std::int64_t index) {
                    // Indexes are tested against the full list: with four entries, 0 to 3 answer
                    // true, while -1 and 4 answer false.
                    return boost::json::object{{"canGoToIndex", inHistory(index, backForwardItems(*target.webView))}};
                  });
  registerHistory(registry, "webContents.goToIndex", Reads::index,
                  [](const WebContentsTarget& target, std::int64_t index) {
                    const auto list = target.webView->backForwardList();
                    // The conversion below measures from the current item, so without one there is
                    // no starting point and the move is refused.
                    if (!list->currentItem() || !inHistory(index, backForwardItems(*target.webView))) {
                      return succeeded(false);
                    }
                    // Turns the position in the whole list into an offset by taking away the
                    // number of items behind the current one. With three behind, index 1 becomes
                    // -2, index 3 becomes 0 and index 5 becomes 2.
                    const auto item = list->itemAtIndex(index - static_cast<std::int64_t>(list->backList().size()));
                    if (item) target.webView->goToBackForwardListItem(item);
                    return succeeded(item != nullptr);
                  });
  registerHistory(registry, "webContents.getNavigationActiveIndex", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    // The -1 for a missing current item is passed on to the caller as it is.
                    return boost::json::object{{"index", activeHistoryIndex(*target.webView)}};
                  });
  registerHistory(registry, "webContents.getNavigationHistoryLength", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    return boost::json::object{
                        {"length", static_cast<std::int64_t>(backForwardItems(*target.webView).size())}};
                  });
  registerHistory(registry, "webContents.getNavigationEntryAtIndex", Reads::index,
                  [](const WebContentsTarget& target, std::int64_t index) {
                    const auto items = backForwardItems(*target.webView);
                    boost::json::value entry = nullptr;
                    // The range test has to come before the cast, because a negative index would
                    // turn into a huge unsigned one. Outside the range the entry stays null, and
                    // the call still succeeds.
                    if (inHistory(index, items)) entry = *navigationEntry(items[static_cast<std::size_t>(index)]);
                    return boost::json::object{{"entry", std::move(entry)}};
                  });
  registerHistory(registry, "webContents.getNavigationHistory", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    boost::json::array entries;
                    // Entries keep the order of backForwardItems, so a place in this array is the
                    // index that goToIndex and getNavigationEntryAtIndex accept.
                    for (const auto& item : backForwardItems(*target.webView)) entries.emplace_back(*navigationEntry(item));
                    return boost::json::object{{"entries", std::move(entries)}};
                  });
  registerHistory(registry, "webContents.clearNavigationHistory", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    const auto list = target.webView->backForwardList();
                    // The selector is not part of the public WebKit interface, so the list is
                    // asked first; sending an Objective-C object a selector it lacks raises an
                    // exception.
                    if (!list->respondsToSelector("_removeAllItems")) return succeeded(false);
                    list->perform("_removeAllItems");
                    return succeeded(true);
                  });
  registerHistory(registry, "webContents.removeNavigationEntryAtIndex", Reads::index,
                  [](const WebContentsTarget& target, std::int64_t index) {
                    // The page shown keeps its entry; with no current item
                    // the active index is -1, which ends here too.
                    const auto items = backForwardItems(*target.webView);
                    const auto list = target.webView->backForwardList();
                    bool removed = false;
                    // All three conditions must hold before anything is removed. With three
                    // entries and the second shown, index 1 is refused, while 0 and 2 can go if
                    // the list offers the selector.
                    if (index != activeHistoryIndex(*target.webView) && inHistory(index, items) &&
                        list->respondsToSelector("_removeItem:")) {
                      // The item comes from the list read above, before the removal, so the index
                      // still refers to the entry that was checked.
                      list->perform("_removeItem:", {items[static_cast<std::size_t>(index)]});
                      removed = true;
                    }
                    return boost::json::object{{"removed", removed}};
                  });
  registerHistory(registry, "webContents.stop", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    // Answers true whether or not a load was running, since the wanted state holds either way.
    target.webView->stopLoading();
    return succeeded(true);
  });
  registerHistory(registry, "webContents.reloadIgnoringCache", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    // success tells that the reload was asked for; its outcome is not awaited.
                    target.webView->reloadFromOrigin();
                    return succeeded(true);
                  });
  registerHistory(registry, "webContents.forcefullyCrashRenderer", Reads::id,
                  [](const WebContentsTarget& target, std::int64_t) {
                    bool terminated = false;
                    // The selectors are tried in this order, and the loop stops after the first
                    // one the view responds to, so at most one request to end the process is sent.
                    for (const char* selector :
                         {"terminateWebContentProcess", "_terminateWebContentProcess", "_killWebContentProcess"}) {
                      if (!target.webView->respondsToSelector(selector)) continue;
                      target.webView->perform(selector);
                      terminated = true;
                      break;
                    }
                    // success is true even when no selector was found; terminated tells whether
                    // one was sent.
                    return boost::json::object{{"success", true}, {"terminated", terminated}};
                  });
  registerHistory(registry, "webContents.invalidate", Reads::id, [](const WebContentsTarget& target, std::int64_t) {
    target.webView->setNeedsDisplay(true);
    // The views around the web view are marked as well, so that what they draw is refreshed too.
    // Either may be absent and is then passed over.
    if (const auto superview = target.webView->superview()) superview->setNeedsDisplay(true);
    if (const auto content = target.window->contentView()) content->setNeedsDisplay(true);
    return succeeded(true);
  });
}

}  // namespace tovel
