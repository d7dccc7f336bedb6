/*
 * Checks how Workspace finds and changes the applications that open URL schemes and file types,
 * and how it keeps recent documents, against real desktop entries and lists on disk. One
 * HandlersDesktop holds these files for the whole program, and the tests read and write the same
 * folders. A test that changes an association or a list therefore puts it back to a state the
 * others can start from. Results are checked both through Workspace and in the text of the files
 * it writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Application/Workspace.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

namespace fs = std::filesystem;

// Replaces a file that exists. The temporary stream closes at the end of the statement, so the
// text is on disk when this returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A desktop of its own for the whole test program: GLib reads the home and
/// XDG folders once, so they are set while the program loads, before any
/// test runs. Handlers: "browser.desktop" (https, the default, and
/// "shared"), "mailer.desktop" (mailto) and the app's "com.example.Handlers
/// .desktop", which names no type; "vendor/viewer.desktop" (the entry
/// "vendor-viewer.desktop"), the default of plain text and, after an entry
/// that is not installed, of "listed".
struct HandlersDesktop {
  HandlersDesktop() {
    // The process number gives test programs that run at the same time a folder each.
    root = fs::temp_directory_path() / ("tovel-handlers-" + std::to_string(::getpid()));
    platform::testing::usePrivateGLibFolders(root);
    // The command in these entries is "true", which ignores its arguments and succeeds, so even a
    // launched handler would open nothing.
    writeText(root / "system/applications/browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nIcon=web-browser\nExec=true browser %u\n"
              "MimeType=x-scheme-handler/https;x-scheme-handler/shared;\n");
    writeText(root / "system/applications/mailer.desktop",
              "[Desktop Entry]\nType=Application\nName=Mailer\nExec=true mailer %u\n"
              "MimeType=x-scheme-handler/mailto;\n");
    // The index of the entries' types, as the desktop database tool keeps it.
    writeText(root / "system/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/https=browser.desktop;\nx-scheme-handler/shared=browser.desktop;\n"
              "x-scheme-handler/mailto=mailer.desktop;\n");
    // Without a MimeType line this entry can become a handler only by being set as the default,
    // which is what the association test relies on.
    writeText(root / "data/applications/com.example.Handlers.desktop",
              "[Desktop Entry]\nType=Application\nName=Handlers\nExec=true handlers %u\n");
    // An entry in a subfolder is identified by its path with dashes for slashes:
    // vendor/viewer.desktop becomes "vendor-viewer.desktop".
    writeText(root / "system/applications/vendor/viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true viewer %f\nMimeType=text/plain;\n");
    // "listed" has to skip its first entry and "gone" has no installed one. The path given for
    // "escape", taken from an applications folder, leads to this very list, which exists; it must
    // therefore be refused for its form and not because nothing is there.
    writeText(root / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=browser.desktop\n"
              "x-scheme-handler/listed=missing.desktop;vendor-viewer.desktop;\n"
              "x-scheme-handler/gone=missing.desktop\n"
              "x-scheme-handler/escape=../../config/mimeapps.list\n"
              "text/plain=vendor-viewer.desktop\n");
  }
  ~HandlersDesktop() {
    // The overload with an error code does not throw, which a destructor must not do; a folder
    // that cannot be removed is left behind.
    std::error_code error;
    fs::remove_all(root, error);
  }
  fs::path root;
};

const HandlersDesktop& desktop() {
  // Built on the first call and destroyed at program exit, which also removes the folder.
  static const HandlersDesktop instance;
  return instance;
}
// Initialising this reference calls desktop() before main. Nothing reads it afterwards, hence the
// attribute.
[[maybe_unused]] const HandlersDesktop& loadedDesktop = desktop();

// A dash stands for no application: it is no entry's identifier and is easy to read in a failure
// message.
std::string defaultId(std::string_view scheme) {
  const auto application = Workspace::shared().defaultApplicationForURLScheme(scheme);
  return application ? application->desktopId : "-";
}

// Keeps the order of the workspace's answer, since the tests expect the default application first.
std::vector<std::string> handlerIds(std::string_view scheme) {
  std::vector<std::string> ids;
  for (const auto& application : Workspace::shared().applicationsForURLScheme(scheme)) {
    ids.push_back(application.desktopId);
  }
  return ids;
}

TEST(WorkspaceHandlersTest, DefaultApplicationsOfSchemesComeFromTheDesktopsEntries) {
  // In capitals on purpose: the scheme must match whatever its case, although the list holds it in
  // small letters.
  const auto browser = Workspace::shared().defaultApplicationForURLScheme("HTTPS");
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(*browser, (WorkspaceApplication{"browser.desktop", "Browser", "web-browser",
                                            desktop().root / "system/applications/browser.desktop"}));

  struct Case {
    std::string lookup;
    std::string expected;
  };
  // A scheme begins with a letter and holds no slash, equals sign or line break. The fifth case
  // looks like a line of the associations list and must not be looked up as one.
  const std::vector<Case> cases = {
      {"https", "browser.desktop"},
      {"mailto", "mailer.desktop"},  // no default set: the one entry that names it
      {"unknown", "-"},
      {"", "-"},
      {"x-scheme-handler/https=a\n", "-"},  // no valid scheme
      {"1https", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultId(c.lookup), c.expected) << c.lookup;

  const auto forURL = [](const std::string& text) {
    const auto application = Workspace::shared().defaultApplicationForURL(*URL::fromString(text));
    return application ? application->desktopId : "-";
  };
  EXPECT_EQ(forURL("https://example.com/a"), "browser.desktop");
  EXPECT_EQ(forURL("mailto:someone@example.com"), "mailer.desktop");
  EXPECT_EQ(forURL("nothing:here"), "-");
}

TEST(WorkspaceHandlersTest, TheApplicationToOpenAURLIsTheInstalledEntryOfItsSchemeOrFileType) {
  const fs::path folder = desktop().root / "opened";
  writeText(folder / "notes.txt", "notes");
  // No entry names image/png, so this file has a known kind but no application to open it.
  writeText(folder / "image.png", "png");
  const fs::path browser = desktop().root / "system/applications/browser.desktop";
  const fs::path viewer = desktop().root / "system/applications/vendor/viewer.desktop";
  struct Case {
    std::string url;
    std::optional<fs::path> application;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", browser},
      {"HTTPS://example.com/", browser},  // schemes are case-insensitive
      {"listed:thing", viewer},           // the first installed entry of a list; "a-b" in folder "a"
      {URL::fileURLWithPath((folder / "notes.txt").string()).absoluteString(), viewer},  // by file type
      {URL::fileURLWithPath((folder / "image.png").string()).absoluteString(), std::nullopt},
      {"gone:thing", std::nullopt},    // named, but not installed
      {"escape:thing", std::nullopt},  // not an entry's identifier
      {"unknown:thing", std::nullopt},
      {"no/scheme", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = URL::fromString(c.url);
    ASSERT_TRUE(url);
    // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's frame,
    // so that object has to live until the task is done.
    const auto application = testing::runTask([url]() -> Async<std::optional<URL>> {
      auto query = Workspace::shared().urlForApplicationToOpenURL(*url);
      co_return co_await std::move(query);
    });
    if (c.application) {
      ASSERT_TRUE(application);
      EXPECT_EQ(application->path(), c.application->string());
    } else {
      // The message is evaluated only when the check fails, that is, when there is an application
      // to name.
      EXPECT_FALSE(application) << application->absoluteString();
    }
  }
}

TEST(WorkspaceHandlersTest, SettingAndRemovingTheDefaultWritesTheUsersAssociations) {
  Workspace& workspace = Workspace::shared();
  // The starting point: no default is set for "shared", so the entry that names the scheme is
  // used.
  EXPECT_EQ(defaultId("shared"), "browser.desktop");
  EXPECT_EQ(handlerIds("shared"), std::vector<std::string>{"browser.desktop"});

  // Given with a capital, yet the list must hold the scheme in small letters, as the search for
  // the written line shows.
  ASSERT_TRUE(workspace.setDefaultApplicationForURLScheme("Shared", "com.example.Handlers.desktop"));
  EXPECT_EQ(defaultId("shared"), "com.example.Handlers.desktop");
  EXPECT_EQ(handlerIds("shared"), (std::vector<std::string>{"com.example.Handlers.desktop", "browser.desktop"}));
  const std::string list = readText(desktop().root / "config/mimeapps.list");
  EXPECT_NE(list.find("x-scheme-handler/shared=com.example.Handlers.desktop"), std::string::npos) << list;
  // Writing one association must keep the others in the list.
  EXPECT_NE(list.find("x-scheme-handler/https=browser.desktop"), std::string::npos) << list;

  // Leaving the scheme to no one removes the user's association; the
  // entries that name the scheme themselves still open it.
  ASSERT_TRUE(workspace.setDefaultApplicationForURLScheme("shared", Workspace::noApplication));
  EXPECT_EQ(defaultId("shared"), "browser.desktop");
  EXPECT_EQ(readText(desktop().root / "config/mimeapps.list").find("x-scheme-handler/shared="), std::string::npos);

  struct Refusal {
    std::string scheme;
    std::string desktopId;
  };
  // In turn: an entry that is not installed, a path instead of an identifier, a scheme with a
  // space and an empty scheme. The checks after the loop show that a refusal changes nothing.
  const std::vector<Refusal> refusals = {
      {"shared", "missing.desktop"},
      {"shared", "../mailer.desktop"},
      {"bad scheme", "com.example.Handlers.desktop"},
      {"", "com.example.Handlers.desktop"},
  };
  for (const auto& r : refusals) {
    EXPECT_FALSE(workspace.setDefaultApplicationForURLScheme(r.scheme, r.desktopId))
        << r.scheme << " " << r.desktopId;
  }
  EXPECT_EQ(defaultId("shared"), "browser.desktop");
  EXPECT_EQ(defaultId("https"), "browser.desktop");
}

TEST(WorkspaceHandlersTest, RecentDocumentsAreTheApplicationsOwnNewestFirst) {
  Workspace& workspace = Workspace::shared();
  // These documents are never created on disk: noting one needs an absolute path, not an existing
  // file.
  const fs::path folder = desktop().root / "documents";
  const fs::path plain = folder / "plain.txt";
  const fs::path spaced = folder / "with space é.txt";
  const fs::path other = folder / "other.txt";

  EXPECT_TRUE(workspace.recentDocuments("recent.app").empty());
  ASSERT_TRUE(workspace.noteRecentDocument(plain, "recent.app"));
  ASSERT_TRUE(workspace.noteRecentDocument(spaced, "recent.app"));
  ASSERT_TRUE(workspace.noteRecentDocument(other, "other.app"));
  ASSERT_TRUE(workspace.noteRecentDocument(plain, "other.app"));
  // The second application noted "plain" last, but that must not move it in the first
  // application's order.
  EXPECT_EQ(workspace.recentDocuments("recent.app"), (std::vector<fs::path>{spaced, plain}));
  // Noting a document again moves it to the front instead of listing it twice.
  ASSERT_TRUE(workspace.noteRecentDocument(plain, "recent.app"));
  EXPECT_EQ(workspace.recentDocuments("recent.app"), (std::vector<fs::path>{plain, spaced}));
  EXPECT_FALSE(workspace.noteRecentDocument("relative.txt", "recent.app"));

  // The list stores documents as URIs: the space becomes %20 and the two UTF-8 bytes of é become
  // %C3%A9.
  const std::string xbel = readText(desktop().root / "data/recently-used.xbel");
  EXPECT_NE(xbel.find("with%20space%20%C3%A9.txt"), std::string::npos) << xbel;

  ASSERT_TRUE(workspace.clearRecentDocuments("recent.app"));
  EXPECT_TRUE(workspace.recentDocuments("recent.app").empty());
  // Both applications noted "plain", so clearing one application's list must leave the document to
  // the other.
  EXPECT_EQ(workspace.recentDocuments("other.app"), (std::vector<fs::path>{plain, other}));
  EXPECT_TRUE(workspace.clearRecentDocuments("other.app"));
  // With no application left to claim them, the documents themselves are gone from the file.
  EXPECT_EQ(readText(desktop().root / "data/recently-used.xbel").find("<bookmark "), std::string::npos);
}

TEST(WorkspaceHandlersTest, AnUnreadableRecentDocumentsListIsLeftAlone) {
  Workspace& workspace = Workspace::shared();
  const fs::path file = desktop().root / "data/recently-used.xbel";
  // XML cut off inside a tag, written over whatever list an earlier test left.
  writeText(file, "<xbel version=\"1.0\"><bookmark");
  EXPECT_TRUE(workspace.recentDocuments("broken.app").empty());
  EXPECT_FALSE(workspace.noteRecentDocument(desktop().root / "a.txt", "broken.app"));
  EXPECT_FALSE(workspace.clearRecentDocuments("broken.app"));
  // Refused writes must leave the file exactly as it was, since starting a new list here would
  // lose what it held.
  EXPECT_EQ(readText(file), "<xbel version=\"1.0\"><bookmark");
  // With the broken file out of the way a new list can be made, and clearing it leaves no document
  // behind for other tests.
  fs::remove(file);
  EXPECT_TRUE(workspace.noteRecentDocument(desktop().root / "a.txt", "broken.app"));
  EXPECT_TRUE(workspace.clearRecentDocuments("broken.app"));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
