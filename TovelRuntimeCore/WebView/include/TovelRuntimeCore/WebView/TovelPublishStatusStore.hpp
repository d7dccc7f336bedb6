#pragma once
// Whether the running app is published, as the main application last said:
// the floating toolbar shows it. A change is announced with
// "tovel.publishStatus.didChange" (no object) on the default centre; setting
// the value it already has announces nothing. Not published at first.
//
// Main actor only.

#include <string_view>

namespace tovel {

inline constexpr std::string_view tovelPublishStatusDidChange = "tovel.publishStatus.didChange";

class TovelPublishStatusStore {
 public:
  /// The process's store, created on first use.
  static TovelPublishStatusStore& shared();

  bool isPublished() const noexcept { return isPublished_; }
  /// Stores `isPublished` and posts the change, when it differs.
  void update(bool isPublished);

  /// Back to not published, without a notification.
  void resetForTesting() noexcept { isPublished_ = false; }

 private:
  bool isPublished_ = false;
};

}  // namespace tovel
