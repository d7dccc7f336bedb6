/*
 * Runs the manager against a headless notification centre, a temporary attachment folder and a
 * pipe that stands for the backend. Each test builds its own NotificationHarness, shows
 * notifications through it and then compares what the headless backend recorded, which icon files
 * exist and which events came through the pipe. Calls that change the manager's state go through
 * the main actor by way of act, onMain or a task. Events arrive from tasks of their own, so tests
 * wait for a known number of them and compare sorted lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Notifications/NotificationTestSupport.hpp"
#include "Platform/Foundation/FileManager.hpp"

namespace tovel {
namespace TOVEL_UNITY_ID {

using testing::NotificationHarness;
using testing::onMain;
using testing::pngBytes;
using Strings = std::vector<std::string>;
using Reason = platform::UserNotificationCloseReason;

// Sets just the title, body and id, so each test spells out the optional fields it is about.
SystemNotificationContent content(std::string id) {
  SystemNotificationContent made;
  made.title = "Title";
  made.body = "Body";
  made.id = std::move(id);
  return made;
}

std::string dataURL(const platform::Data& bytes) { return "data:image/png;base64," + bytes.base64EncodedString(); }

// Three notifications cover all fields filled, optional texts present but empty, and silence
// combined with a sound name.
TEST(SystemNotificationManager, ShowingBuildsTheRequestAndItsCategory) {
  NotificationHarness harness;
  auto full = content("full");
  full.subtitle = "Sub";
  full.groupId = "group";
  full.sound = "bell";
  full.hasReply = true;
  full.replyPlaceholder = "Say";
  full.closeButtonText = "Dismiss";
  full.actions = {"One", "Two"};
  ASSERT_EQ(harness.show(full), "shown");

  auto plain = content("plain");
  plain.subtitle = "";
  plain.groupId = "";
  plain.sound = "";
  plain.closeButtonText = "";
  ASSERT_EQ(harness.show(plain), "shown");

  auto silent = content("silent");
  silent.silent = true;
  // The name is given on purpose: silent has to win, so the request must end up with no sound at
  // all.
  silent.sound = "bell";
  ASSERT_EQ(harness.show(silent), "shown");

  const auto& shown = harness.backend->shown();
  ASSERT_EQ(shown.size(), 3u);
  const auto& first = shown[0].request.content;
  EXPECT_EQ(shown[0].request.identifier, "full");
  EXPECT_EQ(first.title, "Title");
  EXPECT_EQ(first.subtitle, "Sub");
  EXPECT_EQ(first.body, "Body");
  EXPECT_EQ(first.threadIdentifier, "group");
  EXPECT_EQ(first.sound, platform::UserNotificationSound::named("bell"));
  EXPECT_EQ(first.categoryIdentifier, "tovel.notification.category.full");
  EXPECT_TRUE(shown[0].playsSound);
  // The order is part of the check: reply first, then the buttons numbered from 0 as given, then
  // close.
  const std::vector<platform::UserNotificationAction> actions = {
      {"tovel.notification.reply", "Reply", platform::UserNotificationTextInput{"Send", "Say"}},
      {"tovel.notification.action.0", "One", std::nullopt},
      {"tovel.notification.action.1", "Two", std::nullopt},
      {"tovel.notification.close", "Dismiss", std::nullopt}};
  EXPECT_EQ(shown[0].actions, actions);

  // Empty texts are left unset; an empty sound name is the default sound.
  EXPECT_EQ(shown[1].request.content.subtitle, "");
  EXPECT_EQ(shown[1].request.content.threadIdentifier, "");
  EXPECT_EQ(shown[1].request.content.sound, platform::UserNotificationSound::defaultSound());
  EXPECT_TRUE(shown[1].actions.empty());

  EXPECT_EQ(shown[2].request.content.sound, std::nullopt);
  EXPECT_FALSE(shown[2].playsSound);

  auto categories = onMain([center = harness.center]() -> platform::Async<std::vector<platform::UserNotificationCategory>> {
    co_return co_await center->notificationCategories();
  });
  // One category for each id shown: registering a category must keep those of the other
  // notifications.
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories[0].options, platform::UserNotificationCategoryOptions::customDismissAction);
}

TEST(SystemNotificationManager, AnIconBecomesAPngFileThatLivesAsLongAsItsNotification) {
  NotificationHarness harness;
  const auto png = pngBytes();
  // The space in the name tells the two file forms apart: the plain path holds it as it is, the
  // file URL needs it written as "%20".
  const auto file = harness.folder.path() / "icon file.png";
  platform::FileManager::writeAtomically(file, png.bytes());

  for (const std::string& icon : {dataURL(png), file.string(), "file://" + harness.folder.path().string() + "/icon%20file.png"}) {
    // The same id is used in all three rounds, so from the second round on there is an earlier
    // file to replace.
    auto shown = content("n");
    shown.icon = icon;
    ASSERT_EQ(harness.show(shown), "shown");
    // Showing again under the id replaced the earlier file.
    const auto files = harness.attachmentFiles();
    ASSERT_EQ(files.size(), 1u) << icon;
    EXPECT_EQ(files[0].extension(), ".png");
    // Equal bytes can be expected because pngBytes() encodes with the same ImageRep call that
    // notificationAttachment uses.
    EXPECT_EQ(platform::FileManager::contentsOfFile(files[0]), png);
    const auto& attachments = harness.backend->shown().back().request.content.attachments;
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].url, files[0]);
    EXPECT_EQ(attachments[0].typeHint, "public.png");
    // The map must hold the new file alone. A leftover path from the round before would show up
    // here as a second element.
    EXPECT_EQ(harness.manager->attachmentURLsByNotificationId().at("n"), (std::vector{files[0]}));
  }

  // Closing has to clear both the file on disk and its entry in the map.
  harness.act([&] { harness.manager->close("n", false); });
  EXPECT_TRUE(harness.attachmentFiles().empty());
  EXPECT_TRUE(harness.manager->attachmentURLsByNotificationId().empty());
}

TEST(SystemNotificationManager, AnIconThatCannotBeReadGivesNoIconAndNoLog) {
  NotificationHarness harness;
  // These fail in notificationIconImage in different ways: broken data URLs, data that gives no
  // image, a missing path, a URL that is not a file URL, and text that is neither path nor URL.
  const Strings icons = {"data:image/png;base64", "data:image/png;base64,@@@", "data:image/png,%zz",
                         "data:image/png;base64,aGVsbG8=", "/nonexistent/icon.png",
                         "https://example.com/icon.png", "not a url at all %"};
  for (const auto& icon : icons) {
    auto shown = content("n");
    shown.icon = icon;
    ASSERT_EQ(harness.show(shown), "shown") << icon;
    EXPECT_TRUE(harness.backend->shown().back().request.content.attachments.empty()) << icon;
  }
  EXPECT_TRUE(harness.attachmentFiles().empty());
  // No image means that notificationAttachment returns at its first check, before the part that
  // logs.
  EXPECT_EQ(harness.logs.count(platform::OSLogType::default_, "Failed to create notification icon attachment"), 0u);
}

TEST(SystemNotificationManager, AnAttachmentFolderOthersCanEnterIsNotUsedAndTheFailureIsLogged) {
  NotificationHarness harness;
  // The harness has already made this folder with mode 0700. With 0755 the group and other bits
  // are 055, so makePrivateFolders stops at "app", the parent of the attachment folder.
  ASSERT_EQ(::chmod((harness.folder.path() / "app").c_str(), 0755), 0);
  auto shown = content("n");
  shown.icon = dataURL(pngBytes());
  // The notification is still shown; losing the icon is logged but is no error for the caller.
  ASSERT_EQ(harness.show(shown), "shown");
  EXPECT_TRUE(harness.backend->shown().back().request.content.attachments.empty());
  EXPECT_TRUE(harness.attachmentFiles().empty());
  EXPECT_EQ(harness.logs.count(platform::OSLogType::default_, "Failed to create notification icon attachment"), 1u);
}

TEST(SystemNotificationManager, MakingTheManagerEmptiesTheAttachmentFolderOnlyWhenItIsPrivate) {
  NotificationHarness harness;
  // Stands for a file from an earlier run. The folder exists because the harness's own manager has
  // made it.
  std::ofstream(harness.attachments / "left-over.png") << "old";
  auto again = SystemNotificationManager::make(harness.center, harness.attachments, harness.folder.path());
  EXPECT_TRUE(harness.attachmentFiles().empty());

  std::ofstream(harness.attachments / "left-over.png") << "old";
  // Now the parent is open to others, so resetAttachmentFolder must return before it deletes
  // anything.
  ASSERT_EQ(::chmod((harness.folder.path() / "app").c_str(), 0777), 0);
  auto refused = SystemNotificationManager::make(harness.center, harness.attachments, harness.folder.path());
  // The old file is still there, which shows that the refusal came before the deletion.
  EXPECT_EQ(harness.attachmentFiles().size(), 1u);
}

TEST(SystemNotificationManager, FailuresOfTheCenterReachTheCaller) {
  NotificationHarness harness;
  const std::string refused = "The notification service failed: refused";

  // Adding fails: the icon files written for it go, its category stays.
  harness.backend->failNextShow(std::make_exception_ptr(
      platform::UserNotificationError(platform::UserNotificationError::Kind::serviceFailed, refused)));
  // The icon matters: it gives the failure path a written file and a map entry to take back.
  auto withIcon = content("n");
  withIcon.icon = dataURL(pngBytes());
  EXPECT_EQ(harness.show(withIcon), refused);
  EXPECT_TRUE(harness.attachmentFiles().empty());
  EXPECT_TRUE(harness.manager->attachmentURLsByNotificationId().empty());

  // Not asked yet: the question is asked, and its failure is the result.
  harness.backend->setAuthorizationStatus(platform::UserNotificationAuthorizationStatus::notDetermined);
  // The error comes out of the authorization request, so showNotification ends before it builds a
  // request.
  harness.backend->failAuthorizationRequest(std::make_exception_ptr(std::runtime_error("asking failed")));
  EXPECT_EQ(harness.show(content("a")), "asking failed");
  // A refusal is not examined: adding then fails.
  harness.backend->setAuthorizationAnswer(false);
  EXPECT_EQ(harness.show(content("b")), "Notifications are not allowed for this application");
  // The status goes back to undecided so that "c" is asked for again and this time gets a yes.
  harness.backend->setAuthorizationStatus(platform::UserNotificationAuthorizationStatus::notDetermined);
  harness.backend->setAuthorizationAnswer(true);
  EXPECT_EQ(harness.show(content("c")), "shown");
  // The failed attempts "n", "a" and "b" must have left nothing delivered.
  EXPECT_EQ(harness.delivered(), (Strings{"c"}));
}

TEST(SystemNotificationManager, ResponsesBecomeBackendEvents) {
  NotificationHarness harness;
  auto reply = content("reply");
  reply.hasReply = true;
  // Most ids name the response they will get; "buttons" takes all the action identifiers below.
  for (const auto& shown : {content("click"), content("dismiss"), reply, content("close"), content("buttons")}) {
    ASSERT_EQ(harness.show(shown), "shown");
  }
  auto& backend = *harness.backend;
  harness.act([&backend] {
    backend.activate("click", std::string(platform::UserNotificationDefaultActionIdentifier));
    backend.close("dismiss", Reason::dismissed);
    backend.activate("reply", "tovel.notification.reply");  // not a text-input response
    backend.activate("reply", "tovel.notification.reply", "hi");
    backend.activate("close", "tovel.notification.close");
    // The first three parse: a plus sign, a minus sign and the largest 64-bit value. The rest must
    // give no event: no digits, a letter, two signs, one above the largest value, a trailing space
    // and a foreign identifier.
    for (const char* action : {"tovel.notification.action.+2", "tovel.notification.action.-3",
                               "tovel.notification.action.9223372036854775807", "tovel.notification.action.",
                               "tovel.notification.action.x", "tovel.notification.action.+-1",
                               "tovel.notification.action.9223372036854775808", "tovel.notification.action.1 ",
                               "other"}) {
      backend.activate("buttons", action);
    }
  });
  // Seven events are due: one click, two closes, one reply and three actions. The reply without
  // text adds none. Lines are compared in text order, so "-3" comes before "2".
  EXPECT_EQ(harness.events(7),
            (Strings{R"(notify:notification:action {"id":"buttons","index":-3})",
                     R"(notify:notification:action {"id":"buttons","index":2})",
                     R"(notify:notification:action {"id":"buttons","index":9223372036854775807})",
                     R"(notify:notification:click {"id":"click"})", R"(notify:notification:close {"id":"close"})",
                     R"(notify:notification:close {"id":"dismiss"})",
                     R"(notify:notification:reply {"id":"reply","reply":"hi"})"}));
}

TEST(SystemNotificationManager, ClosingAndRemovingTouchTheRightNotifications) {
  NotificationHarness harness;
  auto grouped = content("grouped");
  grouped.groupId = "g";
  auto otherGroup = content("other-group");
  // Differs from the first group in case alone, to show that group ids are compared exactly.
  otherGroup.groupId = "G";
  for (const auto& shown : {grouped, otherGroup, content("loose"), content("by-id"), content("closed")}) {
    ASSERT_EQ(harness.show(shown), "shown");
  }

  auto history = onMain([manager = harness.manager]() -> platform::Async<boost::json::array> {
    co_return co_await manager->getHistory();
  });
  ASSERT_EQ(history.size(), 5u);
  // A notification without a subtitle still has the key, with an empty string as its value.
  EXPECT_EQ(history[0], (boost::json::value{{"id", "grouped"}, {"groupId", "g"}, {"title", "Title"},
                                            {"subtitle", ""}, {"body", "Body"}}));

  harness.act([&] {
    // "missing" was not shown; an unknown id must not disturb the removal of the others.
    harness.manager->removeNotifications(Strings{"by-id", "missing"});
    harness.manager->close("closed", true);
  });
  onMain([manager = harness.manager]() -> platform::Async<void> {
    const std::string group = "g";
    co_await manager->removeNotifications(group);
  });
  // "by-id" went by its id, "closed" by close and "grouped" by its group; "other-group" stays
  // despite the similar name.
  EXPECT_EQ(harness.delivered(), (Strings{"other-group", "loose"}));
  onMain([manager = harness.manager]() -> platform::Async<void> {
    // An empty group id selects notifications shown without a group, here "loose", and must leave
    // "other-group" alone.
    const std::string noGroup;
    co_await manager->removeNotifications(noGroup);
  });
  EXPECT_EQ(harness.delivered(), (Strings{"other-group"}));
  // Closing sends its event although the user did nothing.
  EXPECT_EQ(harness.events(1), (Strings{R"(notify:notification:close {"id":"closed"})"}));
}

// Both runs do the same up to a request waiting in the backend; they differ in the one call made
// before it is released.
TEST(SystemNotificationManager, ClosingTakesBackAPendingRequestRemovingDoesNot) {
  for (bool closing : {true, false}) {
    NotificationHarness harness;
    // Holding the backend keeps the request pending, the state in which close and
    // removeNotifications differ.
    harness.backend->holdShows();
    // The show runs as a task of its own because it cannot finish before releaseShows(); waiting
    // for it here would block the test.
    platform::Task<std::string> showing(
        [manager = harness.manager]() -> platform::Async<std::string> {
          const auto shown = content("n");
          co_await manager->showNotification(shown);
          co_return std::string("shown");
        },
        platform::TaskOptions().withIsolation(platform::MainActor::shared()));
    // Without this wait, the close could run before there is a pending request to take back.
    testing::runMainUntil([&] { return harness.backend->waitingShows() == 1; });
    harness.act([&harness, closing] {
      if (closing) {
        harness.manager->close("n", false);
      } else {
        harness.manager->removeNotifications(Strings{"n"});
      }
      // Released in the same main actor step, after the close or removal has been made.
      harness.backend->releaseShows();
    });
    // Taking a pending request back is no error for the one who showed it: the call ends normally
    // in both runs.
    EXPECT_EQ(platform::MainRunLoop::waitFor(showing), "shown");
    // Closing leaves nothing delivered. Removing looks at delivered notifications only, so the
    // held request still arrives and the count is 1.
    EXPECT_EQ(harness.delivered().size(), closing ? 0u : 1u) << closing;
  }
}

}  // namespace TOVEL_UNITY_ID
}  // namespace tovel
