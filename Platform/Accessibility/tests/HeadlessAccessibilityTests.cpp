#include <gtest/gtest.h>

#include "Platform/Accessibility/Accessibility.hpp"
#include "Platform/Concurrency/MainActor.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

class HeadlessAccessibilityTest : public ::testing::Test {
 protected:
  HeadlessAccessibilityTest() {
    AccessibilityBackend::install(tree);
    app = tree->addApplication(300);
  }
  ~HeadlessAccessibilityTest() override { AccessibilityBackend::install(nullptr); }

  static void deliver() { MainRunLoop::runUntil([] { return false; }, std::chrono::milliseconds(5)); }

  std::shared_ptr<HeadlessAccessibility> tree = std::make_shared<HeadlessAccessibility>();
  AXUIElementRef app;
};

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
  EXPECT_EQ(received, std::vector<std::string>{"AXWindowMoved"});

  observer.reset();  // released: nothing more arrives
  tree->post(app, "AXWindowMoved");
  deliver();
  EXPECT_EQ(received.size(), 1u);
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
  ASSERT_TRUE(AXValueGetValue(values->at(1), AXValueType::axError, &status));
  EXPECT_EQ(status, kAXErrorAttributeUnsupported);

  tree->setProcessTrusted(false);
  CFTypeRef value;
  EXPECT_EQ(AXUIElementCopyAttributeValue(window, "AXTitle", &value), kAXErrorAPIDisabled);
  tree->setProcessTrusted(true);
  EXPECT_EQ(AXUIElementCopyAttributeValue(AXUIElementCreateApplication(301), "AXTitle", &value),
            kAXErrorInvalidUIElement);
}

}  // namespace
}  // namespace platform
