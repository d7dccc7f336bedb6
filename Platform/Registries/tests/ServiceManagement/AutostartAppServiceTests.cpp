/*
 * Checks that a program can be set to start with the desktop session through a desktop entry in
 * the user's autostart folder. The fixture points XDG_CONFIG_HOME at a temporary folder before a
 * test builds its service, so entries land there. What the service writes is read back by GLib and
 * by a strict splitter of Exec, not by the service itself, so a mistake shared by its own writer
 * and reader would still show. Other tests write the files by hand and ask only for the status.
 * The last one replaces the process-wide main bundle and has to put it back.
 */
#include "Platform/ServiceManagement/AutostartAppService.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"
#include "TovelTesting/AppBundleTesting.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace TOVEL_UNITY_ID {

using platform::AppService;
using platform::AppServiceError;
using platform::AutostartAppService;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;
using Status = AppService::Status;

/// The entry as the session's desktop library reads it.
struct SessionView {
  std::string name;
  std::vector<std::string> command;
  /// The words of Exec under the desktop entry format's strict quoting rule.
  std::optional<std::vector<std::string>> strictCommand;
  // Also false when the key is missing or is no boolean, because GLib returns FALSE for both.
  bool hidden = false;
};

/// Splits an Exec value (already unescaped as a string) under the desktop
/// entry rules: words apart by spaces, a quoted word with '"', '`', '$' and
/// '\' escaped by a backslash and no other backslash, "%%" for "%" and no
/// other field code. Nothing when the value breaks a rule.
std::optional<std::vector<std::string>> strictExecWords(std::string_view exec) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Called with i on a '%'. A pair adds one '%' and moves i by two, so "100%%" yields "100%"; a
  // '%' at the end or before another character, as in "%f", fails.
  auto percent = [&](std::string& word) {
    if (i + 1 >= exec.size() || exec[i + 1] != '%') return false;
    word += '%';
    i += 2;
    return true;
  };
  while (i < exec.size()) {
    // Runs of spaces give no words, so an empty argument exists only as a pair of quotes.
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (exec[i] != '"') return std::nullopt;  // every word is quoted here
    ++i;
    while (true) {
      // The value ended inside the quotes.
      if (i >= exec.size()) return std::nullopt;
      char c = exec[i];
      if (c == '"') break;
      if (c == '`' || c == '$') return std::nullopt;
      if (c == '%') {
        if (!percent(word)) return std::nullopt;
        continue;
      }
      // An escaped '$' yields a plain '$', while a backslash before 'n' makes the whole value
      // invalid.
      if (c == '\\') {
        if (i + 1 >= exec.size() || std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos) {
          return std::nullopt;
        }
        word += exec[i + 1];
        i += 2;
        continue;
      }
      word += c;
      ++i;
    }
    // Step over the closing quote. Only a space or the end may follow, so a quoted word with a
    // letter glued to it is refused.
    ++i;
    if (i < exec.size() && exec[i] != ' ') return std::nullopt;
    words.push_back(std::move(word));
  }
  // An empty value gives an empty list, which is different from no result.
  return words;
}

/// Reads `path` with GLib's key-file parser and splits Exec as a launcher
/// does: "%%" becomes "%", then the quoted words are taken apart.
std::optional<SessionView> readAsSession(const std::filesystem::path& path) {
  GKeyFile* file = g_key_file_new();
  std::optional<SessionView> view;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // GLib undoes the key file's own escapes here (such as \s, \n and \\), so exec holds the
    // quoting level that strictExecWords expects.
    gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gboolean hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
    if (name != nullptr && exec != nullptr) {
      std::string line;
      // Keeps the first '%' of a pair and skips the second: "100%% %%f" becomes "100% %f". A
      // single '%' passes through unnoticed here; the strict splitter is what rejects it.
      for (const char* c = exec; *c != '\0'; ++c) {
        line += *c;
        if (*c == '%' && c[1] == '%') ++c;
      }
      gchar** words = nullptr;
      // Fails on an empty line or an unclosed quote, which leaves the view empty. GLib fills words
      // only on success, so it is freed inside this branch.
      if (g_shell_parse_argv(line.c_str(), nullptr, &words, nullptr)) {
        // The strict splitter gets exec and not line, since it handles "%%" itself; in line the
        // pairs are already single and would be refused.
        view = SessionView{name, {}, strictExecWords(exec), hidden != FALSE};
        for (gchar** word = words; *word != nullptr; ++word) view->command.emplace_back(*word);
        g_strfreev(words);
      }
    }
    g_free(name);
    g_free(exec);
  }
  g_key_file_free(file);
  return view;
}

// Used for failure messages. A file that cannot be opened gives empty text.
std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

class AutostartAppServiceTest : public ::testing::Test {
 protected:
  AutostartAppServiceTest() { environment_.set("XDG_CONFIG_HOME", (folder_.path() / "config").string()); }

  std::filesystem::path autostart() const { return folder_.path() / "config" / "autostart"; }

  // Members are destroyed in reverse order, so environment_ goes before the folder its variable
  // points to.
  TemporaryDirectory folder_;
  ScopedEnvironment environment_;
};

TEST_F(AutostartAppServiceTest, HostilePathSurvivesTheRoundTrip) {
  // An absolute path holding characters special to different layers: quotes, '$', '`' and '\' for
  // Exec quoting, '%' for field codes, tab and newline for the line-based key file.
  const std::string program =
      "/opt/My Apps/\"quoted\" 'single' $HOME `id` $(id) back\\slash \\\\ 100% %f ;|&<>*?#~\ttab\nline/run";
  // The empty and the padded argument would vanish or shrink if they were written without quotes.
  const std::vector<std::string> command = {program, "--name=$USER", "", " padded "};
  // Written raw, the leading space would be trimmed by the key-file parser and the newline would
  // end the value early.
  const std::string name = " Hostile \"App\" \\ 100%\n";
  AutostartAppService service("app.example.hostile", command, name);

  EXPECT_EQ(service.status(), Status::notRegistered);
  service.register_();
  const std::filesystem::path entry = autostart() / "app.example.hostile.desktop";
  ASSERT_EQ(service.entryPath(), entry);
  EXPECT_EQ(service.status(), Status::enabled);

  auto view = readAsSession(entry);
  ASSERT_TRUE(view) << contentsOf(entry);
  EXPECT_EQ(view->command, command) << contentsOf(entry);
  EXPECT_EQ(view->strictCommand, command) << contentsOf(entry);
  EXPECT_EQ(view->name, name);
  EXPECT_FALSE(view->hidden);

  service.unregister();
  EXPECT_EQ(service.status(), Status::notRegistered);
  // Unregistering leaves the file in place and hides it, with the command still intact, so it must
  // still load here.
  view = readAsSession(entry);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->hidden);
  EXPECT_EQ(view->command, command);

  service.register_();
  EXPECT_EQ(service.status(), Status::enabled);
  EXPECT_FALSE(readAsSession(entry)->hidden);
}

TEST_F(AutostartAppServiceTest, StatusOfFilesWrittenByOthers) {
  AutostartAppService service("app.example.read", {"/usr/bin/true"}, "Read");
  const std::filesystem::path entry = autostart() / "app.example.read.desktop";
  // Nothing has been registered yet, so the folder must be made by hand; without it the streams
  // below would fail to open and write nothing.
  std::filesystem::create_directories(autostart());

  // Only the first two rows count as enabled; the second adds a comment, spaces around '=' and a
  // foreign group. The others are hidden, malformed, not valid UTF-8, or lack a usable Type or
  // Exec in the right group.
  const struct {
    std::string text;
    Status status;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n", Status::enabled},
      {"# made by hand\n\n[Desktop Entry]\nType = Application\nExec=/usr/bin/true\nHidden=false\n[Other]\nX=1\n",
       Status::enabled},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/true\nHidden=true\n", Status::notRegistered},
      {"", Status::notRegistered},
      {"not a desktop entry at all\n", Status::notRegistered},
      {"Type=Application\n[Desktop Entry]\nExec=/usr/bin/true\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/true\nthis line is corrupt\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/true\nHidden=maybe\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Application\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Application\nExec=\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Link\nExec=/usr/bin/true\n", Status::notRegistered},
      {"[Other]\nType=Application\nExec=/usr/bin/true\n", Status::notRegistered},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/\xff\n", Status::notRegistered},
      {"[Desktop Entry\nType=Application\nExec=/usr/bin/true\n", Status::notRegistered},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // status() looks. One service object serves all rows, so its answer has to follow the file.
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(service.status(), c.status) << c.text;
  }

  // A corrupt entry is replaced by the next registration.
  service.register_();
  EXPECT_EQ(service.status(), Status::enabled);

  // An entry that cannot be read.
  std::filesystem::remove(entry);
  // A directory under the entry's name exists but has no text to read. The file had to be removed
  // first, or the directory could not be created.
  std::filesystem::create_directory(entry);
  EXPECT_EQ(service.status(), Status::notRegistered);
}

TEST_F(AutostartAppServiceTest, UndescribableItemsAreRefused) {
  // Each row has one defect, in the identifier, the command or the name. The name also labels the
  // row in failure messages.
  const struct {
    std::string identifier;
    std::vector<std::string> command;
    std::string name;
  } cases[] = {
      {"../escape", {"/usr/bin/true"}, "Escape"},
      {"sub/dir", {"/usr/bin/true"}, "Slash"},
      {".hidden", {"/usr/bin/true"}, "Hidden"},
      {"", {"/usr/bin/true"}, "Empty"},
      {"app.example", {}, "No command"},
      {"app.example", {"relative/run"}, "Relative"},
      {"app.example", {"/opt/a=b/run"}, "Equals sign in the program"},
      {"app.example", {"/usr/bin/true", std::string("bell\a")}, "Control character"},
      {"app.example", {"/usr/bin/\xff"}, "Not UTF-8"},
      {"app.example", {"/usr/bin/true"}, "Bell\a"},
  };
  for (const auto& c : cases) {
    // Built outside the try block: construction has to accept the bad item, and register_() is
    // what refuses it.
    AutostartAppService service(c.identifier, c.command, c.name);
    try {
      service.register_();
      ADD_FAILURE() << c.name << ": registered";
    } catch (const AppServiceError& error) {
      EXPECT_EQ(error.code(), std::make_error_code(std::errc::invalid_argument)) << c.name;
    }
    EXPECT_EQ(service.status(), Status::notRegistered) << c.name;
  }
  EXPECT_THROW(AutostartAppService("../escape", {"/usr/bin/true"}, "Escape").unregister(), AppServiceError);
  // The folder may be absent or empty. The order matters, because is_empty throws for a path that
  // does not exist.
  EXPECT_FALSE(std::filesystem::exists(autostart()) && !std::filesystem::is_empty(autostart()));
  // Joined to the autostart folder, "../escape" would land one level up, at this path.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "config" / "escape.desktop"));
}

TEST_F(AutostartAppServiceTest, UnregisteringWithoutEntryWritesNothing) {
  AutostartAppService service("app.example.none", {"/usr/bin/true"}, "None");
  // Must neither throw nor leave a hidden entry behind, unlike unregistering an entry that exists.
  service.unregister();
  EXPECT_FALSE(std::filesystem::exists(autostart() / "app.example.none.desktop"));
  EXPECT_EQ(service.status(), Status::notRegistered);
}

TEST_F(AutostartAppServiceTest, UnwritableFolderIsReported) {
  std::filesystem::create_directories(folder_.path() / "config");
  // A regular file takes the folder's name, so the folder cannot be created. This blocks even
  // root, whom permission bits would not stop.
  std::ofstream(autostart()) << "a file where the folder belongs";
  AutostartAppService service("app.example.blocked", {"/usr/bin/true"}, "Blocked");
  EXPECT_THROW(service.register_(), AppServiceError);
  EXPECT_EQ(service.status(), Status::notRegistered);
}

TEST_F(AutostartAppServiceTest, MainAppIsTheMainBundle) {
  // The main bundle is shared by the whole process. Declared first, this guard runs last, and also
  // when an ASSERT leaves the test early.
  struct RestoreMainBundle {
    ~RestoreMainBundle() { platform::Bundle::setMain(nullptr); }
  } restore;
  platform::testing::FixtureAppBundle app("Example", "app.example.main");
  platform::Bundle::setMain(platform::Bundle::withPath(app.root()));

  auto service = AppService::mainApp();
  EXPECT_EQ(service->status(), Status::notRegistered);
  service->register_();
  EXPECT_EQ(service->status(), Status::enabled);
  auto view = readAsSession(autostart() / "app.example.main.desktop");
  ASSERT_TRUE(view);
  const std::vector<std::string> expected = {(app.root() / "Contents" / "MacOS" / "Example").string()};
  EXPECT_EQ(view->command, expected);
  // The entry's Name is the bundle's identifier here, not "Example".
  EXPECT_EQ(view->name, "app.example.main");

  // Another service can stand in for the program's own.
  auto other = std::make_shared<AutostartAppService>("app.example.other", std::vector<std::string>{"/usr/bin/true"},
                                                     "Other");
  AppService::installMainApp(other);
  EXPECT_EQ(AppService::mainApp(), other);
  EXPECT_EQ(AppService::mainApp()->status(), Status::notRegistered);
  AppService::installMainApp(nullptr);
  EXPECT_EQ(AppService::mainApp()->status(), Status::enabled);

  // A main bundle without an identifier cannot be a login item.
  platform::Bundle::setMain(platform::Bundle::withPath(folder_.path()));
  EXPECT_EQ(AppService::mainApp()->status(), Status::notRegistered);
  EXPECT_THROW(AppService::mainApp()->register_(), AppServiceError);
}

}  // namespace
