#pragma once
// Scroll bars: the style the user prefers for them. Overlay scroll bars
// show only while the content scrolls and take no room of their own; legacy
// ones are always shown beside the content. The desktop keeps no such choice
// for us to read: the preference is what was last set, overlay at start (the
// style GTK scrolled windows use by default). Safe from any thread.

namespace platform {

enum class ScrollerStyle { legacy = 0, overlay = 1 };

class Scroller {
 public:
  static ScrollerStyle preferredScrollerStyle();
  static void setPreferredScrollerStyle(ScrollerStyle style);
};

}  // namespace platform
