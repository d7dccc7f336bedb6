/*
 * Changes the process environment and undoes it when the object is destroyed, using the old states
 * that set records first.
 */
#pragma once
// Sets environment variables for one test and restores them afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

class EnvironmentOverride {
 public:
  /// `value` nullopt unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The old text is copied before the change can invalidate getenv's pointer; nullopt marks a
    // variable that was unset rather than empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  ~EnvironmentOverride() {
    // Newest first, so a variable set twice ends at its first saved state.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace platform::testing
