#pragma once
// GLib reads the home and XDG folders once, at its first use, and GIO loads
// its MIME database (which the image loaders consult to tell a file's format)
// from the folders it finds at its own first use, rereading only those
// folders afterwards. A test that points the XDG variables at a temporary
// folder of its own and is the first to reach GLib leaves GIO with a database
// that vanishes with that folder. A program whose tests do so gives GLib
// folders of its own while it loads, before any test runs.

#include <unistd.h>

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "TovelTesting/FileTesting.hpp"

namespace platform::testing {

/// Points GLib's folders into a private folder for the whole program (see
/// `usePrivateGLibFolders`: the machine's MIME database is linked in) and
/// has GLib and GIO read them at once. Keep one at namespace scope of one
/// test file; the folder is removed when the program ends.
class PrivateGLibFolders {
 public:
  PrivateGLibFolders()
      : root_(std::filesystem::temp_directory_path() / ("tovel-glib-folders-" + std::to_string(::getpid()))) {
    usePrivateGLibFolders(root_);
    g_get_home_dir();
    g_get_user_config_dir();
    g_get_user_cache_dir();
    g_get_system_config_dirs();
    // GLib's user and system data folders, read now, become GIO's MIME folders.
    g_content_type_set_mime_dirs(nullptr);
  }
  ~PrivateGLibFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateGLibFolders(const PrivateGLibFolders&) = delete;
  PrivateGLibFolders& operator=(const PrivateGLibFolders&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace platform::testing
