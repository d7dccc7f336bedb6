/*
 * Checks where the sockets of XPC services live and which folders and names are accepted for them.
 * The tests steer the lookup through XDG_RUNTIME_DIR and TMPDIR, pointing them at temporary
 * folders, and then compare the resulting paths, modes and errors. The environment has to be set
 * before a path is asked for, since the lookup follows the current values. The last test runs real
 * listeners and sessions in a folder whose path is too long for a socket address.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCRichError.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace platform::xpc {
namespace TOVEL_UNITY_ID {

using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask drops the
// file type bits: 040700 for a private folder becomes 0700.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(XPCServiceDirectory, LivesInTheRuntimeFolderElseInTheTemporaryFolder) {
  TemporaryDirectory runtime;
  TemporaryDirectory temporary;
  ScopedEnvironment environment;
  environment.set("XDG_RUNTIME_DIR", runtime.path().string());
  environment.set("TMPDIR", temporary.path().string());
  EXPECT_EQ(socketDirectory(), runtime.path() / "tovel-xpc");
  EXPECT_EQ(modeOf(runtime.path() / "tovel-xpc"), 0700u);
  EXPECT_EQ(machServiceSocket("app.example.broker"), runtime.path() / "tovel-xpc" / "app.example.broker.sock");
  EXPECT_EQ(bundledServiceSocket("app.example.pasteboard", 42),
            runtime.path() / "tovel-xpc" / "app.example.pasteboard@42.sock");

  // A runtime folder that cannot be used, such as a relative path, falls back to the temporary
  // folder. The name there ends in the effective user id, for example tovel-xpc-1000, which keeps
  // users who share that folder apart.
  for (const char* unusable : {"", "relative/runtime"}) {
    environment.set("XDG_RUNTIME_DIR", std::string(unusable));
    const std::filesystem::path expected = temporary.path() / ("tovel-xpc-" + std::to_string(::geteuid()));
    EXPECT_EQ(socketDirectory(), expected) << unusable;
    EXPECT_EQ(modeOf(expected), 0700u);
  }
}

TEST(XPCServiceDirectory, AFolderThatFailsItsChecksIsNeverUsed) {
  TemporaryDirectory temporary;
  ScopedEnvironment environment;
  environment.unset("XDG_RUNTIME_DIR");
  environment.set("TMPDIR", temporary.path().string());
  const std::filesystem::path folder = temporary.path() / ("tovel-xpc-" + std::to_string(::geteuid()));
  TemporaryDirectory elsewhere;

  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* fault;
  };
  // The modes are set with chmod after creation because the mode given at creation is narrowed by
  // the umask.
  const Case cases[] = {
      {"open to the group", [&] { std::filesystem::create_directory(folder); ::chmod(folder.c_str(), 0750); }, "mode 0750"},
      {"open to everyone", [&] { std::filesystem::create_directory(folder); ::chmod(folder.c_str(), 0777); }, "mode 0777"},
      {"a symbolic link", [&] { std::filesystem::create_directory_symlink(elsewhere.path(), folder); }, "symbolic link"},
      {"a file", [&] { std::ofstream(folder) << "x"; }, "not a directory"},
  };
  for (const Case& each : cases) {
    // Clears what the previous case left. For the symbolic link this removes the link itself and
    // not the folder it points to, which is checked after the loop.
    std::filesystem::remove_all(folder);
    each.prepare();
    try {
      socketDirectory();
      ADD_FAILURE() << each.name << ": accepted";
    } catch (const XPCRichError& error) {
      EXPECT_EQ(error.kind(), XPCRichError::Kind::connectionInvalid) << each.name;
      EXPECT_NE(error.detail().find(each.fault), std::string::npos) << each.name << ": " << error.detail();
    }
  }
  EXPECT_EQ(modeOf(elsewhere.path()), 0700u) << "the link's target is left alone";
}

TEST(XPCServiceDirectory, ServiceNamesCannotLeaveTheFolder) {
  for (const char* valid : {"app.tovel.macos.main.link-broker", "a", "A_b-9"}) {
    EXPECT_NO_THROW(validateServiceName(valid)) << valid;
  }
  for (const char* invalid : {"", ".", "..", "../escape", "a/b", ".hidden", "with space", "nul\n"}) {
    EXPECT_THROW(validateServiceName(invalid), XPCRichError) << invalid;
  }
  // With ".sock" added, 120 characters make a file name of 125 bytes, more than the 108 bytes of
  // sun_path on Linux, so no choice of folder could make it fit.
  EXPECT_THROW(machServiceSocket(std::string(120, 'a')), XPCRichError) << "longer than a socket address";
}

TEST(XPCServiceDirectory, ASocketFolderLongerThanASocketAddressIsReachedThroughItsDescriptor) {
  TemporaryDirectory temporary;
  ScopedEnvironment environment;
  std::filesystem::path runtime = temporary.path();
  while (runtime.native().size() < 200) runtime /= "a-rather-long-folder-name";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  environment.set("XDG_RUNTIME_DIR", runtime.string());
  // Confirms that the path really is too long to bind or connect to directly; otherwise the
  // exchanges below would prove nothing about the detour.
  ASSERT_GT(machServiceSocket("test.long").native().size(), 200u);

  auto echoing = [](XPCListener::IncomingSessionRequest& request) {
    request.accept([](const XPCReceivedMessage& message) { return std::optional<XPCDictionary>(message.dictionary()); });
  };
  XPCListener named("test.long", echoing);
  EXPECT_EQ(XPCSession::forMachService("test.long").sendSync({{"via", "name"}}), (XPCDictionary{{"via", "name"}}));
  XPCListener anonymous = XPCListener::anonymous(echoing);
  EXPECT_EQ(XPCSession::forEndpoint(anonymous.endpoint()).sendSync({{"via", "endpoint"}}),
            (XPCDictionary{{"via", "endpoint"}}));
}

}  // namespace
}  // namespace platform::xpc
