// A window's frame kept in the user defaults under "NSWindow Frame " and
// its autosave name: the frame's x, y, width and height and the frame of the
// screen it was on, as whole points separated by spaces.
//
// A moving window saves its frame at every step, so the defaults file is
// written coalesced (UserDefaults.hpp): the value is in the defaults at once,
// on disk within half a second, and when the window closes.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "Platform/CoreFoundation/CoreFoundation.hpp"
#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Windowing/Window.hpp"
#include "WindowSupport.hpp"

namespace platform {
namespace {

constexpr std::string_view framePrefix = "NSWindow Frame ";

void appendNumber(std::string& text, CGFloat value) {
  char buffer[32];
  const long long whole = std::isfinite(value) ? std::llround(value) : 0;
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, whole);
  text.append(buffer, end);
  text.push_back(' ');
}

/// The numbers of a saved frame; empty when the text is no saved frame.
std::vector<double> parseNumbers(std::string_view text) {
  std::vector<double> numbers;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    while (at < end && *at == ' ') ++at;
    if (at == end) break;
    double value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    if (error != std::errc() || !std::isfinite(value)) return {};
    numbers.push_back(value);
    at = next;
  }
  return numbers;
}

}  // namespace

std::string Window::frameDefaultsKey(std::string_view name) { return std::string(framePrefix) + std::string(name); }

bool Window::setFrameAutosaveName(std::string name) {
  if (!name.empty()) {
    for (const auto& window : WindowSystem::shared().windows()) {
      if (window.get() != this && window->autosaveName_ == name) return false;
    }
  }
  autosaveName_ = std::move(name);
  return true;
}

void Window::saveFrameUsingName(std::string_view name) const { saveFrame(name, DefaultsWrite::now); }

void Window::saveFrame(std::string_view name, DefaultsWrite write) const {
  if (name.empty()) return;
  std::string text;
  for (CGFloat value : {frame_.origin.x, frame_.origin.y, frame_.size.width, frame_.size.height}) appendNumber(text, value);
  if (auto screen = this->screen()) {
    const CGRect on = screen->frame();
    for (CGFloat value : {on.origin.x, on.origin.y, on.size.width, on.size.height}) appendNumber(text, value);
  }
  UserDefaults::standard()->setObject(CFString::create(text), frameDefaultsKey(name), write);
}

void Window::saveAutosavedFrame() const {
  if (!autosaveName_.empty()) saveFrame(autosaveName_, DefaultsWrite::coalesced);
}

void Window::writeAutosavedFrame() const {
  if (!autosaveName_.empty()) UserDefaults::writePendingChanges();
}

void Window::removeFrameUsingName(std::string_view name) {
  if (name.empty()) return;
  UserDefaults::standard()->removeObjectForKey(frameDefaultsKey(name));
}

bool Window::setFrameUsingName(std::string_view name, bool force) {
  if (name.empty()) return false;
  auto text = cfCast<CFString>(UserDefaults::standard()->objectForKey(frameDefaultsKey(name)));
  if (!text) return false;
  const std::vector<double> numbers = parseNumbers(text->string());
  if (numbers.size() < 4 || numbers[2] < 0 || numbers[3] < 0) return false;
  CGRect frame(numbers[0], numbers[1], numbers[2], numbers[3]);
  if (!force && !contains(style_, WindowStyleMask::resizable)) {
    // Only the place is taken; the top-left corner goes where it was.
    frame = CGRect(frame.origin.x, frame.origin.y + frame.size.height - frame_.size.height, frame_.size.width,
                   frame_.size.height);
  }
  frame = clampedToLimits(frame);
  if (auto screen = Screen::showingMostOf(frame)) {
    frame = constrainFrameRect(frame, screen);
  } else if (auto main = Screen::main()) {
    // Saved on a screen that is gone: brought onto the main screen.
    const CGRect visible = main->visibleFrame();
    frame.size.width = std::min(frame.size.width, visible.size.width);
    frame.size.height = std::min(frame.size.height, visible.size.height);
    frame.origin.x = std::clamp(frame.origin.x, visible.origin.x, visible.origin.x + visible.size.width - frame.size.width);
    frame.origin.y = std::clamp(frame.origin.y, visible.origin.y, visible.origin.y + visible.size.height - frame.size.height);
  }
  auto self = window_detail::held(*this);
  setFrame(frame, true);
  return true;
}

}  // namespace platform
