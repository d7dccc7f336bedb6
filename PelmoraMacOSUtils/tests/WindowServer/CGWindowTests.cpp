/*
 * Checks how window dictionaries become window records: which entries are skipped, which key each
 * getter reads, and what is reported when facts or the server itself are missing. The list tests
 * go through an installed headless server, while the getter tests convert one dictionary directly.
 * A numeric window number is enough to make a record; other facts are read when asked for and come
 * back as optionals.
 */
#include "PelmoraMacOSUtils/WindowServer/CGWindow.hpp"

#include <gtest/gtest.h>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora {
namespace TOVEL_UNITY_ID {

using platform::CFDictionary;
using platform::CFNumber;
using platform::CFTypeRef;
using platform::OSLogType;

/// Installs a headless window server for the test and removes it afterwards.
class CGWindowTest : public ::testing::Test {
 protected:
  CGWindowTest() { platform::WindowServer::install(server); }
  ~CGWindowTest() override { platform::WindowServer::install(nullptr); }

  // Builds a complete entry. Layer and bounds are the same for every window, so tests vary only
  // the number, the owner and the on-screen flag.
  static CFTypeRef window(std::int32_t number, std::int32_t owner, bool onScreen) {
    return CFDictionary::create({{platform::kCGWindowNumber, CFNumber::create(number)},
                                 {platform::kCGWindowOwnerPID, CFNumber::create(owner)},
                                 {platform::kCGWindowLayer, CFNumber::create(std::int32_t{0})},
                                 {platform::kCGWindowIsOnscreen, platform::CFBoolean::get(onScreen)},
                                 {platform::kCGWindowBounds,
                                  platform::CGRectCreateDictionaryRepresentation({10, 20, 300, 200})}});
  }

  testing::LogCapture log;
  // Initialised before the constructor body runs, so a live server is what gets installed.
  std::shared_ptr<platform::HeadlessWindowServer> server = std::make_shared<platform::HeadlessWindowServer>();
};

TEST_F(CGWindowTest, WithoutAWindowServerTheListsFail) {
  // A lost session must raise an error; an empty list would look like a desktop without windows.
  server->endSession();
  // Both pairs need one common type for the loop. Deduction turns the two literals, which differ
  // in length, into plain character pointers.
  for (auto [list, function] : {std::pair{&CGWindow::allWindows, "allWindows"},
                                std::pair{&CGWindow::onScreenWindows, "onScreenWindows"}}) {
    try {
      (void)list();
      ADD_FAILURE() << "no error thrown";
    } catch (const CommonError<Log::Domains::DesktopUtils>& error) {
      EXPECT_EQ(error.failureReason().unredacted(), "No GUI security session or no window server running");
      // The location must name the function the caller used, even if both lists share their inner
      // code.
      EXPECT_EQ(error.location().function(), function);
      EXPECT_EQ(error.location().fileName(), "CGWindow");
    }
  }
}

TEST_F(CGWindowTest, EntriesThatMakeNoRecordAreSkipped) {
  // Of the six entries only 7 and 9 make a record. The others are a string, an empty dictionary,
  // one without a number and one whose number is the text "8", which is not converted.
  server->setWindows({window(7, 100, true), platform::CFString::create("not a window"), CFDictionary::create(),
                      CFDictionary::create({{platform::kCGWindowName, platform::CFString::create("no number")}}),
                      CFDictionary::create({{platform::kCGWindowNumber, platform::CFString::create("8")}}),
                      window(9, 101, false)});
  std::vector<std::uint32_t> all;
  for (const CGWindow& entry : CGWindow::allWindows()) all.push_back(entry.id);
  EXPECT_EQ(all, (std::vector<std::uint32_t>{7, 9}));
  std::vector<std::uint32_t> onScreen;
  for (const CGWindow& entry : CGWindow::onScreenWindows()) onScreen.push_back(entry.id);
  // Window 9 is a valid record but is marked off screen, so only 7 remains.
  EXPECT_EQ(onScreen, std::vector<std::uint32_t>{7});
}

TEST_F(CGWindowTest, GettersReadTheirKeys) {
  auto info = CFDictionary::create({{platform::kCGWindowNumber, CFNumber::create(5)},
                                    {platform::kCGWindowOwnerPID, CFNumber::create(321)},
                                    {platform::kCGWindowBounds,
                                     platform::CGRectCreateDictionaryRepresentation({1, 2, 3, 4})},
                                    {platform::kCGWindowStoreType, CFNumber::create(2)},
                                    {platform::kCGWindowSharingState, CFNumber::create(1)},
                                    {platform::kCGWindowAlpha, CFNumber::create(0.5)},
                                    {platform::kCGWindowMemoryUsage, CFNumber::create(std::int64_t{1} << 40)},
                                    {platform::kCGWindowOwnerName, platform::CFString::create("Finder")},
                                    {platform::kCGWindowName, platform::CFString::create("Desktop")},
                                    {platform::kCGWindowIsOnscreen, platform::kCFBooleanTrue()}});
  // Converts the dictionary without going through the server's list.
  auto entry = CGWindow::fromListElement(info);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->processIdentifier(), 321);
  EXPECT_EQ(entry->bounds()->size, (platform::CGSize{3, 4}));
  // The raw value 2 becomes the buffered type, and the raw sharing state 1 below becomes
  // read-only.
  EXPECT_EQ(entry->backingStore(), platform::CGWindowBackingType::buffered);
  EXPECT_EQ(entry->sharingType(), platform::CGWindowSharingType::readOnly);
  EXPECT_EQ(entry->alpha(), 0.5);
  // 2 to the power of 40 does not fit in 32 bits, so a narrower read would lose the value.
  EXPECT_EQ(entry->memoryUsage(), std::int64_t{1} << 40);
  EXPECT_EQ(entry->applicationName(), "Finder");
  EXPECT_EQ(entry->name(), "Desktop");
  EXPECT_EQ(entry->isOnScreen(), true);
  // The key is absent from the dictionary, which must read as unknown and not as false. The log
  // check below shows that this absence is silent.
  EXPECT_EQ(entry->isOnVideoMemory(), std::nullopt);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(CGWindowTest, MissingOrMistypedFactsAreAbsentAndSomeAreLogged) {
  // The bounds are present but hold a number where a dictionary is expected, which covers the
  // mistyped case next to the missing ones.
  auto entry = CGWindow::fromListElement(CFDictionary::create(
      {{platform::kCGWindowNumber, CFNumber::create(5)}, {platform::kCGWindowBounds, CFNumber::create(1)}}));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->layer(), std::nullopt);
  // Asked twice on purpose: each read looks again and logs again, hence the count of two.
  EXPECT_EQ(entry->layer(), std::nullopt);
  EXPECT_EQ(log.count(OSLogType::default_, "CGWindow info dictionary contains no kCGWindowLayer"), 2u);
  EXPECT_EQ(entry->bounds(), std::nullopt);
  // A mistyped value is logged with the same words as a missing one, so the message alone does not
  // prove that the key is absent.
  EXPECT_EQ(log.count(OSLogType::default_, "CGWindow info dictionary contains no kCGWindowBounds"), 1u);
  // Remembers the count so far, because the getters that follow must return nullopt without
  // logging.
  const auto before = log.records().size();
  EXPECT_EQ(entry->applicationName(), std::nullopt);
  EXPECT_EQ(entry->name(), std::nullopt);
  EXPECT_EQ(entry->isOnScreen(), std::nullopt);
  EXPECT_EQ(log.records().size(), before);
}

}  // namespace
}  // namespace pelmora
