#pragma once
// Power assertions: while a process holds one, the system does not idle-sleep
// ("NoIdleSleepAssertion"), or neither the display nor the system does
// ("NoDisplaySleepAssertion").
//
// `createPowerAssertionWithName` asks the installed `PowerAssertions` for one
// and answers a status (0, or a negative errno) with the assertion's
// identifier; `releasePowerAssertion` lets it go. By default the login
// manager holds them: an assertion is logind's "idle" inhibitor in "block"
// mode (who: the process's name, why: the assertion's name), released by
// closing its descriptor. logind has no display inhibitor, so a
// "NoDisplaySleepAssertion" also takes the screen saver's inhibit
// (org.freedesktop.ScreenSaver on the session bus) when that service is
// there, and gives it back with the assertion; without it the assertion
// still holds (the status is logind's). Every bus call runs on a bus
// thread: nothing here blocks its caller. Tests install a
// `HeadlessPowerAssertions`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Foundation/IdleSleepInhibitor.hpp"

namespace platform {

using PowerAssertionID = std::uint32_t;
/// 0 for success, else a negative errno.
using PowerAssertionStatus = std::int32_t;

inline constexpr const char* kPowerAssertionTypeNoIdleSleep = "NoIdleSleepAssertion";
inline constexpr const char* kPowerAssertionTypeNoDisplaySleep = "NoDisplaySleepAssertion";
/// The level at which an assertion holds; no other level is taken.
inline constexpr std::uint32_t kPowerAssertionLevelOn = 255;

/// The outcome of a creation: `id` names the new assertion when `status` is 0.
struct PowerAssertionCreation {
  PowerAssertionStatus status = 0;
  PowerAssertionID id = 0;
};

/// Takes an assertion of `type` at `level`, named `name`. An unknown type or
/// a level other than `kPowerAssertionLevelOn` gives -EINVAL.
Async<PowerAssertionCreation> createPowerAssertionWithName(std::string type, std::uint32_t level, std::string name);
/// Releases the assertion `id`: 0, or -ENOENT when none is held by that id.
PowerAssertionStatus releasePowerAssertion(PowerAssertionID id);

/// What holds the assertions. Thread-safe.
class PowerAssertions {
 public:
  using Completion = std::function<void(PowerAssertionCreation)>;

  virtual ~PowerAssertions() = default;

  /// The installed backend (the login manager's until another is installed).
  static std::shared_ptr<PowerAssertions> current();
  /// Installs `backend`; null brings a new login-manager one back.
  static void install(std::shared_ptr<PowerAssertions> backend);

  /// Takes an assertion (type and level already checked) and calls `done`
  /// once, on any thread, with the outcome.
  virtual void create(const std::string& type, std::uint32_t level, const std::string& name, Completion done) = 0;
  virtual PowerAssertionStatus release(PowerAssertionID id) = 0;
};

struct LoginManagerPowerAssertionOptions {
  /// Who holds the inhibitors: the process's name when empty.
  std::string who;
  /// How long logind and the screen saver may take to answer.
  std::chrono::microseconds callTimeout = idleSleepInhibitorReplyTimeout;
};

/// Assertions held by the login manager (and the screen saver), as above.
/// The session bus is the one DBUS_SESSION_BUS_ADDRESS names when set (else
/// the user's), as it stands at each creation.
std::shared_ptr<PowerAssertions> makeLoginManagerPowerAssertions(LoginManagerPowerAssertionOptions options = {});

/// Holds nothing but a record: answers at once, with the failures a test
/// asks for.
class HeadlessPowerAssertions final : public PowerAssertions {
 public:
  struct Assertion {
    PowerAssertionID id = 0;
    std::string type;
    std::uint32_t level = 0;
    std::string name;
    friend bool operator==(const Assertion&, const Assertion&) = default;
  };

  void create(const std::string& type, std::uint32_t level, const std::string& name, Completion done) override;
  PowerAssertionStatus release(PowerAssertionID id) override;

  /// The next `count` creations fail with `status` (negative).
  void failCreations(PowerAssertionStatus status, int count = 1);
  /// The assertions held now, oldest first.
  std::vector<Assertion> held() const;
  /// Every assertion created, oldest first, released ones included.
  std::vector<Assertion> created() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Assertion> created_;
  std::vector<Assertion> held_;
  PowerAssertionStatus failure_ = 0;
  int failures_ = 0;
  PowerAssertionID lastID_ = 0;
};

}  // namespace platform
