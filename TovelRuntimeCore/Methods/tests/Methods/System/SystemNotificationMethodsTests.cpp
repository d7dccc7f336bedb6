/*
 * Calls the notification methods by name through the process's registry and checks what reaches a
 * test notification backend. The fixture registers the methods and installs the harness's manager
 * before a test, then uninstalls that manager afterwards. call() looks a method up, awaits it on
 * the main actor and turns either outcome into text, so results and errors are compared in the
 * same way. Tests then look at the harness for what was presented, what is still delivered, which
 * events were sent and which attachment files exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "Notifications/NotificationTestSupport.hpp"
#include "TovelRuntimeCore/Methods/System/SystemNotificationMethods.hpp"
#include "TovelTesting/FileTesting.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::NotificationHarness;
using testing::onMain;
using Strings = std::vector<std::string>;

// The names are listed apart from the registration code, so a renamed or dropped method makes the
// registration test fail.
const Strings methodNames = {"system.showNotification",      "system.closeNotification",
                             "system.getNotificationHistory", "system.removeNotifications",
                             "system.removeAllNotifications", "system.removeNotificationsByGroupId"};

/// The notification methods registered in the process's registry, running
/// over the harness's manager.
class SystemNotificationMethods : public ::testing::Test {
 protected:
  // Registration touches the shared registry and therefore runs on the main actor. It is repeated
  // for each test over the same registry, so registering a name again has to be harmless.
  void SetUp() override {
    onMain([]() -> platform::Async<void> {
      registerSystemNotificationMethods(NativeMethodRegistry::shared());
      co_return;
    });
    // The methods are shared by the process while the harness belongs to one test, so this is what
    // directs their work to the current harness.
    SystemNotificationManager::install(harness.manager);
  }
  // This runs before the fixture's members are destroyed, so the harness's manager is no longer
  // installed when the harness goes away.
  void TearDown() override {
    // The methods stay: the process's registry has them from its first use,
    // whichever test made it.
    SystemNotificationManager::install(nullptr);
  }

  /// The method's result as JSON text, or the error's text.
  std::string call(const std::string& name, std::optional<std::string> params = std::nullopt) {
    // The lambda copies the name and the text. Absent parameters become a null pointer, while "{}"
    // becomes an empty object, and the tests use both.
    return onMain([name, params]() -> platform::Async<std::string> {
      std::optional<boost::json::object> object;
      if (params) object = boost::json::parse(*params).as_object();
      // The entry is copied out of the table so that the method is held across the await. An
      // unknown name throws here, outside the try block, and is not mistaken for a method's error
      // text.
      auto method = NativeMethodRegistry::shared().methods.at(name);
      try {
        boost::json::value result = co_await method->execute(object ? &*object : nullptr, nullptr);
        // Success comes back as JSON text, for example "true" or "[]", and an error as its plain
        // message.
        co_return boost::json::serialize(result);
      } catch (const std::exception& error) {
        co_return std::string(error.what());
      }
    });
  }

  const std::vector<platform::UserNotificationPresentation>& shown() const { return harness.backend->shown(); }

  NotificationHarness harness;
};

TEST_F(SystemNotificationMethods, AreRegisteredUnderTheirNames) {
  // The table's address is fetched on the main actor, and the lookups then go through that
  // pointer.
  const auto* methods = onMain([]() -> platform::Async<const NativeMethodRegistry::Table*> {
    co_return &NativeMethodRegistry::shared().methods;
  });
  for (const auto& name : methodNames) {
    // This must stop the test on a missing name, because at() on the next line would throw.
    ASSERT_TRUE(methods->contains(name)) << name;
    EXPECT_EQ(methods->at(name)->name(), name);
  }
}

TEST_F(SystemNotificationMethods, MissingOrMistypedParametersFailBeforeAnythingHappens) {
  struct Case {
    std::string method;
    std::optional<std::string> params;
    std::string error;
  };
  // A value of the wrong type is treated like a missing one. With body 1 and message null neither
  // is text, so the error names both, and one number among the ids refuses the whole list.
  const Case cases[] = {
      {"system.showNotification", std::nullopt, "Invalid parameters: title is required"},
      {"system.showNotification", "{}", "Invalid parameters: title is required"},
      {"system.showNotification", R"({"title":1,"body":"b"})", "Invalid parameters: title is required"},
      {"system.showNotification", R"({"title":"t"})", "Invalid parameters: body or message is required"},
      {"system.showNotification", R"({"title":"t","body":1,"message":null})",
       "Invalid parameters: body or message is required"},
      {"system.closeNotification", std::nullopt, "Invalid parameters: id is required"},
      {"system.closeNotification", R"({"id":""})", "Invalid parameters: id is required"},
      {"system.closeNotification", R"({"id":7})", "Invalid parameters: id is required"},
      {"system.removeNotifications", "{}", "Invalid parameters: ids are required"},
      {"system.removeNotifications", R"({"ids":"a"})", "Invalid parameters: ids are required"},
      {"system.removeNotifications", R"({"ids":["a",1]})", "Invalid parameters: ids are required"},
      {"system.removeNotificationsByGroupId", std::nullopt, "Invalid parameters: groupId is required"},
      {"system.removeNotificationsByGroupId", R"({"groupId":1})", "Invalid parameters: groupId is required"},
  };
  // One notification is shown first, so a refused call that still removed or added something would
  // change the counts checked after the loop.
  ASSERT_EQ(call("system.showNotification", R"({"title":"t","body":"b","id":"kept"})"), "true");
  for (const Case& step : cases) {
    EXPECT_EQ(call(step.method, step.params), step.error) << step.method << " " << step.params.value_or("none");
  }
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(harness.delivered(), (Strings{"kept"}));
}

TEST_F(SystemNotificationMethods, ShowNotificationReadsItsParameters) {
  // This call mixes usable and unusable values. The empty title is kept, the numeric body gives
  // way to "message", and the empty id is replaced by a generated one.
  ASSERT_EQ(call("system.showNotification",
                 R"({"title":"","body":3,"message":"from message","id":"","subtitle":"Sub","silent":1,
                     "sound":"bell","hasReply":true,"replyPlaceholder":"Say","closeButtonText":"Done",
                     "groupId":"g","actions":[{"text":"A"},{"title":"no text"},{"text":""},"B",{"text":5}]})"),
            "true");
  // Here the id is a number, "silent" is a real boolean, and "actions" is a single object where a
  // list is expected.
  ASSERT_EQ(call("system.showNotification", R"({"title":"t","body":"b","id":7,"silent":true,"actions":{"text":"A"}})"),
            "true");

  ASSERT_EQ(shown().size(), 2u);
  const auto& first = shown()[0];
  // 36 characters is the length of a UUID in text form, which shows that an identifier was
  // generated in place of the empty one.
  EXPECT_EQ(first.request.identifier.size(), 36u);
  EXPECT_EQ(first.request.content.title, "");
  EXPECT_EQ(first.request.content.body, "from message");
  EXPECT_EQ(first.request.content.subtitle, "Sub");
  EXPECT_EQ(first.request.content.threadIdentifier, "g");
  // A number is no boolean: "silent" is absent.
  EXPECT_EQ(first.request.content.sound, platform::UserNotificationSound::named("bell"));
  Strings actions;
  for (const auto& action : first.actions) actions.push_back(action.identifier + "=" + action.title);
  // Five entries came in and two buttons remain, "A" and one with the title "Show", numbered 0 and
  // 1. The reply button stands before them and the close button after them, so the order matters
  // as well as the content.
  EXPECT_EQ(actions, (Strings{"tovel.notification.reply=Reply", "tovel.notification.action.0=A",
                              "tovel.notification.action.1=Show", "tovel.notification.close=Done"}));
  // The placeholder belongs to the reply button, which is first in the list.
  EXPECT_EQ(first.actions[0].textInput->placeholder, "Say");

  const auto& second = shown()[1];
  EXPECT_EQ(second.request.identifier.size(), 36u);
  // Both identifiers are generated, so a constant would pass the length checks but fail here.
  EXPECT_NE(second.request.identifier, first.request.identifier);
  // True silences the notification, leaving no sound at all. The number 1 in the first call did
  // not.
  EXPECT_EQ(second.request.content.sound, std::nullopt);
  EXPECT_TRUE(second.actions.empty());
}

TEST_F(SystemNotificationMethods, CloseSendsItsEventUnlessToldNotTo) {
  // The ids name the three forms of "emitEvent" tried below: false, absent, and a string in place
  // of a boolean.
  for (const char* id : {"quiet", "default", "mistyped"}) {
    ASSERT_EQ(call("system.showNotification", std::string(R"({"title":"t","body":"b","id":")") + id + "\"}"), "true");
  }
  EXPECT_EQ(call("system.closeNotification", R"({"id":"quiet","emitEvent":false})"), "true");
  EXPECT_EQ(call("system.closeNotification", R"({"id":"default"})"), "true");
  EXPECT_EQ(call("system.closeNotification", R"({"id":"mistyped","emitEvent":"no"})"), "true");
  // Just the literal false suppresses the event; the string "no" counts as absent. The quiet one
  // is closed first, so an event sent for it by mistake would appear ahead of these two.
  EXPECT_EQ(harness.events(2), (Strings{R"(notify:notification:close {"id":"default"})",
                                        R"(notify:notification:close {"id":"mistyped"})"}));
  // Suppressing the event does not suppress the closing.
  EXPECT_TRUE(harness.delivered().empty());
}

TEST_F(SystemNotificationMethods, HistoryAndRemoval) {
  const auto png = testing::pngBytes();
  // The icon travels inside the parameters as a data URL, so no file of the test's own is
  // involved.
  const std::string icon = "data:image/png;base64," + png.base64EncodedString();
  ASSERT_EQ(call("system.showNotification", R"({"title":"A","body":"a","id":"a","groupId":"g","icon":")" + icon + "\"}"),
            "true");
  ASSERT_EQ(call("system.showNotification", R"({"title":"B","body":"b","id":"b","subtitle":"s"})"), "true");
  ASSERT_EQ(call("system.showNotification", R"({"title":"C","body":"c","id":"c"})"), "true");
  ASSERT_EQ(call("system.showNotification", R"({"title":"D","body":"d","id":"d","groupId":"h"})"), "true");

  // Both sides are parsed so that key order inside an entry is ignored, while the order of the
  // entries, oldest first, still counts. A subtitle or group that was not given is reported as an
  // empty string.
  EXPECT_EQ(boost::json::parse(call("system.getNotificationHistory")),
            boost::json::parse(R"([{"id":"a","groupId":"g","title":"A","subtitle":"","body":"a"},
                                   {"id":"b","groupId":"","title":"B","subtitle":"s","body":"b"},
                                   {"id":"c","groupId":"","title":"C","subtitle":"","body":"c"},
                                   {"id":"d","groupId":"h","title":"D","subtitle":"","body":"d"}])"));

  // An empty list is accepted and so is an empty group id. After both calls b and c are gone, the
  // two shown without a group, while a and d remain.
  EXPECT_EQ(call("system.removeNotifications", R"({"ids":[]})"), "true");
  EXPECT_EQ(call("system.removeNotificationsByGroupId", R"({"groupId":""})"), "true");
  EXPECT_EQ(harness.delivered(), (Strings{"a", "d"}));
  // The remaining file belongs to a, the one notification with an icon, so removing the others
  // must leave it alone.
  EXPECT_EQ(harness.attachmentFiles().size(), 1u);

  EXPECT_EQ(call("system.removeNotifications", R"({"ids":["d"]})"), "true");
  EXPECT_EQ(harness.delivered(), (Strings{"a"}));
  EXPECT_EQ(call("system.removeAllNotifications"), "true");
  EXPECT_TRUE(harness.delivered().empty());
  // Removing a takes its attachment file along, but the folder that held it stays for later
  // notifications.
  EXPECT_TRUE(harness.attachmentFiles().empty());
  EXPECT_TRUE(std::filesystem::is_directory(harness.attachments));
  EXPECT_EQ(call("system.getNotificationHistory", "{}"), "[]");
}

TEST_F(SystemNotificationMethods, AnIconPathOfAPipeOrADeviceGivesNoAttachmentAtOnce) {
  platform::testing::TemporaryDirectory folder;
  // Opening a pipe for reading normally waits until something writes to it, and nothing here does.
  // An attempt to load this icon like a plain file would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe.png").c_str(), 0600), 0);
  const auto file = folder.path() / "icon.png";
  {
    const auto png = testing::pngBytes();
    // The temporary stream closes at the end of the statement, so the image is complete on disk
    // before a method reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.bytes().data()),
                                                static_cast<std::streamsize>(png.size()));
  }
  // The pipe is given as a path and as a file URL, which must lead to the same refusal. /dev/zero
  // opens at once but has no end, so reading it to the end would not finish.
  const std::vector<std::string> icons{(folder.path() / "pipe.png").string(),
                                       "file://" + (folder.path() / "pipe.png").string(), "/dev/zero"};
  for (std::size_t index = 0; index < icons.size(); ++index) {
    const std::string params = boost::json::serialize(boost::json::object{
        {"title", "T"}, {"body", "b"}, {"id", "n" + std::to_string(index)}, {"icon", icons[index]}});
    // An unusable icon costs the notification its picture, not its display.
    EXPECT_EQ(call("system.showNotification", params), "true") << icons[index];
  }
  EXPECT_TRUE(harness.attachmentFiles().empty());
  // A regular file in the same folder does give an attachment, so the empty result above comes
  // from the kind of file and not from paths being ignored.
  EXPECT_EQ(call("system.showNotification",
                 boost::json::serialize(boost::json::object{{"title", "T"}, {"body", "b"}, {"id", "file"}, {"icon", file.string()}})),
            "true");
  EXPECT_EQ(harness.attachmentFiles().size(), 1u);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
