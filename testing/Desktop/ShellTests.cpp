// The shell family on the desktop: opening a web address or a file goes to
// the desktop's opener (a recording `xdg-open` on the app's search path),
// showing a file goes to the file manager on the session bus, and the beep
// rings the display's bell, as an XKB client hears it.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DesktopSuite.hpp"
#include "TovelTesting/GtkTesting.hpp"

namespace desktopsuite {
namespace TOVEL_UNITY_ID {

using platform::testing::eventually;
namespace json = boost::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The names of the opener's records so far, those of earlier tests included.
std::set<std::string> openRecordsSoFar() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(services().openerRecords())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

/// The opener's requests not seen yet (each its arguments), once one comes.
std::vector<std::vector<std::string>> newOpenRequests(std::set<std::string>& seen) {
  std::vector<std::vector<std::string>> requests;
  eventually([&] {
    for (const auto& entry : fs::directory_iterator(services().openerRecords())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("open") || !seen.insert(name).second) continue;
      std::ifstream in(entry.path());
      std::vector<std::string> arguments;
      for (std::string line; std::getline(in, line);) arguments.push_back(line);
      requests.push_back(arguments);
    }
    return !requests.empty();
  });
  return requests;
}

/// A file manager on the session bus: records the items it is asked to show.
class RecordingFileManager {
 public:
  std::vector<std::vector<std::string>> shown;
  bool ready() const { return service_.ready(); }

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RecordingFileManager*>(data);
    if (std::string_view(method) == "ShowItems") {
      const gchar** uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
      std::vector<std::string> items;
      for (const gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) items.emplace_back(*uri);
      g_free(uris);
      self->shown.push_back(items);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static constexpr const char* introspection = R"xml(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";
  GDBusInterfaceVTable table_{onCall, nullptr, nullptr, {}};
  platform::testing::FakeBusService service_{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                             introspection, table_, this};
};

TEST(Shell, OpeningGoesToTheDesktopsOpenerAndShowingToTheFileManager) {
  // A browser the desktop knows for web addresses, in the app's own home.
  const fs::path home = fs::path(app().workFolder()) / "home";
  fs::create_directories(home / ".local/share/applications");
  fs::create_directories(home / ".config");
  std::ofstream(home / ".local/share/applications/recorded-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorded Browser\nExec=xdg-open %u\n"
         "MimeType=x-scheme-handler/https;\n";
  std::ofstream(home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=recorded-browser.desktop\n";
  const fs::path file = fs::path(app().workFolder()) / "opened.txt";
  std::ofstream(file) << "words";

  std::set<std::string> seen = openRecordsSoFar();
  const std::string address = "https://example.com/page?q=1";
  EXPECT_EQ(valueOf(app().call("backend", "system.openURL", json::object{{"url", address}}), "openURL"),
            json::value(true));
  EXPECT_EQ(newOpenRequests(seen), (std::vector<std::vector<std::string>>{{address}}));

  EXPECT_EQ(valueOf(app().call("page", "shell.openPath", json::object{{"path", file.string()}}), "openPath"),
            json::value(""));
  EXPECT_EQ(newOpenRequests(seen), (std::vector<std::vector<std::string>>{{"file://" + file.string()}}));

  RecordingFileManager fileManager;
  ASSERT_TRUE(fileManager.ready());
  const auto revealing = app().send("backend", "system.revealInFinder", json::object{{"path", file.string()}});
  ASSERT_TRUE(platform::testing::turnUntil([&] { return !fileManager.shown.empty(); }, 60s))
      << "the file manager was never asked";
  EXPECT_EQ(fileManager.shown.front(), (std::vector<std::string>{"file://" + file.string()}));
  EXPECT_EQ(valueOf(app().outcome(revealing), "revealInFinder"), json::value(true));
}

TEST(Shell, TheBeepRingsTheDisplaysBell) {
  // Another client listening to the keyboard's bell.
  XConnection listener;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(listener.get(), &opcode, &event, &error, &major, &minor));
  ASSERT_TRUE(XkbSelectEvents(listener.get(), XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask));
  XSync(listener.get(), False);

  EXPECT_EQ(valueOf(app().call("page", "shell.beep"), "beep"), json::value(true));
  bool rang = false;
  EXPECT_TRUE(eventually([&] {
    while (XPending(listener.get()) > 0) {
      XEvent received;
      XNextEvent(listener.get(), &received);
      if (received.type == event && reinterpret_cast<XkbEvent&>(received).any.xkb_type == XkbBellNotify) rang = true;
    }
    return rang;
  })) << "no bell rang";
}

}  // namespace TOVEL_UNITY_ID
}  // namespace desktopsuite
