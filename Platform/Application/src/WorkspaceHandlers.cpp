// The workspace's URL scheme handlers (GIO's application infos) and recent
// documents (the desktop's bookmark file).

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Application/Workspace.hpp"

namespace platform {

namespace workspacehandlers {
namespace {

namespace fs = std::filesystem;

// A unique_ptr does not call its deleter for a null pointer, so neither this nor the deleters
// below need a null check.
struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GFreeRelease {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GString_ = std::unique_ptr<char, GFreeRelease>;

struct BookmarkFileRelease {
  void operator()(GBookmarkFile* file) const { g_bookmark_file_free(file); }
};
using BookmarkFilePtr = std::unique_ptr<GBookmarkFile, BookmarkFileRelease>;

struct ErrorRelease {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorRelease>;

// Changes only the bytes A to Z, whatever the locale; other bytes pass through as they are.
std::string asciiLowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

/// "x-scheme-handler/<scheme>" for a valid URL scheme (a letter, then
/// letters, digits, "+", "-" and "."), lower-cased; nothing otherwise, so no
/// text of a caller's choosing reaches mimeapps.list as a key.
std::optional<std::string> schemeType(std::string_view scheme) {
  // "Web+App" passes and becomes "x-scheme-handler/web+app"; "1a" fails here because of its
  // leading digit, and "a/b" fails in the loop below.
  if (scheme.empty() || !isAsciiLetter(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return "x-scheme-handler/" + asciiLowercase(scheme);
}

// Copies what GIO lends into strings of its own, so the result outlives `info`. A detail that GIO
// does not have leaves its field untouched.
WorkspaceApplication describe(GAppInfo* info) {
  WorkspaceApplication application;
  if (const char* id = g_app_info_get_id(info)) application.desktopId = id;
  if (const char* name = g_app_info_get_name(info)) application.name = name;
  if (GIcon* icon = g_app_info_get_icon(info)) {
    // Unlike the id and the name, this text is newly allocated and must be freed; it is null for
    // an icon that has no text form.
    if (GString_ text{g_icon_to_string(icon)}) application.icon = text.get();
  }
  if (G_IS_DESKTOP_APP_INFO(info)) {
    if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))) application.file = file;
  }
  return application;
}

std::optional<WorkspaceApplication> defaultForType(const std::string& type) {
  // FALSE also accepts applications that take only file paths, not URIs. The returned reference
  // belongs to the caller, hence the owning pointer.
  GObjectPtr<GAppInfo> info{g_app_info_get_default_for_type(type.c_str(), FALSE)};
  if (!info) return std::nullopt;
  return describe(info.get());
}

fs::path recentDocumentsFile() { return fs::path(g_get_user_data_dir()) / "recently-used.xbel"; }

/// The recent documents list; an empty one when there is no file yet,
/// nothing when the file cannot be read or parsed.
BookmarkFilePtr loadRecentDocuments() {
  BookmarkFilePtr bookmarks{g_bookmark_file_new()};
  const fs::path file = recentDocumentsFile();
  std::error_code missing;
  if (!fs::exists(file, missing)) return bookmarks;
  GError* raw = nullptr;
  // The null result below lets callers tell an unreadable list from an empty one, so noting or
  // clearing documents stops instead of overwriting it.
  if (!g_bookmark_file_load_from_file(bookmarks.get(), file.c_str(), &raw)) {
    ErrorPtr error{raw};
    return nullptr;
  }
  return bookmarks;
}

bool saveRecentDocuments(GBookmarkFile* bookmarks) {
  const fs::path file = recentDocumentsFile();
  std::error_code error;
  // The error is not looked at: if the folder cannot be made, the write below fails and reports
  // it.
  fs::create_directories(file.parent_path(), error);
  GError* raw = nullptr;
  if (!g_bookmark_file_to_file(bookmarks, file.c_str(), &raw)) {
    ErrorPtr failure{raw};
    return false;
  }
  return true;
}

/// How the list records this process as the program that used a document.
std::string ownCommandLine() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // Quoting keeps a path with spaces as one argument: /opt/my app/x is recorded as '/opt/my app/x'
  // %u, where %u stands for the document's URI. The plain name serves when the link cannot be
  // read.
  GString_ quoted{g_shell_quote(error ? "tovel" : executable.c_str())};
  return std::string(quoted.get()) + " %u";
}

}  // namespace
}  // namespace workspacehandlers

namespace wh = workspacehandlers;

std::optional<WorkspaceApplication> Workspace::defaultApplicationForURLScheme(std::string_view scheme) const {
  // An invalid scheme gives the same empty answer as a scheme without a handler.
  const auto type = wh::schemeType(scheme);
  if (!type) return std::nullopt;
  return wh::defaultForType(*type);
}

std::vector<WorkspaceApplication> Workspace::applicationsForURLScheme(std::string_view scheme) const {
  std::vector<WorkspaceApplication> applications;
  const auto type = wh::schemeType(scheme);
  if (!type) return applications;
  // The list and a reference to each element belong to this method. The descriptions are copies,
  // so everything can be released together after the loop.
  GList* all = g_app_info_get_all_for_type(type->c_str());
  for (GList* item = all; item != nullptr; item = item->next) {
    applications.push_back(wh::describe(G_APP_INFO(item->data)));
  }
  g_list_free_full(all, g_object_unref);
  return applications;
}

bool Workspace::setDefaultApplicationForURLScheme(std::string_view scheme, std::string_view desktopId) {
  const auto type = wh::schemeType(scheme);
  if (!type) return false;
  // This choice names no handler: it drops the user's own associations for the type, after which
  // the system's defaults apply again.
  if (desktopId == noApplication) {
    g_app_info_reset_type_associations(type->c_str());
    return true;
  }
  const std::string id(desktopId);
  // Null when no desktop file with this id is installed, so an unknown id changes nothing.
  wh::GObjectPtr<GDesktopAppInfo> info{g_desktop_app_info_new(id.c_str())};
  if (!info) return false;
  GError* raw = nullptr;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type->c_str(), &raw)) {
    wh::ErrorPtr error{raw};
    return false;
  }
  return true;
}

std::optional<WorkspaceApplication> Workspace::defaultApplicationForURL(const URL& url) const {
  if (!url.isFileURL()) return defaultApplicationForURLScheme(url.scheme());
  const std::string path = url.path();
  gboolean uncertain = FALSE;
  // No file contents are passed in, so the guess rests on the name alone and also works for a file
  // that does not exist.
  wh::GString_ type{g_content_type_guess(path.c_str(), nullptr, 0, &uncertain)};
  if (!type) return std::nullopt;
  std::error_code error;
  // A name cannot show that a path is a folder, so the file system decides. A path that cannot be
  // examined counts as no folder and keeps the guessed type.
  if (std::filesystem::is_directory(path, error)) return wh::defaultForType("inode/directory");
  return wh::defaultForType(type.get());
}

std::vector<std::filesystem::path> Workspace::recentDocuments(std::string_view applicationName) const {
  std::vector<std::filesystem::path> documents;
  const wh::BookmarkFilePtr bookmarks = wh::loadRecentDocuments();
  if (!bookmarks) return documents;
  const std::string name(applicationName);
  struct Used {
    gint64 when;
    std::filesystem::path path;
  };
  std::vector<Used> used;
  gsize count = 0;
  gchar** uris = g_bookmark_file_get_uris(bookmarks.get(), &count);
  for (gsize i = 0; i < count; ++i) {
    GDateTime* stamp = nullptr;
    // Fails for documents this application never registered, which is how the shared list is
    // narrowed to one program.
    if (!g_bookmark_file_get_application_info(bookmarks.get(), uris[i], name.c_str(), nullptr, nullptr, &stamp,
                                              nullptr)) {
      continue;  // another application's document
    }
    // Null for a URI that is not a local file; such an entry has no path to return.
    wh::GString_ path{g_filename_from_uri(uris[i], nullptr, nullptr)};
    if (!path) continue;
    // Microseconds since the Unix epoch: 5 seconds and 250 microseconds give 5000250. An entry
    // without a stamp gets 0 and so sorts behind dated ones.
    const gint64 when =
        stamp != nullptr ? g_date_time_to_unix(stamp) * 1000000 + g_date_time_get_microsecond(stamp) : 0;
    used.push_back(Used{when, std::filesystem::path(path.get())});
  }
  g_strfreev(uris);
  // Newest first; the stable sort keeps entries with equal times in the order of the list.
  std::stable_sort(used.begin(), used.end(), [](const Used& a, const Used& b) { return a.when > b.when; });
  for (auto& entry : used) documents.push_back(std::move(entry.path));
  return documents;
}

bool Workspace::noteRecentDocument(const std::filesystem::path& path, std::string_view applicationName) {
  // A file URI can only be made from an absolute path.
  if (!path.is_absolute()) return false;
  wh::GString_ uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
  if (!uri) return false;
  const wh::BookmarkFilePtr bookmarks = wh::loadRecentDocuments();
  if (!bookmarks) return false;  // an unreadable list is left as it is
  const std::string name(applicationName);
  gboolean uncertain = FALSE;
  wh::GString_ type{g_content_type_guess(path.c_str(), nullptr, 0, &uncertain)};
  wh::GString_ mime{type ? g_content_type_get_mime_type(type.get()) : nullptr};
  // This creates the entry if the document is not listed yet; without a known type, the
  // registration below creates it.
  if (mime) g_bookmark_file_set_mime_type(bookmarks.get(), uri.get(), mime.get());
  // Registering again counts another use and makes the document the newest.
  g_bookmark_file_add_application(bookmarks.get(), uri.get(), name.c_str(), wh::ownCommandLine().c_str());
  return wh::saveRecentDocuments(bookmarks.get());
}

bool Workspace::clearRecentDocuments(std::string_view applicationName) {
  const wh::BookmarkFilePtr bookmarks = wh::loadRecentDocuments();
  if (!bookmarks) return false;
  const std::string name(applicationName);
  gsize count = 0;
  // The array is a copy of the URIs, so removing items from the list inside the loop does not
  // disturb the iteration.
  gchar** uris = g_bookmark_file_get_uris(bookmarks.get(), &count);
  bool changed = false;
  for (gsize i = 0; i < count; ++i) {
    if (!g_bookmark_file_has_application(bookmarks.get(), uris[i], name.c_str(), nullptr)) continue;
    changed = true;
    g_bookmark_file_remove_application(bookmarks.get(), uris[i], name.c_str(), nullptr);
    gsize left = 0;
    gchar** others = g_bookmark_file_get_applications(bookmarks.get(), uris[i], &left, nullptr);
    g_strfreev(others);
    // Other programs share this list: a document goes only when no application is registered for
    // it any more, otherwise just this program's registration is gone.
    if (left == 0) g_bookmark_file_remove_item(bookmarks.get(), uris[i], nullptr);
  }
  g_strfreev(uris);
  // With nothing to remove, the call succeeds without writing, so clearing a list that has no file
  // yet does not create one.
  return !changed || wh::saveRecentDocuments(bookmarks.get());
}

}  // namespace platform
