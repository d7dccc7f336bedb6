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

#include "Platform/Foundation/Date.hpp"
#include "Platform/Foundation/UserDefaults.hpp"

namespace pelmora::testing {

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "pelmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Sets or unsets variables for the lifetime of the object, then restores them.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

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
