/*
 * Exercises the accessibility calls against an in-memory element tree, with a headless permission
 * provider deciding whether the process is trusted. The fixture installs both process-wide before
 * each test and uninstalls them afterwards. Notifications posted on the tree reach the callback
 * through the observer's run loop source, and the tests drain the main actor before looking at
 * what arrived.
 */
#include <gtest/gtest.h>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Concurrency/MainActor.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "TovelTesting/ConcurrencyTesting.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class HeadlessAccessibilityTest : public ::testing::Test {
 protected:
  HeadlessAccessibilityTest() {
    permissions->setTrusted(true);
    PermissionProvider::install(permissions);
    AccessibilityBackend::install(tree);
    app = tree->addApplication(300);
  }
  ~HeadlessAccessibilityTest() override {
    // Both installs are process-wide, so they are undone here; otherwise one test's tree and trust
    // setting would carry over into the next.
    AccessibilityBackend::install(nullptr);
    PermissionProvider::install(nullptr);
  }

  /// Lets the deliveries already posted run.
  static void deliver() { testing::drainMainActor(); }

  std::shared_ptr<HeadlessPermissionProvider> permissions = std::make_shared<HeadlessPermissionProvider>();
  std::shared_ptr<HeadlessAccessibility> tree = std::make_shared<HeadlessAccessibility>();
  AXUIElementRef app;
};

// Outlives each test, because the plain callback below has no fixture to write to; a test using it
// must clear it first.
std::vector<std::string> received;
void record(const AXObserverRef&, const AXUIElementRef&, std::string_view name, void*) {
  received.emplace_back(name);
}

TEST_F(HeadlessAccessibilityTest, RegistrationsAreOnceEachAndDeliverOnlyWhileScheduled) {
  received.clear();
  AXObserverRef observer;
  ASSERT_EQ(AXObserverCreate(300, &record, &observer), kAXErrorSuccess);
  EXPECT_EQ(AXObserverAddNotification(observer, app, "AXWindowMoved", nullptr), kAXErrorSuccess);
  EXPECT_EQ(AXObserverAddNotification(observer, app, "AXWindowMoved", nullptr),
            kAXErrorNotificationAlreadyRegistered);
  EXPECT_EQ(AXObserverRemoveNotification(observer, app, "AXTitleChanged"), kAXErrorNotificationNotRegistered);

  auto source = AXObserverGetRunLoopSource(observer);
  CFRunLoopAddSource(CFRunLoopGetMain(), source, "AXTrackingMode");  // not the default mode
  tree->post(app, "AXWindowMoved");
  deliver();
  EXPECT_TRUE(received.empty());
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode);
  tree->post(app, "AXWindowMoved");
  deliver();
  // Exactly one entry: the post made under the tracking mode was dropped, not held until the
  // source joined the default mode, and the refused second registration did not double the
  // delivery.
  EXPECT_EQ(received, std::vector<std::string>{"AXWindowMoved"});

  observer.reset();  // released: nothing more arrives
  tree->post(app, "AXWindowMoved");
  deliver();
  EXPECT_EQ(received.size(), 1u);
  // Zero although `source` is still in scope and was never removed from the run loop, so neither
  // keeps the observer alive.
  EXPECT_EQ(tree->liveObservers(), 0u);
}

TEST_F(HeadlessAccessibilityTest, MultipleValuesStopOrCarryTheStatus) {
  auto window = tree->addElement(300);
  tree->setAttribute(window, "AXTitle", CFTypeRef(CFString::create("Doc")));
  auto names = CFArray::create({CFString::create("AXTitle"), CFString::create("AXHelp")});
  CFArrayRef values;
  EXPECT_EQ(AXUIElementCopyMultipleAttributeValues(window, names, kAXCopyMultipleAttributeOptionStopOnError, &values),
            kAXErrorAttributeUnsupported);
  ASSERT_EQ(AXUIElementCopyMultipleAttributeValues(window, names, 0, &values), kAXErrorSuccess);
  AXError status{};
  // Results keep the order of `names`: slot 1 belongs to AXHelp, which was never set, and holds
  // the error wrapped as a value.
  ASSERT_TRUE(AXValueGetValue(values->at(1), AXValueType::axError, &status));
  EXPECT_EQ(status, kAXErrorAttributeUnsupported);

  permissions->setTrusted(false);
  CFTypeRef value;
  EXPECT_EQ(AXUIElementCopyAttributeValue(window, "AXTitle", &value), kAXErrorAPIDisabled);
  permissions->setTrusted(true);
  // Only process 300 was added to the tree, so 301 has no element behind it.
  EXPECT_EQ(AXUIElementCopyAttributeValue(AXUIElementCreateApplication(301), "AXTitle", &value),
            kAXErrorInvalidUIElement);
}

TEST_F(HeadlessAccessibilityTest, TrustIsThePermissionProvidersOneAnswer) {
  PermissionProvider::install(nullptr);  // a fresh headless provider: not trusted
  // Never installed as the backend, yet its answer still follows the installed provider.
  auto fresh = std::make_shared<HeadlessAccessibility>();
  EXPECT_FALSE(fresh->isProcessTrusted(false));
  EXPECT_FALSE(PermissionProvider::shared()->isProcessTrusted(false));

  PermissionProvider::install(permissions);
  const CFDictionaryRef prompt = CFDictionary::create({{kAXTrustedCheckOptionPrompt, CFTypeRef(kCFBooleanTrue())}});
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    permissions->setTrusted(trusted);
    // Passes the prompt option: the untrusted round raises the single prompt counted after the
    // loop, the trusted round none.
    EXPECT_EQ(AXIsProcessTrustedWithOptions(prompt), trusted);
    EXPECT_EQ(tree->isProcessTrusted(false), trusted);
    CFTypeRef value;
    // No title is set on `app`, so the trusted round only requires some status other than the
    // disabled one.
    EXPECT_EQ(AXUIElementCopyAttributeValue(app, "AXTitle", &value) == kAXErrorAPIDisabled, !trusted);
  }
  // The prompt shown while untrusted is the provider's.
  EXPECT_EQ(permissions->trustPrompts(), 1);
}

}  // namespace
}  // namespace platform
