/*
 * Keeps a linear page history as a sequence of items and an optional index of the page shown.
 * Committed navigations arrive through didCommit, which updates an item, moves the index or
 * appends a page; the back and forward lists and itemAtIndex are read relative to that index.
 * Whenever the index is set it must lie inside items_, so code that changes the sequence has to
 * keep the two in step. Two selector messages trim the history without dropping the page shown.
 */
#include "Platform/WebKit/HeadlessWebView.hpp"

#include "SelectorMessages.hpp"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

using namespace selector_messages;

constexpr std::string_view removeAllItemsSelector = "_removeAllItems";
constexpr std::string_view removeItemSelector = "_removeItem:";

class HeadlessHistoryItem final : public BackForwardListItem {
 public:
  HeadlessHistoryItem(URL url, URL initialURL) : url_(std::move(url)), initialURL_(std::move(initialURL)) {}
  URL url() const override { return url_; }
  URL initialURL() const override { return initialURL_; }
  std::optional<std::string> title() const override { return title_; }

  void setURL(URL url) { url_ = std::move(url); }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 private:
  URL url_;
  URL initialURL_;
  std::optional<std::string> title_;
};

}  // namespace

bool HeadlessBackForwardList::respondsToSelector(std::string_view selector) const { return answers(*this, selector); }

std::any HeadlessBackForwardList::perform(std::string_view selector, std::vector<std::any> arguments) {
  requireAnswer(*this, selector);
  if (selector == removeAllItemsSelector) {
    // The page shown keeps its item; everything before and after it goes.
    if (current_) {
      // Copied out first, since assign replaces the very element that is being kept.
      auto kept = items_[*current_];
      items_.assign(1, std::move(kept));
      current_ = 0;
    } else {
      items_.clear();
    }
    return {};
  }
  if (selector == removeItemSelector) {
    const auto item = argument<std::shared_ptr<BackForwardListItem>>(arguments, 0, selector);
    const auto at = position(item);
    if (!at || at == current_) return {};
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*at));
    // Erasing an earlier item shifts the current one down: with current index 2, removing index 0
    // makes it 1.
    if (current_ && *at < *current_) --*current_;
    return {};
  }
  unrecognized(selector);
}

std::shared_ptr<BackForwardListItem> HeadlessBackForwardList::currentItem() const {
  return current_ ? items_[*current_] : nullptr;
}

std::shared_ptr<BackForwardListItem> HeadlessBackForwardList::itemAtIndex(std::int64_t offset) const {
  if (!current_) return nullptr;
  // With three items and index 1 current, offsets -1 to 1 give an item, while -2 and 2 give null.
  const auto current = static_cast<std::int64_t>(*current_);
  // Compared without forming current + offset, which an extreme offset
  // would carry past 64 bits.
  if (offset < -current || offset >= static_cast<std::int64_t>(items_.size()) - current) return nullptr;
  return items_[static_cast<std::size_t>(current + offset)];
}

BackForwardList::Items HeadlessBackForwardList::backList() const {
  if (!current_) return {};
  return Items(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(*current_));
}

BackForwardList::Items HeadlessBackForwardList::forwardList() const {
  if (!current_) return {};
  return Items(items_.begin() + static_cast<std::ptrdiff_t>(*current_) + 1, items_.end());
}

std::optional<std::size_t> HeadlessBackForwardList::position(const std::shared_ptr<BackForwardListItem>& item) const {
  const auto found = std::find(items_.begin(), items_.end(), item);
  if (item == nullptr || found == items_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - items_.begin());
}

void HeadlessBackForwardList::didCommit(const URL& url, const URL& initialURL, NavigationType type,
                                        const std::shared_ptr<BackForwardListItem>& target) {
  // A reload changes the URL in place and keeps the forward items; with no current item it is
  // handled like any other commit below.
  if (type == NavigationType::reload && current_) {
    static_cast<HeadlessHistoryItem&>(*items_[*current_]).setURL(url);
    return;
  }
  // A null target, or one no longer in the list, has no position, so the commit falls through and
  // is added as a new page.
  if (const auto at = position(target)) {
    current_ = *at;
    static_cast<HeadlessHistoryItem&>(*items_[*at]).setURL(url);
    return;
  }
  // A new page: the pages after the current one are no longer reachable.
  if (current_) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*current_) + 1, items_.end());
  items_.push_back(std::make_shared<HeadlessHistoryItem>(url, initialURL));
  // From A, B, C with B current, committing D leaves A, B, D and index 2.
  current_ = items_.size() - 1;
}

void HeadlessBackForwardList::setCurrentTitle(std::optional<std::string> title) {
  if (current_) static_cast<HeadlessHistoryItem&>(*items_[*current_]).setTitle(std::move(title));
}

}  // namespace platform
