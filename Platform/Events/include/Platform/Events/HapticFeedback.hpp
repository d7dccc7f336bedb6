#pragma once
// Haptic feedback on the trackpad: a performer plays a pattern at a chosen
// moment. `HapticFeedbackManager::defaultPerformer()` is the installed
// performer: a headless one, which only records what it was asked to play,
// until a desktop backend installs its own. Machines without a haptic device
// play nothing; callers cannot tell.
//
// Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class HapticFeedbackPattern : std::int64_t { generic = 0, alignment = 1, levelChange = 2 };
enum class HapticFeedbackPerformanceTime : std::uint64_t { defaultTime = 0, now = 1, drawCompleted = 2 };

class HapticFeedbackPerformer {
 public:
  virtual ~HapticFeedbackPerformer() = default;
  virtual void perform(HapticFeedbackPattern pattern, HapticFeedbackPerformanceTime time) = 0;
};

/// The performer of a session without a haptic device: records each request.
class HeadlessHapticFeedbackPerformer final : public HapticFeedbackPerformer {
 public:
  struct Performance {
    HapticFeedbackPattern pattern;
    HapticFeedbackPerformanceTime time;
    friend bool operator==(const Performance&, const Performance&) = default;
  };

  void perform(HapticFeedbackPattern pattern, HapticFeedbackPerformanceTime time) override;
  /// Every request so far, oldest first.
  std::vector<Performance> performances() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Performance> performances_;
};

class HapticFeedbackManager {
 public:
  /// The installed performer (a new headless one until another is installed).
  static std::shared_ptr<HapticFeedbackPerformer> defaultPerformer();
  /// Installs `performer`; null brings a new headless one back.
  static void install(std::shared_ptr<HapticFeedbackPerformer> performer);
};

}  // namespace platform
