#pragma once
// Helpers for the tests of this module: a temporary folder removed
// afterwards, environment variables restored when the scope ends (the
// user's time zone and locale come from TZ and LC_ALL), and a fixed "now".

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Values/Date.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace pelmora::testing {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

/// The user's settings for one test: time zone, locale, and no language list.
class ScopedUserSettings {
 public:
  ScopedUserSettings(const std::string& timeZone, const std::string& locale) {
    environment_.set("TZ", timeZone);
    environment_.set("LC_ALL", locale);
    environment_.unset("LANGUAGE");
  }

 private:
  ScopedEnvironment environment_;
};

/// Preferences (user defaults) in a fresh folder for the scope: the
/// standard store is dropped at both ends so it reads that folder alone.
class ScopedPreferences {
 public:
  ScopedPreferences() {
    environment_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
    platform::UserDefaults::resetStandardUserDefaults();
  }
  ~ScopedPreferences() { platform::UserDefaults::resetStandardUserDefaults(); }
  ScopedPreferences(const ScopedPreferences&) = delete;
  ScopedPreferences& operator=(const ScopedPreferences&) = delete;

 private:
  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
};

/// `Date::now()` reads `now` until the scope ends.
class ScopedNow {
 public:
  explicit ScopedNow(platform::Date now) { platform::setDateSource([now] { return now; }); }
  ~ScopedNow() { platform::setDateSource({}); }
  ScopedNow(const ScopedNow&) = delete;
  ScopedNow& operator=(const ScopedNow&) = delete;
};

}  // namespace pelmora::testing
