#pragma once
// The workspace: which running application is active. Activation changes
// post on the workspace's own notification centre
// "NSWorkspaceDidDeactivateApplicationNotification" for the application that
// stops being active and "NSWorkspaceDidActivateApplicationNotification" for
// the one that becomes active (user info: the `RunningApplication` under
// "NSWorkspaceApplicationKey"), and on the default centre
// "NSApplicationDidResignActiveNotification" and
// "NSApplicationDidBecomeActiveNotification" when the running program itself
// is concerned (object: the shared application object, when it exists).
// Notifications are posted synchronously on the thread that made the change.
//
// No window of the running program is key while another application is
// active: the key window resigns key when the program stops being active
// (before the notifications) and becomes key again when the program becomes
// active, provided it is still shown and no other window became key
// meanwhile (before "NSApplicationDidBecomeActiveNotification", or, for a
// window that shows again only when that notification arrives, right after
// it).
//
// The application for a URL is the default application of its scheme or,
// for a file URL, of the file's content type, as the URL scheme handlers
// below read it. Opening and showing things goes through the desktop's own
// tools, run from an argument vector (never a shell) and found on the search
// path: a URL is opened with "xdg-open <url>"; items are shown through the
// file manager's D-Bus interface (org.freedesktop.FileManager1 on the session
// bus) or, without one, by opening their folder. A tool that is not
// installed fails the call with a POSIX ENOENT error that names the tool and
// its package.
//
// File icons come from the icon theme in use (the freedesktop icon theme
// rules): the theme named by "gtk-icon-theme-name" in the [Settings] of
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini (else "Adwaita"), the themes it
// inherits, then "hicolor", each searched under "icons" of every XDG data
// folder and ~/.icons, then the "pixmaps" folders. A file's icon names come
// from its MIME type in the shared MIME-info database (the type of its
// extension, else "application/octet-stream"; "inode/directory" for a
// folder): the type's icon (from "mime/icons", else the type with "/" made
// "-"), its generic icon (from "mime/generic-icons", else the media type
// followed by "-x-generic"), then "text-x-generic" for files and "folder"
// for folders, then "unknown". Icons are PNG files.
//
// Thumbnails come from the freedesktop thumbnail cache under
// $XDG_CACHE_HOME/thumbnails ("normal" 128, "large" 256, "x-large" 512 and
// "xx-large" 1024 pixels; the file "<MD5 of the file's URI>.png", valid when
// its "Thumb::MTime" is the file's modification time in whole seconds), else
// from the file itself when it is a bitmap image of at most
// `maximumDecodedPixels` (told by its header, before any pixel is
// decoded) in a file no larger than such pixels need, else a smaller cached thumbnail, else the file's icon.
//
// Icons and thumbnails are read on the calling thread, from any thread.
//
// URL scheme handlers are the desktop's applications (GIO's application
// infos: installed desktop entries and the associations of mimeapps.list)
// for the type "x-scheme-handler/<scheme>"; setting a default writes the
// user's mimeapps.list. Recent documents are the bookmarks of
// $XDG_DATA_HOME/recently-used.xbel registered by one application name.
// GLib reads the XDG folders once, at its first use in the process.
//
//   std::optional<platform::URL> app = co_await platform::Workspace::shared().urlForApplicationToOpenURL(url);
//   bool opened = co_await platform::Workspace::shared().openURL(url);
//
// Opening URLs with one application (`openURLs(urls, applicationURL,
// configuration)`) hands them to that application's running copy, else
// starts it with them (WorkspaceOpenRequest.hpp tells both forms).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Async.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Values/URL.hpp"

namespace platform {

class RunningApplication;
class Window;

inline constexpr std::string_view NSWorkspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceDidDeactivateApplicationNotification =
    "NSWorkspaceDidDeactivateApplicationNotification";
inline constexpr std::string_view NSWorkspaceApplicationKey = "NSWorkspaceApplicationKey";
/// Posted on the workspace's centre when the machine wakes from sleep. The
/// headless workspace never sleeps, so nothing posts it here; code that
/// reacts to waking observes it all the same.
inline constexpr std::string_view NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";
/// Posted on the workspace's centre when the machine is about to sleep, is
/// about to power off, and when the user's login session becomes active or
/// stops being active (another user switched to). Like waking, they come
/// from the power events of the system (Platform/Power/PowerEvents.hpp)
/// once something starts posting them; the headless workspace posts none
/// on its own.
inline constexpr std::string_view NSWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr std::string_view NSWorkspaceWillPowerOffNotification = "NSWorkspaceWillPowerOffNotification";
inline constexpr std::string_view NSWorkspaceSessionDidBecomeActiveNotification =
    "NSWorkspaceSessionDidBecomeActiveNotification";
inline constexpr std::string_view NSWorkspaceSessionDidResignActiveNotification =
    "NSWorkspaceSessionDidResignActiveNotification";
/// The domain of `Workspace::thumbnailForFile`'s failures that are not
/// system errors; code 1: no thumbnail of the asked kinds can be made.
inline constexpr std::string_view WorkspaceThumbnailErrorDomain = "WorkspaceThumbnailErrorDomain";

/// What `Workspace::thumbnailForFile` made: a thumbnail, one smaller than
/// asked (`lowQualityThumbnail`), or the file's icon in place of one.
struct FileThumbnail {
  enum class Kind : std::uint8_t { icon, lowQualityThumbnail, thumbnail };
  Kind kind;
  Image image;
};

/// How `Workspace::openURLs(urls, applicationURL, configuration)` hands
/// URLs over and how `Workspace::openApplication` opens an application.
struct WorkspaceOpenConfiguration {
  /// Whether the application comes to the front with the URLs: a running
  /// copy activates itself once it took them, a started copy as it starts.
  /// Without, it stays where it is (a started copy starts in the background).
  bool activates = true;
  /// For `openApplication`: start a new copy even when one runs.
  bool createsNewApplicationInstance = false;
};

/// An application of the desktop that opens URLs or files.
struct WorkspaceApplication {
  std::string desktopId;          // "browser.desktop"
  std::string name;               // the entry's name, as shown to the user
  std::string icon;               // the entry's icon as text (a theme name or a path), empty without one
  std::filesystem::path file;     // the entry's file
  friend bool operator==(const WorkspaceApplication&, const WorkspaceApplication&) = default;
};

class Workspace {
 public:
  /// The desktop id that `setDefaultApplicationForURLScheme` takes to leave
  /// a scheme without a default application.
  static constexpr std::string_view noApplication = "None";

  /// The default application for URLs of `scheme` (any letter case); none
  /// when no application opens them or `scheme` is no valid URL scheme.
  std::optional<WorkspaceApplication> defaultApplicationForURLScheme(std::string_view scheme) const;
  /// Every application that opens URLs of `scheme`, the default first.
  std::vector<WorkspaceApplication> applicationsForURLScheme(std::string_view scheme) const;
  /// Makes the installed entry `desktopId` the default for `scheme`, or,
  /// given `noApplication`, removes the user's associations of the scheme.
  /// False when the entry is not installed, the scheme is no valid URL
  /// scheme or mimeapps.list cannot be written.
  bool setDefaultApplicationForURLScheme(std::string_view scheme, std::string_view desktopId);
  /// The default application for `url`: by its scheme, or, for a file URL,
  /// by the file's content type.
  std::optional<WorkspaceApplication> defaultApplicationForURL(const URL& url) const;

  /// The file paths of the recent documents `applicationName` registered,
  /// the most recently used first. None when the list is missing or
  /// unreadable.
  std::vector<std::filesystem::path> recentDocuments(std::string_view applicationName) const;
  /// Notes the file at the absolute `path` as used now by `applicationName`.
  /// False when the list cannot be read or written.
  bool noteRecentDocument(const std::filesystem::path& path, std::string_view applicationName);
  /// Removes `applicationName` from every recent document (documents no
  /// other application registered leave the list). False when the list
  /// cannot be read or written.
  bool clearRecentDocuments(std::string_view applicationName);

  static Workspace& shared();

  const std::shared_ptr<NotificationCenter>& notificationCenter() const { return center_; }
  /// The active application, if any.
  std::shared_ptr<RunningApplication> frontmostApplication() const;
  /// The application whose menu bar shows: with no menu bar shared by all
  /// applications on this desktop, the active one.
  std::shared_ptr<RunningApplication> menuBarOwningApplication() const { return frontmostApplication(); }
  /// Makes `application` the active one (see the top of this file); nothing
  /// happens when it already is. Null: no application stays active.
  void activate(const std::shared_ptr<RunningApplication>& application);

  /// How long `openURL` waits for "xdg-open" to report: an opener still
  /// running after it has started the application in its own foreground
  /// (a browser that xdg-open runs itself), which counts as opened.
  static constexpr std::chrono::seconds openerReportWait{5};

  /// The application that opens `url` (`defaultApplicationForURL`): the
  /// file URL of its installed desktop entry; nothing when no installed
  /// application opens the URL's scheme or file type, or for a URL without
  /// a scheme.
  Async<std::optional<URL>> urlForApplicationToOpenURL(URL url);

  /// Where the application with `bundleIdentifier` lies: the first of its
  /// registered copies (Platform/LaunchServices/ApplicationRegistry.hpp)
  /// that is still a folder; none when no copy is there.
  std::optional<URL> urlForApplicationWithBundleIdentifier(std::string_view bundleIdentifier) const;

  /// Opens `url` with its application through "xdg-open": true when the
  /// opener succeeded or was still running after `openerReportWait` (on the
  /// continuous clock), false when it failed. Throws `platform::Error`
  /// (POSIX ENOENT) when "xdg-open" is not installed.
  Async<bool> openURL(URL url);

  /// How long `openURLs(urls, applicationURL, configuration)` waits, on the
  /// continuous clock, for a running copy to acknowledge an open request.
  static constexpr std::chrono::seconds openRequestAcknowledgementWait{5};

  /// Opens `urls` (each with a scheme; at least one) with the application
  /// bundle at the file URL `applicationURL`:
  /// - when a copy of that application (by its bundle's identifier) runs,
  ///   the URLs go to it as an open request over the distributed
  ///   notification centre (WorkspaceOpenRequest.hpp), to one copy after
  ///   the other until one acknowledges it within
  ///   `openRequestAcknowledgementWait`;
  /// - when none runs, the bundle's executable starts detached (a session
  ///   of its own, standard streams on /dev/null, no other descriptor of
  ///   ours, this process's environment without the variables that hand a
  ///   service its sockets and state: LISTEN_*, NOTIFY_SOCKET and
  ///   TOVEL_XPC_*) with the URLs as its arguments.
  /// Returns once a copy took the URLs or the started one runs. Throws
  /// `platform::Error` in the POSIX domain when nothing could take them:
  /// EINVAL for no URLs, a URL without a scheme or an application URL that
  /// is no file URL; ENOENT when there is no bundle folder with an
  /// identifier at `applicationURL`, or, when no copy runs, no executable
  /// directly inside its "Contents/MacOS"; ETIMEDOUT when copies run but
  /// none acknowledged; EMSGSIZE when the request is too large for the
  /// distributed notification centre; the system's error when the
  /// executable cannot be started.
  Async<void> openURLs(std::vector<URL> urls, URL applicationURL, WorkspaceOpenConfiguration configuration = {});

  /// Opens the application bundle at the file URL `applicationURL` and
  /// gives its running copy: with `createsNewApplicationInstance`, or when
  /// no copy runs, its executable starts detached as `openURLs` starts it,
  /// without arguments (but the background argument when it does not
  /// activate); otherwise a running copy is given as it is. The bundle and
  /// its executable are checked, and failures thrown, as by `openURLs`.
  /// The started application is watched like those the running
  /// applications list.
  Async<std::shared_ptr<RunningApplication>> openApplication(URL applicationURL,
                                                             WorkspaceOpenConfiguration configuration = {});

  /// Shows the file manager with the items of the file URLs `urls`
  /// selected, or, when no file manager answers on the session bus, opens
  /// the folder of the first item with `openURL`. True when either took
  /// the request. Throws as `openURL` when it falls back to an opener that
  /// is not installed.
  Async<bool> activateFileViewerSelectingURLs(std::vector<URL> urls);

  /// The icon of the file or folder at `path` (see the top of this file): an
  /// image of 32 by 32 points whose bitmap is the theme's nearest to
  /// `pixelSize` pixels. Without any icon (no theme holds a readable one),
  /// an image of that size without representations.
  Image iconForFile(const std::filesystem::path& path, std::size_t pixelSize = 32) const;

  /// A thumbnail of the file at `path` that fits `size` points at `scale`
  /// pixels a point (never enlarged; see the top of this file). With
  /// `allowsStandIns`, a smaller thumbnail or the file's icon may stand in
  /// when there is none of the asked size; without, only a full thumbnail
  /// will do. Throws `platform::Error`: a POSIX error when the file's
  /// attributes cannot be read, code 1 of `WorkspaceThumbnailErrorDomain`
  /// when nothing of the accepted kinds can be made.
  FileThumbnail thumbnailForFile(const std::filesystem::path& path, CGSize size, CGFloat scale,
                                 bool allowsStandIns) const;

  /// Whether the user asked the desktop for less motion (animations left
  /// out or replaced by fades). The headless desktop has no such setting:
  /// it answers what was last set (off at start). Safe from any thread.
  bool accessibilityDisplayShouldReduceMotion() const;
  void setAccessibilityDisplayShouldReduceMotion(bool reduceMotion);
  /// The other display options the user may ask for: more contrast,
  /// inverted colours, less transparency, and differences shown by more than
  /// colour. Kept as reduce motion is: what was last set, off at start.
  bool accessibilityDisplayShouldIncreaseContrast() const;
  void setAccessibilityDisplayShouldIncreaseContrast(bool increaseContrast);
  bool accessibilityDisplayShouldInvertColors() const;
  void setAccessibilityDisplayShouldInvertColors(bool invertColors);
  bool accessibilityDisplayShouldReduceTransparency() const;
  void setAccessibilityDisplayShouldReduceTransparency(bool reduceTransparency);
  bool accessibilityDisplayShouldDifferentiateWithoutColor() const;
  void setAccessibilityDisplayShouldDifferentiateWithoutColor(bool differentiateWithoutColor);

 private:
  Workspace();
  std::shared_ptr<NotificationCenter> center_;
  mutable std::mutex mutex_;
  std::shared_ptr<RunningApplication> frontmost_;
  bool reduceMotion_ = false;
  bool increaseContrast_ = false;
  bool invertColors_ = false;
  bool reduceTransparency_ = false;
  bool differentiateWithoutColor_ = false;
  std::weak_ptr<Window> resignedKeyWindow_;  // the key window when the program stopped being active

  void resignKeyWindow();
  void regainKeyWindow();
};

}  // namespace platform
