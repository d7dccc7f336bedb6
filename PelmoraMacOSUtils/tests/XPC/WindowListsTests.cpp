/*
 * Checks how the window list and the bounds lookup query the window server and turn its
 * dictionaries into windows. A recording server is installed process-wide for each test; it notes
 * the option set of every query and answers from a script, or else from a headless server that the
 * test fills. The tests then compare the resulting windows, the order of the queries and the
 * captured log.
 */
#include "PelmoraMacOSUtils/XPC/WindowLists.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using platform::CFDictionary;
using platform::CFNumber;
using platform::CFString;
using platform::CFTypeRef;
using platform::CGRect;
using platform::CGWindowListOption;
using platform::OSLogType;

// 17 is 16 with the lowest bit added. The recorder matches whole values, so a query with any
// further flag would miss its script and fail the checks on `asked`.
constexpr CGWindowListOption onScreenOptions = 17;
constexpr CGWindowListOption allOptions = 16;

/// The headless window server, asked through a recorder of every query.
/// An answer scripted for one option set takes the place of the headless
/// one. This process's own windows (another test may have left one open)
/// are not listed.
class RecordingWindowServer final : public platform::WindowServer {
 public:
  std::optional<std::vector<CFTypeRef>> windowList(CGWindowListOption options) override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(options);
      // A scripted null is still a found entry, so it comes back as a failed query instead of
      // falling through to the headless server. Scripted answers also skip the own-window filter.
      if (auto found = scripted_.find(options); found != scripted_.end()) return found->second;
    }
    auto answer = headless->windowList(options);
    // A failed query stays null. Entries that are no dictionary or carry no owner number are kept,
    // so tests can feed malformed ones.
    if (answer) std::erase_if(*answer, [](const CFTypeRef& entry) { return isOwnWindow(entry); });
    return answer;
  }

  void script(CGWindowListOption options, std::optional<std::vector<CFTypeRef>> answer) {
    std::lock_guard lock(mutex_);
    scripted_[options] = std::move(answer);
  }
  std::vector<CGWindowListOption> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  const std::shared_ptr<platform::HeadlessWindowServer> headless = std::make_shared<platform::HeadlessWindowServer>();

 private:
  static bool isOwnWindow(const CFTypeRef& entry) {
    auto dictionary = platform::cfCast<CFDictionary>(entry);
    auto owner = dictionary ? platform::cfCast<CFNumber>(dictionary->get(platform::kCGWindowOwnerPID)) : nullptr;
    return owner && owner->longLongValue() == ::getpid();
  }

  mutable std::mutex mutex_;
  std::vector<CGWindowListOption> asked_;
  std::map<CGWindowListOption, std::optional<std::vector<CFTypeRef>>> scripted_;
};

// Describes one window dictionary; an empty optional leaves its key out altogether.
struct Entry {
  std::int64_t number;
  bool onScreen = true;
  std::optional<std::int32_t> owner = 100;
  std::optional<std::int32_t> layer = 0;
  // Held untyped so that a test can supply a name that is not a string.
  CFTypeRef name = nullptr;
  std::optional<CGRect> bounds = CGRect(0, 0, 10, 10);
};

CFTypeRef entry(const Entry& e) {
  auto dictionary = CFDictionary::create();
  dictionary->set(platform::kCGWindowNumber, CFNumber::create(e.number));
  dictionary->set(platform::kCGWindowIsOnscreen, platform::CFBoolean::get(e.onScreen));
  if (e.owner) dictionary->set(platform::kCGWindowOwnerPID, CFNumber::create(*e.owner));
  if (e.layer) dictionary->set(platform::kCGWindowLayer, CFNumber::create(*e.layer));
  if (e.name) dictionary->set(platform::kCGWindowName, e.name);
  if (e.bounds) dictionary->set(platform::kCGWindowBounds, platform::CGRectCreateDictionaryRepresentation(*e.bounds));
  return dictionary;
}

std::vector<std::uint32_t> numbers(const std::vector<Request::GetAllWindows::Window>& windows) {
  std::vector<std::uint32_t> out;
  for (const auto& window : windows) out.push_back(window.id);
  return out;
}

class WindowListsTest : public ::testing::Test {
 protected:
  WindowListsTest() { platform::WindowServer::install(server); }
  ~WindowListsTest() override { platform::WindowServer::install(nullptr); }

  std::size_t warnings(const std::string& key) const {
    return log.count(OSLogType::default_, "CGWindow info dictionary contains no " + key);
  }

  testing::LogCapture log;
  std::shared_ptr<RecordingWindowServer> server = std::make_shared<RecordingWindowServer>();
};

// The on-screen answer gives 2, 4, 5; the full answer then adds 1 and 3 in its own order. The
// string entry yields neither a window nor a log record.
TEST_F(WindowListsTest, OnScreenWindowsComeFirstThenTheOthersInTheirOrder) {
  server->headless->setWindows({
      entry({.number = 1, .onScreen = false}),
      entry({.number = 2, .owner = 321, .layer = 3, .name = CFString::create("Inbox"), .bounds = CGRect(1, 2, 3, 4)}),
      CFString::create("not a window"),
      entry({.number = 3, .onScreen = false, .name = CFNumber::create(7)}),
      entry({.number = 4}),
      entry({.number = 5, .owner = std::nullopt, .layer = std::nullopt, .bounds = std::nullopt}),
  });
  const auto windows = windowServerWindowList();
  // Stops the test on a mismatch, since the indexing below needs five windows.
  ASSERT_EQ(numbers(windows), (std::vector<std::uint32_t>{2, 4, 5, 1, 3}));
  EXPECT_EQ(server->asked(), (std::vector<CGWindowListOption>{onScreenOptions, allOptions}));

  const auto& inbox = windows[0];
  EXPECT_EQ(inbox.processIdentifier, 321);
  EXPECT_EQ(inbox.layer, 3);
  EXPECT_EQ(inbox.name, "Inbox");
  EXPECT_EQ(inbox.bounds, CGRect(1, 2, 3, 4));
  const auto& bare = windows[2];
  EXPECT_FALSE(bare.processIdentifier || bare.layer || bare.name || bare.bounds);
  EXPECT_EQ(windows[4].name, std::nullopt);  // a name that is no text

  // Only the window without owner, layer and frame made warnings, one each;
  // missing names are not logged.
  EXPECT_EQ(warnings("kCGWindowOwnerPID"), 1u);
  EXPECT_EQ(warnings("kCGWindowLayer"), 1u);
  EXPECT_EQ(warnings("kCGWindowBounds"), 1u);
  // Window 5 is in both answers, yet the total of three shows that it was reported once.
  EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(WindowListsTest, TheOnScreenPartIsTheFirstAnswerInItsOwnOrder) {
  // The two answers disagree on the order of 2 and 7: the result takes 7, 2 from the first, then
  // 9, 3 from what the second adds.
  server->script(onScreenOptions, std::vector{entry({.number = 7}), entry({.number = 2})});
  server->script(allOptions, std::vector{entry({.number = 2}), entry({.number = 9, .onScreen = false}),
                                         entry({.number = 7}), entry({.number = 3, .onScreen = false})});
  EXPECT_EQ(numbers(windowServerWindowList()), (std::vector<std::uint32_t>{7, 2, 9, 3}));
  EXPECT_EQ(server->asked().size(), 2u);
}

TEST_F(WindowListsTest, WithoutAWindowServerTheListFailsAndBuildsNothing) {
  struct Case {
    const char* name;
    bool endSession;
    std::vector<CGWindowListOption> asked;
  };
  const Case cases[] = {
      {"no session", true, {onScreenOptions}},
      {"the full list fails after the on-screen one", false, {onScreenOptions, allOptions}},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<RecordingWindowServer>();
    // Replaces the fixture's server, so each case starts with an empty query record.
    platform::WindowServer::install(recorder);
    // Building this ownerless window would log a warning, so the empty log at the end shows that
    // nothing was built before the failure.
    recorder->headless->setWindows({entry({.number = 1, .owner = std::nullopt})});
    if (c.endSession) recorder->headless->endSession();
    // Only the full query fails; the on-screen one still gets the headless answer.
    if (!c.endSession) recorder->script(allOptions, std::nullopt);
    try {
      (void)windowServerWindowList();
      ADD_FAILURE() << c.name << ": listed";
    } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
      EXPECT_EQ(error.failureReason().unredacted(), "No GUI security session or no window server running") << c.name;
    }
    EXPECT_EQ(recorder->asked(), c.asked) << c.name;
  }
  EXPECT_TRUE(log.records().empty());
}

TEST_F(WindowListsTest, TheWindowIdentifierNamesTheWindowAfterItsUnderscore) {
  const CGRect five(5, 5, 50, 50);
  const CGRect zero(0, 0, 1, 1);
  const CGRect hidden(7, 7, 70, 70);
  // Number 5 appears twice with different frames; the lookup must give the first, `five`.
  server->headless->setWindows({entry({.number = 0, .bounds = zero}), entry({.number = 5, .bounds = five}),
                                entry({.number = 7, .onScreen = false, .bounds = hidden}),
                                entry({.number = 8, .bounds = std::nullopt}), entry({.number = 5, .bounds = zero})});
  struct Case {
    const char* identifier;
    std::optional<CGRect> bounds;
    bool asksTheWindowServer = true;
  };
  // An accepted identifier has exactly two non-empty pieces between underscores, the second a
  // decimal number that fits 32 unsigned bits. `a__5` passes because the empty piece does not
  // count, while `a_b_5` has three pieces and fails. 4294967295 is still looked up, 4294967296 is
  // rejected. A sign is allowed if the value stays in range: `-0` is 0, `-1` is refused.
  const Case cases[] = {
      {"app_5", five},
      {"a__5", five},
      {"_a_5_", five},
      {"a_+5", five},
      {"a_005", five},
      {"a_-0", zero},
      {"a_-00", zero},
      {"a_7", hidden},  // not on screen
      {"a_8", std::nullopt},
      {"a_9", std::nullopt},  // closed
      {"a_4294967295", std::nullopt},
      {"5", std::nullopt, false},
      {"", std::nullopt, false},
      {"a_b_c", std::nullopt, false},
      {"a_b_5", std::nullopt, false},
      {"a_-1", std::nullopt, false},
      {"a_-", std::nullopt, false},
      {"a_+", std::nullopt, false},
      {"a_+-5", std::nullopt, false},
      {"a_4294967296", std::nullopt, false},
      {"a_5x", std::nullopt, false},
      {"a_x5", std::nullopt, false},
      {"a_ 5", std::nullopt, false},
      {"a_0x5", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The record grows over all cases, so only the queries added after this count belong to the
    // current one.
    const std::size_t before = server->asked().size();
    EXPECT_EQ(windowBounds(c.identifier), c.bounds) << c.identifier;
    const auto asked = server->asked();
    if (c.asksTheWindowServer) {
      // One query over all windows, which is how the off-screen window 7 can be found.
      EXPECT_EQ(std::vector(asked.begin() + before, asked.end()), std::vector<CGWindowListOption>{allOptions})
          << c.identifier;
    } else {
      EXPECT_EQ(asked.size(), before) << c.identifier;
    }
  }
  // The frameless window logged the frame's warning; nothing else logged.
  EXPECT_EQ(warnings("kCGWindowBounds"), 1u);
  // Looking up 9 finds no match in a list that holds window 8, and the total of one shows that the
  // search did not report that window's missing frame.
  EXPECT_EQ(log.records().size(), 1u);
}

// Unlike the window list, which throws here, the bounds lookup turns a failed query into an empty
// result.
TEST_F(WindowListsTest, WithoutAWindowServerAWindowHasNoBoundsAndNothingIsLogged) {
  server->headless->endSession();
  EXPECT_EQ(windowBounds("app_5"), std::nullopt);
  EXPECT_EQ(server->asked(), std::vector<CGWindowListOption>{allOptions});
  EXPECT_TRUE(log.records().empty());
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility
