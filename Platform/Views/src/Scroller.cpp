/*
 * Keeps one preferred scroller style for the whole process, in an atomic that threads can share
 * without a lock.
 */
#include "Platform/Views/Scroller.hpp"

#include <atomic>

namespace platform {

namespace {

std::atomic<ScrollerStyle> preferredStyle{ScrollerStyle::overlay};

}  // namespace

ScrollerStyle Scroller::preferredScrollerStyle() { return preferredStyle.load(); }

void Scroller::setPreferredScrollerStyle(ScrollerStyle style) { preferredStyle.store(style); }

}  // namespace platform
