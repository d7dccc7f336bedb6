// Moving items to the Trash through GIO, which keeps the freedesktop Trash
// (the item under "files", its origin and date in "info/<name>.trashinfo").

#include <gio/gio.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/Values/Error.hpp"

namespace platform {

void FileManager::trashItem(const std::filesystem::path& path) {
  // The system would read only the text before a NUL and trash another item.
  if (path.native().find('\0') != std::string::npos) throw Error::posix(EINVAL);
  const std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  GError* failure = nullptr;
  if (g_file_trash(file.get(), nullptr, &failure)) return;
  const std::unique_ptr<GError, decltype(&g_error_free)> owned(failure, g_error_free);
  UserInfo info;
  info.set(std::string(NSLocalizedDescriptionKey), std::string(failure->message));
  info.set(std::string(NSFilePathErrorKey), path.string());
  throw Error(g_quark_to_string(failure->domain), failure->code, std::move(info));
}

}  // namespace platform
