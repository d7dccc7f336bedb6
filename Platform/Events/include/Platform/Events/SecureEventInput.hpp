#pragma once
// Secure keyboard entry: while it is on, other programs cannot read the
// keys typed into this one. Switching it answers a status: 0 when the
// switch took effect, the system's error otherwise (the state then stays).
// `SecureEventInput::current()` is the installed switch: a headless one,
// which keeps the state and succeeds unless a test sets a failing status,
// until a desktop backend installs its own. The desktops this runs on have
// no such protection to switch, so no backend does.
//
// Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class SecureEventInput {
 public:
  virtual ~SecureEventInput() = default;

  /// The installed switch (a new headless one until another is installed).
  static std::shared_ptr<SecureEventInput> current();
  /// Installs `input`; null brings a new headless one back.
  static void install(std::shared_ptr<SecureEventInput> input);

  /// Turns the protection on: 0, or the status of the failure.
  virtual std::int32_t enable() = 0;
  /// Turns it off: 0, or the status of the failure.
  virtual std::int32_t disable() = 0;
  virtual bool isEnabled() const = 0;
};

/// The switch of a desktop without the protection: keeps the state and
/// counts the requests that reached it.
class HeadlessSecureEventInput final : public SecureEventInput {
 public:
  std::int32_t enable() override;
  std::int32_t disable() override;
  bool isEnabled() const override;

  /// Every later request fails with `status` (0: they succeed again).
  void setFailureStatus(std::int32_t status);
  /// How many requests reached the switch, failed ones included.
  int requests() const;

 private:
  std::int32_t change(bool enabled);

  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::int32_t failureStatus_ = 0;
  int requests_ = 0;
};

}  // namespace platform
