#pragma once
// The feature level answered where no desktop backend runs: a fixed level
// below the system version from which the toolkit takes its newest paths
// (26), so headless runs take the long-standing ones. Tests install one with
// another level to reach the other side:
//
//   auto level = std::make_shared<platform::HeadlessSystemFeatureLevel>(platform::OperatingSystemVersion{26, 0, 0});
//   platform::SystemFeatureLevel::install(level);
//   ...
//   platform::SystemFeatureLevel::install(nullptr);  // back to the default

#include <mutex>

#include "Platform/Foundation/ProcessInfo.hpp"

namespace platform {

class HeadlessSystemFeatureLevel : public SystemFeatureLevel {
 public:
  /// The level a headless run answers.
  static constexpr OperatingSystemVersion defaultLevel{15, 0, 0};

  explicit HeadlessSystemFeatureLevel(OperatingSystemVersion level = defaultLevel) : level_(level) {}

  OperatingSystemVersion featureLevel() const override {
    std::lock_guard lock(mutex_);
    return level_;
  }
  /// Forces the level answered from now on.
  void setFeatureLevel(OperatingSystemVersion level) {
    std::lock_guard lock(mutex_);
    level_ = level;
  }

 private:
  mutable std::mutex mutex_;
  OperatingSystemVersion level_;
};

}  // namespace platform
