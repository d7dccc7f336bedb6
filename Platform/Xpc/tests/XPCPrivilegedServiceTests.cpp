// Privileged Mach services: a system service's listener in the root-owned
// folder, open to every user, and clients that use that folder only while
// nobody else may write it and talk only to a listener run by root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/Xpc/XPCListener.hpp"
#include "Platform/Xpc/XPCServiceDirectory.hpp"
#include "Platform/Xpc/XPCSession.hpp"
#include "XPCTestSupport.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

using Kind = XPCRichError::Kind;

class XPCPrivilegedServiceTest : public xpctest::XPCFolderTest {
 protected:
  XPCPrivilegedServiceTest() { use(::geteuid()); }
  ~XPCPrivilegedServiceTest() override { xpc::setPrivilegedServices(std::nullopt); }

  /// The test's folder of privileged services, run by `user`.
  void use(uid_t user) { xpc::setPrivilegedServices(xpc::PrivilegedServices{folder(), user}); }
  // Only the parent exists at first. The folder itself appears when a privileged listener makes it
  // or a test does, which lets a test choose its mode and owner.
  std::filesystem::path folder() const { return system_.path() / "tovel-xpc"; }

  static XPCListener::IncomingSessionHandler answering() {
    return [](XPCListener::IncomingSessionRequest& request) {
      request.accept([](const XPCReceivedMessage&) { return std::optional<XPCDictionary>(XPCDictionary{{"ok", 1}}); });
    };
  }

  // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed lstat
  // fails the test and yields 0 from the zeroed struct.
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  /// The error activating a privileged session for the test's service.
  static std::optional<XPCRichError> connectionFailure() {
    // Making the session and sending on it are both inside the try, so a refusal at either step is
    // returned. An empty result means that a reply came.
    try {
      XPCSession::forPrivilegedMachService(service()).sendSync({});
    } catch (const XPCRichError& error) {
      return error;
    }
    return std::nullopt;
  }

  platform::testing::TemporaryDirectory system_;
};

TEST_F(XPCPrivilegedServiceTest, TheSystemFolderAndRootUnlessTestsNameOthers) {
  xpc::setPrivilegedServices(std::nullopt);
  EXPECT_EQ(xpc::privilegedServices().directory, "/run/tovel-xpc");
  EXPECT_EQ(xpc::privilegedServices().user, 0u);
}

TEST_F(XPCPrivilegedServiceTest, AServiceListensInItsFolderForEveryUserAndIsReachedOnlyThere) {
  XPCListener listener = XPCListener::privileged(service(), answering());
  EXPECT_EQ(modeOf(folder()), 0755u) << "made for everyone to search";
  EXPECT_EQ(listener.socketPath(), folder() / (service() + ".sock"));
  // Connecting to a Unix socket needs write permission on its file, hence write for everyone here
  // while the folder stays 0755.
  EXPECT_EQ(modeOf(listener.socketPath()), 0666u);
  EXPECT_THROW(listener.endpoint(), std::logic_error);

  XPCSession session = XPCSession::forPrivilegedMachService(service());
  EXPECT_EQ(session.sendSync({}), (XPCDictionary{{"ok", 1}}));
  EXPECT_EQ(session.peer()->pid, ::getpid());
  try {
    XPCSession::forMachService(service());
    ADD_FAILURE() << "a per-user session reached the privileged service";
  } catch (const XPCRichError& error) {
    EXPECT_EQ(error.detail(), "The XPC service \"" + service() + "\" has no live listener");
  }

  // The folder outlives the listener, so the failure below is about the absent listener and not
  // about a folder that cannot be inspected.
  listener.cancel();
  EXPECT_FALSE(std::filesystem::exists(folder() / (service() + ".sock")));
  auto failure = connectionFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::connectionInvalid);
  EXPECT_EQ(failure->detail(), "The privileged XPC service \"" + service() + "\" has no live listener");
}

TEST_F(XPCPrivilegedServiceTest, AFolderThatOthersCouldWriteIsNeverUsed) {
  platform::testing::TemporaryDirectory elsewhere;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // A part of the expected error text, searched for rather than compared whole.
    std::string fault;
  };
  const Case cases[] = {
      {"missing", [] {}, "Cannot inspect the privileged XPC socket folder"},
      {"writable by the group", [&] { std::filesystem::create_directory(folder()); ::chmod(folder().c_str(), 0775); },
       "has mode 0775: others than its owner may write it"},
      {"writable by everyone", [&] { std::filesystem::create_directory(folder()); ::chmod(folder().c_str(), 0757); },
       "has mode 0757: others than its owner may write it"},
      {"a symbolic link", [&] { std::filesystem::create_directory_symlink(elsewhere.path(), folder()); },
       "is a symbolic link"},
      {"a file", [&] { std::ofstream(folder()) << "x"; }, "is not a directory"},
      {"another user's",
       [&] {
         // Mode 0755 passes the write check, leaving ownership as the only fault. Run as user
         // 1000, the folder belongs to 1000 while 1001 is expected.
         std::filesystem::create_directory(folder());
         ::chmod(folder().c_str(), 0755);
         use(::geteuid() + 1);
       },
       "belongs to user " + std::to_string(::geteuid()) + ", not to user " + std::to_string(::geteuid() + 1)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Removes a symbolic link itself and not the folder it points to, so each case starts with
    // nothing at the path.
    std::filesystem::remove_all(folder());
    use(::geteuid());
    each.prepare();
    auto failure = connectionFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::connectionInvalid);
    EXPECT_NE(failure->detail().find(each.fault), std::string::npos) << failure->detail();
    // A missing folder stops only clients, since a listener makes it.
    if (std::string_view(each.name) != "missing") {
      EXPECT_THROW(XPCListener::privileged(service(), answering()), XPCRichError);
      EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / (service() + ".sock")));
    }
  }
}

TEST_F(XPCPrivilegedServiceTest, AListenerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
  constexpr uid_t kNobody = 65534;
  std::filesystem::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_EQ(::chown(folder().c_str(), kNobody, kNobody), 0);
  // With the folder's owner and the expected user both 65534, the folder check passes and the
  // session gets as far as the listener, which runs as user 0. That is why the kind differs from
  // the folder faults' connectionInvalid.
  use(kNobody);
  // Root may place a socket in the folder of the user the test names.
  XPCListener listener = XPCListener::privileged(service(), answering());
  auto failure = connectionFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), Kind::codeSigningRequirementFailed);
  EXPECT_EQ(failure->detail(), "The listener of the privileged XPC service \"" + service() + "\" runs as user 0, not as user " +
                                   std::to_string(kNobody));
}

}  // namespace TOVEL_UNITY_ID
}  // namespace platform
