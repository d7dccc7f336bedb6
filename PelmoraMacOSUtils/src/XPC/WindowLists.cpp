#include "PelmoraMacOSUtils/XPC/WindowLists.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"

namespace pelmora::XPC::Accessibility {
namespace {
namespace window_lists {

Request::GetAllWindows::Window listedWindow(const CGWindow& window) {
  // In this order the getters log their warnings: owner, layer, frame. A
  // missing or non-text name is simply absent.
  return Request::GetAllWindows::Window{.id = window.id,
                                        .processIdentifier = window.processIdentifier(),
                                        .layer = window.layer(),
                                        .name = window.name(),
                                        .bounds = window.bounds()};
}

/// `text` as an unsigned 32-bit decimal: digits only, after an optional "+",
/// or a "-" when every digit is zero.
std::optional<std::uint32_t> parseWindowNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && number != 0) return std::nullopt;
  return number;
}

/// The number that the second of exactly two non-empty "_"-separated pieces
/// of `windowId` names.
std::optional<std::uint32_t> windowNumberOf(std::string_view windowId) {
  std::string_view pieces[2];
  std::size_t count = 0;
  while (!windowId.empty()) {
    const std::size_t cut = windowId.find('_');
    const std::string_view piece = windowId.substr(0, cut);
    if (!piece.empty()) {
      if (count == 2) return std::nullopt;
      pieces[count++] = piece;
    }
    if (cut == std::string_view::npos) break;
    windowId.remove_prefix(cut + 1);
  }
  if (count != 2) return std::nullopt;
  return parseWindowNumber(pieces[1]);
}

}  // namespace window_lists
}  // namespace

std::vector<Request::GetAllWindows::Window> windowServerWindowList() {
  const CGWindowSequence onScreen = CGWindow::onScreenWindows();
  std::unordered_set<std::uint32_t> onScreenNumbers;
  for (const CGWindow& window : onScreen) onScreenNumbers.insert(window.id);
  const CGWindowSequence all = CGWindow::allWindows();

  std::vector<Request::GetAllWindows::Window> list;
  for (const CGWindow& window : onScreen) list.push_back(window_lists::listedWindow(window));
  for (const CGWindow& window : all) {
    if (!onScreenNumbers.contains(window.id)) list.push_back(window_lists::listedWindow(window));
  }
  return list;
}

std::optional<platform::CGRect> windowBounds(std::string_view windowId) {
  const auto number = window_lists::windowNumberOf(windowId);
  if (!number) return std::nullopt;
  std::optional<CGWindowSequence> all;
  try {
    all.emplace(CGWindow::allWindows());
  } catch (const CommonError<Log::Domains::DesktopUtils>&) {
    return std::nullopt;  // no window server: the action goes without a frame
  }
  for (const CGWindow& window : *all) {
    if (window.id == *number) return window.bounds();
  }
  return std::nullopt;
}

}  // namespace pelmora::XPC::Accessibility
