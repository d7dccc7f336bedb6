#pragma once
// PLACEHOLDER (store): the store's update check after launch.

namespace tovel {

class HostStoreUpdateChecker {
 public:
  HostStoreUpdateChecker() = delete;

  static void checkOnLaunch();
};

}  // namespace tovel
