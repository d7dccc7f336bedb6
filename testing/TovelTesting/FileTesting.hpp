#pragma once
// Helpers for tests that touch files and the environment: a temporary folder
// removed afterwards, and environment variables restored when the scope ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::testing {

/// The bytes of the file at `path` as text; empty when it cannot be read.
inline std::string readFileText(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

/// Replaces the file at `path` with `text`, making its folder first.
inline void writeFileText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A file or folder of the source tree, by its path inside it: under the
/// tree CTest names (TOVEL_SOURCE_DIR), else under the tree holding this
/// header.
inline std::filesystem::path sourceTreePath(const std::filesystem::path& relative) {
  const char* source = std::getenv("TOVEL_SOURCE_DIR");
  const std::filesystem::path root = source != nullptr && *source != '\0'
                                         ? std::filesystem::path(source)
                                         : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  return root / relative;
}

class TemporaryDirectory {
 public:
  /// A new folder "<parent>/<prefix>-XXXXXX", removed with all it holds
  /// when this ends.
  explicit TemporaryDirectory(const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                              std::string_view prefix = "tovel-test") {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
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

/// Sets or unsets variables for the lifetime of the object, then restores
/// each to the value it had before its first change.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

  /// `value` nullopt unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    remember(name);
    apply(name, value);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

  /// Points the home folder and the XDG data, config, cache and state folders
  /// into `root` ("home", "home-data", "data", "config", "cache", "state"),
  /// so a test sees only the desktop files it writes there.
  void setDesktopFolders(const std::filesystem::path& root) {
    set("HOME", (root / "home").string());
    set("XDG_DATA_HOME", (root / "home-data").string());
    set("XDG_DATA_DIRS", (root / "data").string());
    set("XDG_CONFIG_HOME", (root / "config").string());
    set("XDG_CACHE_HOME", (root / "cache").string());
    set("XDG_STATE_HOME", (root / "state").string());
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

/// Points this process's home and XDG folders into `root` for good: "home",
/// "data" and "config" for the user, "system" and "system-config" for the
/// system, with the machine's MIME database linked in as "system/mime"
/// (GLib's content types and the image loaders that go by them read it) and
/// its GSettings schemas as "system/glib-2.0/schemas" (the libraries that
/// keep settings, such as the calendar and contacts clients, need theirs
/// whichever test reaches GLib first).
/// GLib reads these folders once, at its first use: call it before that.
inline void usePrivateGLibFolders(const std::filesystem::path& root) {
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
  std::filesystem::create_directories(root / "system");
  std::error_code noDatabase;
  std::filesystem::create_directory_symlink("/usr/share/mime", root / "system/mime", noDatabase);
  std::filesystem::create_directories(root / "system/glib-2.0");
  std::error_code noSchemas;
  std::filesystem::create_directory_symlink("/usr/share/glib-2.0/schemas", root / "system/glib-2.0/schemas", noSchemas);
}

}  // namespace platform::testing
