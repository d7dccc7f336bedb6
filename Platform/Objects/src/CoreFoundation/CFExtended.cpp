/*
 * Prints character sets, runs the block of a run loop timer, and builds text with attribute runs.
 * The timer guards its date, tolerance and block with a mutex, but calls and destroys the block
 * outside it. Attributed strings are brought to a normal form on creation, which comparison and
 * lookup then rely on.
 */
#include "Platform/CoreFoundation/CFExtended.hpp"

#include <cstdio>

#include "Platform/Fatal.hpp"

namespace platform {

namespace {

// Shortest interval of a repeating timer.
constexpr double kMinimumInterval = 0.0001;

// Counts the UTF-16 units of UTF-8 text: one for a, one for €, two for 😀, so a€😀 gives 4. Assumes
// well-formed input.
std::size_t utf16Length(std::string_view text) {
  std::size_t length = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) length += 1;      // a lead byte (or ASCII) starts a scalar
    if ((c & 0xF8) == 0xF0) length += 1;      // four-byte sequences need a surrogate pair
  }
  return length;
}

}  // namespace

std::string CFCharacterSet::description() const {
  std::string text = "<CFCharacterSet";
  for (auto range : value_.ranges()) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " U+%04X-U+%04X", static_cast<unsigned>(range.first),
                  static_cast<unsigned>(range.last));
    text += buffer;
  }
  return text + ">";
}

// ---------------------------------------------------------------- timer

CFRunLoopTimer::CFRunLoopTimer(Date fireDate, double interval, bool repeats, Block block)
    : fireDate_(fireDate),
      interval_(repeats && !(interval > kMinimumInterval) ? kMinimumInterval : interval),
      repeats_(repeats),
      block_(std::move(block)) {}

// The constructor raises a repeating timer's interval to at least 0.0001; its negated comparison
// also catches NaN. A one-shot timer keeps its interval as given.
std::shared_ptr<CFRunLoopTimer> CFRunLoopTimer::create(Date fireDate, double timeInterval, bool repeats,
                                                       Block block) {
  return std::make_shared<CFRunLoopTimer>(fireDate, timeInterval, repeats, std::move(block));
}

Date CFRunLoopTimer::fireDate() const {
  std::lock_guard lock(mutex_);
  return fireDate_;
}

void CFRunLoopTimer::setFireDate(Date date) {
  std::lock_guard lock(mutex_);
  fireDate_ = date;
}

double CFRunLoopTimer::tolerance() const {
  std::lock_guard lock(mutex_);
  return tolerance_;
}

void CFRunLoopTimer::setTolerance(double seconds) {
  std::lock_guard lock(mutex_);
  // Negative values and NaN both become 0.
  tolerance_ = seconds > 0 ? seconds : 0;
}

void CFRunLoopTimer::fire() {
  Block block;
  {
    std::lock_guard lock(mutex_);
    if (!valid_.load()) return;
    // The copy keeps the block alive while it runs, even if it invalidates its own timer.
    block = block_;
    // Advances from the scheduled date, not the current time: 10.0 with interval 0.5 becomes 10.5.
    // Doing so before the call lets the block set another date.
    if (repeats_) fireDate_ = fireDate_.addingTimeInterval(interval_);
  }
  if (block) block(*this);  // never under the lock: the block may touch the timer
  if (!repeats_) invalidate();
}

void CFRunLoopTimer::invalidate() {
  Block released;
  {
    std::lock_guard lock(mutex_);
    valid_.store(false);
    // Destroying the block may destroy captured objects whose code calls this timer, which would
    // deadlock under the lock.
    released = std::move(block_);
    block_ = nullptr;
  }
  // `released` is destroyed here, outside the lock.
}

// ---------------------------------------------------------------- attributed string

std::shared_ptr<CFAttributedString> CFAttributedString::create(std::string text, std::vector<Run> runs) {
  std::size_t length = utf16Length(text);
  std::vector<Run> normalised;
  std::size_t end = 0;
  for (auto& run : runs) {
    // Checking the length first keeps the unsigned subtraction from wrapping. Locations count
    // UTF-16 units.
    precondition(run.location >= end && run.length <= length && run.location <= length - run.length,
                 "Attributed string runs must be ordered, disjoint and inside the text");
    end = run.location + run.length;
    // Runs without attributes are dropped, but only after their position was checked.
    if (run.length == 0 || !run.attributes || run.attributes->empty()) continue;
    // The deep copy shields the run from later changes to the caller's dictionary.
    auto attributes = cfCast<CFDictionary>(CFCopyDeep(run.attributes));
    if (!normalised.empty()) {
      auto& previous = normalised.back();
      // Touching runs with equal attributes merge: 0 to 3 and 3 to 5 become one run of length 5.
      // Hence isEqual can compare run by run.
      if (previous.location + previous.length == run.location && CFEqual(previous.attributes, attributes)) {
        previous.length += run.length;
        continue;
      }
    }
    normalised.push_back({run.location, run.length, std::move(attributes)});
  }
  return std::make_shared<CFAttributedString>(std::move(text), length, std::move(normalised));
}

// Null means that no run covers the index, which includes any index past the end.
CFDictionaryRef CFAttributedString::attributesAt(std::size_t index) const {
  for (const auto& run : runs_) {
    if (index >= run.location && index < run.location + run.length) return run.attributes;
  }
  return nullptr;
}

bool CFAttributedString::isEqual(const CFType& other) const {
  const auto& o = static_cast<const CFAttributedString&>(other);
  if (text_ != o.text_ || runs_.size() != o.runs_.size()) return false;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const auto& a = runs_[i];
    const auto& b = o.runs_[i];
    if (a.location != b.location || a.length != b.length || !CFEqual(a.attributes, b.attributes)) return false;
  }
  return true;
}

// Leaves the attributes out; strings differing just there may collide, and isEqual tells them
// apart.
std::size_t CFAttributedString::hash() const { return std::hash<std::string>{}(text_) ^ runs_.size(); }

}  // namespace platform
