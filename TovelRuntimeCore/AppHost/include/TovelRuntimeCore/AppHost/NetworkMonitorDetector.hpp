#pragma once
// Whether one of the known network-monitor applications of other makers is
// installed: offered to callers, read by nothing in the runtime itself.

#include <array>
#include <string_view>

namespace tovel {

class NetworkMonitorDetector {
 public:
  NetworkMonitorDetector() = delete;

  /// The known monitors' bundle identifiers, in the order they are asked.
  static constexpr std::array<std::string_view, 4> knownMonitors = {
      "com.objective-see.lulu.app", "at.obdev.LittleSnitch", "com.radiosilenceapp.client", "it.murus.vallum"};

  /// Whether the workspace knows where one of them lies; asked once, on the
  /// first read, and kept for the life of the process.
  static bool isNetworkMonitorInstalled();
  /// Asks the workspace afresh (the first read's computation).
  static bool detect();
};

}  // namespace tovel
