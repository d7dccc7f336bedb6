/*
 * Checks how accelerator texts are parsed and how the global shortcut methods register, release,
 * suspend and report hot keys. Calls go through a method registry to the shared shortcut manager,
 * which asks a recording backend for its keys; a simulated press travels the other way and comes
 * out as a JSON line on a pipe. The manager, the installed hot-key backend and the connection are
 * process-wide, so each fixture test resets them on the way in and out. Ids count up from 1 after
 * a reset, and several expectations depend on that.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Platform/HotKeys/RecordingHotKeys.hpp"
#include "TovelRuntimeCore/Backend/TovelIPC.hpp"
#include "TovelRuntimeCore/Backend/TovelStdioClient.hpp"
#include "TovelRuntimeCore/IPC/NativeMethodRegistry.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutManager.hpp"
#include "TovelRuntimeCore/Methods/GlobalShortcut/GlobalShortcutMethods.hpp"
#include "TovelTesting/LogCapture.hpp"
#include "Backend/BackendTestSupport.hpp"
#include "../EarlierEventsSent.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

namespace json = boost::json;
namespace HotKeyStatus = platform::HotKeyStatus;
using platform::OSLogType;
using Held = platform::RecordingHotKeys::Held;

/// The six methods over a recording hot-key backend, with the backend
/// connection's events read back from a pipe.
class GlobalShortcutMethodsTest : public ::testing::Test {
 protected:
  // The recording backend goes in before the manager is reset, so that everything the manager does
  // from then on is recorded. The pipe is connected last, before the test body can cause an event.
  void SetUp() override {
    platform::HotKeys::install(hotKeys);
    GlobalShortcutManager::resetForTesting();
    registerGlobalShortcutMethods(registry);
    testing::onMain([handle = backend.stdinHandle()]() -> platform::Async<void> {
      co_await TovelIPC::nodeStdio()->connect(handle);
    });
  }
  // The connection is closed first, then the manager is reset while the recording backend is still
  // installed, and only then is the backend removed.
  void TearDown() override {
    testing::onMain([]() -> platform::Async<void> { co_await TovelIPC::disconnect(); });
    testing::onMain([]() -> platform::Async<void> {
      GlobalShortcutManager::resetForTesting();
      co_return;
    });
    platform::HotKeys::install(nullptr);
  }

  /// Calls `method` with `params` (JSON text; none when absent): its answer,
  /// or the thrown error's text as a JSON string.
  json::value call(const std::string& method, const std::optional<std::string>& params = std::nullopt) {
    // The lambda below copies this object, so the pointer given to execute stays valid until the
    // awaited call is over.
    std::optional<json::object> object;
    if (params) object = json::parse(*params).as_object();
    return testing::onMain([this, method, object]() -> platform::Async<json::value> {
      json::value answer;
      try {
        auto running = registry.execute(method, object ? &*object : nullptr, nullptr);
        answer = co_await std::move(running);
      } catch (const std::exception& error) {
        // The text stands alone, without an added prefix, so a thrown error reads "Invalid
        // parameters: ..." in the expectations.
        answer = json::value(error.what());
      }
      co_return answer;
    });
  }

  json::value registerAccelerator(const std::string& accelerator) {
    // Building the parameters as JSON escapes quotes and the like, so any accelerator text can be
    // passed.
    return call("globalShortcut.register", json::serialize(json::object{{"accelerator", accelerator}}));
  }
  json::value isRegistered(const std::string& accelerator) {
    return call("globalShortcut.isRegistered", json::serialize(json::object{{"accelerator", accelerator}}));
  }
  // Plays a press of the hot key with this id on the main actor and returns the handler's status:
  // noErr when a registration has the id, eventNotHandled when none does.
  platform::HotKeyStatusCode press(std::uint32_t id) {
    return testing::onMain([this, id]() -> platform::Async<platform::HotKeyStatusCode> { co_return hotKeys->press(id); });
  }

  // Earlier tests' events go to their own backends first.
  testing::EarlierEventsSent earlierEvents;
  // Members are built in the order they are declared, so this log and the backend below start
  // after the earlier events have left. Moving either above earlierEvents would let those events
  // in.
  pelmora::testing::LogCapture logs;
  // Lists the keys held and the attempts made, and can be told to refuse a given key and mask.
  std::shared_ptr<platform::RecordingHotKeys> hotKeys = std::make_shared<platform::RecordingHotKeys>();
  NativeMethodRegistry registry;
  testing::PipeBackend backend;
};

TEST(GlobalShortcutAcceleratorTest, ParsesToTheKeyAndMaskOfItsTables) {
  struct Case {
    const char* text;
    int keyCode;
    std::uint32_t mask;
  };
  // The mask joins one bit per modifier: Cmd 0x100 and Shift 0x200 make 0x300. Spellings of the
  // same modifier share a bit, so super, cmdorctrl and command together are still 0x100. A
  // character typed with Shift brings that bit along, which makes Cmd+Plus equal to Cmd+Shift+=,
  // and Shift+! does not count it twice. With two keys the last one wins, so A+B is B.
  const Case cases[] = {
      {"CommandOrControl+Shift+K", 40, 0x300},
      {"cmd+shift+k", 40, 0x300},
      {"Meta+A", 0, 0x100},
      {"super+cmdorctrl+command+a", 0, 0x100},
      {"Cmd+Plus", 24, 0x300},
      {"Cmd+Shift+=", 24, 0x300},
      {"Alt+F13", 105, 0x800},
      {"Alt+F", 3, 0x800},
      {"F01", 122, 0},
      {"f20", 90, 0},
      {"Ctrl+ A ", 0, 0x1000},
      {"AltGr+Control+Option+Shift+Tab", 48, 0x4000 | 0x1000 | 0x800 | 0x200},
      {"A+B", 11, 0},
      {"Shift+!", 18, 0x200},
      {"?", 44, 0x200},
      {"\"", 39, 0x200},
      {"~", 50, 0x200},
      {"`", 50, 0},
      {"Num8", 91, 0},
      {"numdiv", 75, 0},
      {"VolumeUp", 72, 0},
      {"forwarddelete", 117, 0},
      {"Insert", 114, 0},
      {"Esc", 53, 0},
      {"ArrowLeft", 123, 0},
      {"Minus", 27, 0},
  };
  for (const auto& c : cases) {
    HotKeyIdentity identity;
    // Stops at the first text that throws, since the comparison below would otherwise look at an
    // identity that was never parsed.
    ASSERT_NO_THROW(identity = GlobalShortcutManager::parseAccelerator(c.text)) << c.text;
    EXPECT_EQ(identity, (HotKeyIdentity{c.keyCode, c.mask})) << c.text;
  }

  struct Failure {
    std::string text;
    std::string error;
  };
  // Function keys end at F20, and a number too long for an integer gives the same unknown-key
  // error instead of a conversion failure. Cmd++ has no key, because the plus sign is the
  // separator; the key is written Plus. The ASCII check covers the whole text before any key is
  // looked up, so Cmd+Foo+\xC3\xA9 does not complain about Foo.
  const Failure failures[] = {
      {"Alt+F21", "Invalid parameters: Unknown key: F21"},
      {"Alt+F0", "Invalid parameters: Unknown key: F0"},
      {"F99999999999999999999", "Invalid parameters: Unknown key: F99999999999999999999"},
      {"Cmd+Foo", "Invalid parameters: Unknown key: Foo"},
      {"Cmd+", "Invalid parameters: Accelerator must include a key: Cmd+"},
      {"Cmd++", "Invalid parameters: Accelerator must include a key: Cmd++"},
      {"Shift+Alt", "Invalid parameters: Accelerator must include a key: Shift+Alt"},
      {"", "Invalid parameters: Accelerator must include a key: "},
      {"Cmd+\xC3\xA9", "Invalid parameters: Accelerator can only contain ASCII characters: Cmd+\xC3\xA9"},
      {"Cmd+Foo+\xC3\xA9", "Invalid parameters: Accelerator can only contain ASCII characters: Cmd+Foo+\xC3\xA9"},
  };
  for (const auto& failure : failures) {
    try {
      GlobalShortcutManager::parseAccelerator(failure.text);
      // Without this, a text that parsed by mistake would pass unnoticed.
      ADD_FAILURE() << failure.text << " parsed";
    } catch (const NativeMethodError& error) {
      EXPECT_EQ(error.localizedDescription(), failure.error) << failure.text;
    }
  }
}

TEST_F(GlobalShortcutMethodsTest, TwoSpellingsAreOneShortcutAndPressesReportTheLatestText) {
  EXPECT_EQ(registerAccelerator("CommandOrControl+Shift+K"), json::parse(R"({"success":true})"));
  EXPECT_EQ(registerAccelerator("cmd+shift+k"), json::parse(R"({"success":true})"));
  // A held entry is key code, mask and id. The second spelling gives the same 40 and 0x300, so no
  // second hot key is taken and id 1 stays.
  EXPECT_EQ(hotKeys->held(), (std::vector<Held>{{40, 0x300, 1}}));
  EXPECT_EQ(logs.count(OSLogType::debug, "GlobalShortcut: cmd+shift+k already registered"), 1u);
  EXPECT_EQ(isRegistered("Command+Shift+K"), json::parse(R"({"registered":true})"));

  EXPECT_EQ(press(1), HotKeyStatus::noErr);
  // A press for an id no registration has is passed on, and nothing is sent.
  EXPECT_EQ(press(99), HotKeyStatus::eventNotHandled);
  const auto lines = backend.sink.waitForLines(1);
  // Exactly one line for the two presses. It carries the spelling registered last, not the one
  // that first took the key.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(testing::parseJSON(lines[0]),
            json::parse(R"({"method":"notify:globalShortcut:triggered","params":{"accelerator":"cmd+shift+k"}})"));

  // A third spelling releases the shortcut, since the match is by key and mask and not by text.
  EXPECT_EQ(call("globalShortcut.unregister", R"({"accelerator":"Cmd+Shift+K"})"), json::value(true));
  EXPECT_TRUE(hotKeys->held().empty());
  EXPECT_EQ(press(1), HotKeyStatus::eventNotHandled);
  EXPECT_EQ(isRegistered("cmd+shift+k"), json::parse(R"({"registered":false})"));
  // Unregistering what is not registered, or does not parse, changes nothing.
  EXPECT_TRUE(registerAccelerator("Alt+Space").at("success").as_bool());
  for (const char* other : {"Cmd+Shift+K", "Cmd+Foo", "F0", ""}) {
    EXPECT_EQ(call("globalShortcut.unregister", json::serialize(json::object{{"accelerator", other}})),
              json::value(true));
  }
  // Alt+Space survives the loop untouched. Its id is 2 although id 1 had been released by then.
  EXPECT_EQ(hotKeys->held(), (std::vector<Held>{{49, 0x800, 2}}));
}

TEST_F(GlobalShortcutMethodsTest, MalformedAcceleratorsAnswerTheirErrorAndRegisterNothing) {
  // A text that does not parse is an ordinary answer with success false and the reason, unlike a
  // missing accelerator, which makes the method throw.
  EXPECT_EQ(registerAccelerator("Cmd+Foo"),
            json::parse(R"({"success":false,"error":"Invalid parameters: Unknown key: Foo"})"));
  EXPECT_EQ(registerAccelerator("F99999999999999999999"),
            json::parse(R"({"success":false,"error":"Invalid parameters: Unknown key: F99999999999999999999"})"));
  EXPECT_EQ(logs.count(OSLogType::default_,
                       "GlobalShortcut registration failed for Cmd+Foo: Invalid parameters: Unknown key: Foo"),
            1u);
  EXPECT_EQ(isRegistered("Cmd+Foo"), json::parse(R"({"registered":false})"));
  // Parsing fails before the backend is asked, so not even a refused attempt is recorded.
  EXPECT_TRUE(hotKeys->attempts().empty());
}

TEST_F(GlobalShortcutMethodsTest, ARefusedHotKeyAnswersFalseAndIdsAreNeverReused) {
  // Key code 40 with mask 0x100 is Cmd+K.
  hotKeys->refuse(40, 0x100, HotKeyStatus::hotKeyExists);
  // A refusal by the backend gives no error text in the answer; the status appears in the log
  // alone.
  EXPECT_EQ(registerAccelerator("Cmd+K"), json::parse(R"({"success":false})"));
  EXPECT_EQ(logs.count(OSLogType::default_, "GlobalShortcut: Failed to register Cmd+K, status: -9878"), 1u);
  EXPECT_EQ(isRegistered("Cmd+K"), json::parse(R"({"registered":false})"));
  EXPECT_TRUE(registerAccelerator("Cmd+L").at("success").as_bool());
  EXPECT_EQ(call("globalShortcut.unregisterAll"), json::value(true));
  EXPECT_EQ(logs.count(OSLogType::info, "GlobalShortcut: All shortcuts unregistered"), 1u);
  EXPECT_TRUE(hotKeys->held().empty());
  EXPECT_TRUE(registerAccelerator("Cmd+L").at("success").as_bool());
  // The refused attempt took id 1, the first Cmd+L 2.
  EXPECT_EQ(hotKeys->held(), (std::vector<Held>{{37, 0x100, 3}}));
}

TEST_F(GlobalShortcutMethodsTest, SuspensionReleasesEveryHotKeyAndResumeTakesThemBackWithTheirIds) {
  EXPECT_TRUE(registerAccelerator("Cmd+1").at("success").as_bool());
  EXPECT_TRUE(registerAccelerator("Cmd+2").at("success").as_bool());
  // The second suspension succeeds but changes nothing, so the log below holds the message once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(call("globalShortcut.setSuspended", R"({"suspended":true})"), json::parse(R"({"success":true})"));
  }
  EXPECT_EQ(logs.count(OSLogType::info, "GlobalShortcut: handling suspended"), 1u);
  EXPECT_EQ(call("globalShortcut.isSuspended"), json::parse(R"({"suspended":true})"));
  EXPECT_TRUE(hotKeys->held().empty());
  // While suspended, a new shortcut is turned away, but those registered earlier still count as
  // registered even though their keys are released.
  EXPECT_EQ(registerAccelerator("Cmd+3"), json::parse(R"({"success":false})"));
  EXPECT_EQ(isRegistered("Cmd+1"), json::parse(R"({"registered":true})"));
  EXPECT_EQ(isRegistered("Cmd+3"), json::parse(R"({"registered":false})"));

  // Cmd+2 cannot be taken back: it is dropped.
  hotKeys->refuse(19, 0x100, HotKeyStatus::hotKeyExists);
  EXPECT_EQ(call("globalShortcut.setSuspended", R"({"suspended":false})"), json::parse(R"({"success":true})"));
  EXPECT_EQ(call("globalShortcut.isSuspended"), json::parse(R"({"suspended":false})"));
  // Cmd+1 returns under its old id 1, so a press after resuming still finds its registration.
  EXPECT_EQ(hotKeys->held(), (std::vector<Held>{{18, 0x100, 1}}));
  EXPECT_EQ(isRegistered("Cmd+2"), json::parse(R"({"registered":false})"));
  EXPECT_EQ(logs.count(OSLogType::info, "GlobalShortcut: handling resumed"), 1u);
}

TEST_F(GlobalShortcutMethodsTest, MissingOrMistypedParametersAreRefused) {
  struct Case {
    const char* method;
    std::optional<std::string> params;
    const char* error;
  };
  // Types are not converted: 1 and "true" are not accepted for a boolean, and null is treated like
  // a missing accelerator.
  const Case cases[] = {
      {"globalShortcut.register", std::nullopt, "Invalid parameters: accelerator is required"},
      {"globalShortcut.register", R"({})", "Invalid parameters: accelerator is required"},
      {"globalShortcut.register", R"({"accelerator":5})", "Invalid parameters: accelerator is required"},
      {"globalShortcut.unregister", R"({"accelerator":null})", "Invalid parameters: accelerator is required"},
      {"globalShortcut.isRegistered", R"({"accelerator":["Cmd+A"]})", "Invalid parameters: accelerator is required"},
      {"globalShortcut.setSuspended", std::nullopt, "Invalid parameters: suspended is required"},
      {"globalShortcut.setSuspended", R"({"suspended":1})", "Invalid parameters: suspended is required"},
      {"globalShortcut.setSuspended", R"({"suspended":0.5})", "Invalid parameters: suspended is required"},
      {"globalShortcut.setSuspended", R"({"suspended":1e300})", "Invalid parameters: suspended is required"},
      {"globalShortcut.setSuspended", R"({"suspended":"true"})", "Invalid parameters: suspended is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.params), json::value(c.error)) << c.method << " " << c.params.value_or("none");
  }
  EXPECT_TRUE(hotKeys->attempts().empty());
  // The refused calls left the suspended state as it was.
  EXPECT_EQ(call("globalShortcut.isSuspended"), json::parse(R"({"suspended":false})"));
}

TEST_F(GlobalShortcutMethodsTest, WithoutADisplayTheInstallIsLoggedAndRegistrationsFail) {
  testing::onMain([]() -> platform::Async<void> {
    GlobalShortcutManager::resetForTesting();
    co_return;
  });
  // Set after the reset and before the first registration, which is when the manager tries to
  // install its handler.
  hotKeys->failInstall(HotKeyStatus::noDisplay);
  // The key needs a refusal of its own, because a failed handler install does not stop the manager
  // from asking for the key. That is why both failures are logged below.
  hotKeys->refuse(0, 0x100, HotKeyStatus::noDisplay);
  EXPECT_EQ(registerAccelerator("Cmd+A"), json::parse(R"({"success":false})"));
  EXPECT_EQ(logs.count(OSLogType::error, "GlobalShortcut: Failed to install event handler: -9880"), 1u);
  EXPECT_EQ(logs.count(OSLogType::default_, "GlobalShortcut: Failed to register Cmd+A, status: -9880"), 1u);
  EXPECT_FALSE(hotKeys->handlerInstalled());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
