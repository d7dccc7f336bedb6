#include "PelmoraMacOSUtils/Accessibility/AXUIElement.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraMacOSUtils/Log/DesktopUtilsLogDomain.hpp"
#include "Platform/Permissions/PermissionProvider.hpp"
#include "Platform/WindowServer/WindowList.hpp"
#include "TovelTesting/LogCapture.hpp"

namespace pelmora::AXUIElement {
namespace TOVEL_UNITY_ID {

using platform::CFString;
using platform::CFTypeRef;
using K = Error::Kind;

constexpr ProcessID kProcess = 4242;

/// A headless accessibility tree with one application for each test.
class AXUIElementTest : public ::testing::Test {
 protected:
  // The backends go in before the application is added. runningApp is registered together with
  // kProcess, and runningApplication is later expected to return this same object.
  AXUIElementTest() {
    permissions->setTrusted(true);
    platform::PermissionProvider::install(permissions);
    platform::AccessibilityBackend::install(tree);
    platform::WindowServer::install(windowServer);
    app = tree->addApplication(kProcess, runningApp);
  }
  ~AXUIElementTest() override {
    platform::AccessibilityBackend::install(nullptr);
    platform::WindowServer::install(nullptr);
    platform::PermissionProvider::install(nullptr);
  }

  // The new element belongs to kProcess but has no parent or children until a test calls
  // setChildren.
  Element element() { return tree->addElement(kProcess); }

  // Turns a thrown Error into its kind so that it can be compared in one line. Exceptions of
  // unrelated types are not caught here and reach the test framework. The value after ADD_FAILURE
  // only satisfies the return type.
  template <class F>
  static K failure(F operation) {
    try {
      operation();
    } catch (const Error& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no error thrown";
    return K::systemFailure;
  }

  std::shared_ptr<platform::HeadlessPermissionProvider> permissions =
      std::make_shared<platform::HeadlessPermissionProvider>();
  std::shared_ptr<platform::HeadlessAccessibility> tree = std::make_shared<platform::HeadlessAccessibility>();
  std::shared_ptr<platform::HeadlessWindowServer> windowServer = std::make_shared<platform::HeadlessWindowServer>();
  std::shared_ptr<platform::RunningApplication> runningApp =
      std::make_shared<platform::RunningApplication>("com.example.other", kProcess);
  Element app;
};

TEST_F(AXUIElementTest, TypedReadsAbsorbNoValueAndNull) {
  auto field = element();
  tree->setAttribute(field, "AXTitle", CFTypeRef(CFString::create("Name")));
  tree->setAttribute(field, "AXHelp", CFTypeRef(platform::kCFNull()));
  tree->setAttribute(field, "AXDescription", CFTypeRef());  // supported, no value
  // Present, but not decodable as the type of isEnabled. The throwing read must report this as
  // decodingError and not mix it up with a missing value.
  tree->setAttribute(field, "AXEnabled", CFTypeRef(CFString::create("maybe")));
  EXPECT_EQ(attribute(field, Attributes::title), "Name");
  EXPECT_EQ(attribute(field, Attributes::help), std::nullopt);
  EXPECT_EQ(attribute(field, Attributes::description), std::nullopt);
  // AXIdentifier was never set on this element, so the read fails as unsupported. AXDescription
  // above was set without a value, which reads as absent instead.
  EXPECT_EQ(failure([&] { (void)attribute(field, Attributes::identifier); }), K::unsupportedAttribute);
  EXPECT_EQ(failure([&] { (void)attribute(field, Attributes::isEnabled); }), K::decodingError);
  EXPECT_EQ(read(field, Attributes::isEnabled), std::nullopt);  // the subscript reads failures as absent

  // The raw read keeps the null object and gives absent for no value.
  EXPECT_EQ(attribute(field, "AXHelp"), CFTypeRef(platform::kCFNull()));
  EXPECT_EQ(attribute(field, "AXDescription"), nullptr);
  tree->destroy(field);
  EXPECT_EQ(failure([&] { (void)attribute(field, "AXTitle"); }), K::invalidUIElement);
}

TEST_F(AXUIElementTest, ParameterizedReads) {
  auto text = element();
  // Keeps the parameter as the handler received it, so that the test can check what an absent
  // parameter was turned into.
  CFTypeRef seen;
  tree->setParameterizedAttribute(text, "AXStringForRange", [&](const CFTypeRef& parameter) -> CFTypeRef {
    seen = parameter;
    platform::CFRange range;
    // The null object holds no range, so the handler answers with no value. For {1, 3} it builds
    // three x characters from the length; the location plays no part.
    if (!platform::AXValueGetValue(parameter, platform::AXValueType::cfRange, &range)) return nullptr;
    return CFString::create(std::string(static_cast<std::size_t>(range.length), 'x'));
  });
  EXPECT_EQ(attribute(text, ParameterizedAttributes::stringForRange, std::optional(platform::CFRange{1, 3})), "xxx");
  // An absent parameter goes as the null object; the answer "no value" reads as absent here...
  EXPECT_EQ(attribute(text, ParameterizedAttributes::stringForRange, std::optional<platform::CFRange>()),
            std::nullopt);
  EXPECT_EQ(seen, CFTypeRef(platform::kCFNull()));
  // ...and fails in the raw form.
  EXPECT_EQ(failure([&] { (void)attribute(text, "AXStringForRange", platform::kCFNull()); }), K::noValue);
  // No handler was set for this attribute, which is a different failure from a handler that gives
  // no value.
  EXPECT_EQ(failure([&] { (void)attribute(text, ParameterizedAttributes::lineForIndex, std::optional<std::int64_t>(1)); }),
            K::unsupportedParameterizedAttribute);
}

TEST_F(AXUIElementTest, MultipleReads) {
  auto window = element();
  tree->setAttribute(window, "AXTitle", CFTypeRef(CFString::create("Doc")));
  tree->setAttribute(window, "AXPosition", CFTypeRef(platform::AXValueCreate(platform::CGPoint{5, 6})));
  tree->setAttribute(window, "AXMinimized", CFTypeRef(CFString::create("no such flag")));

  // The results come back in the order of the attributes passed, which the structured binding
  // relies on.
  auto [title, position, minimized] =
      attributes(window, false, Attributes::title, Attributes::position, Attributes::isMinimized);
  EXPECT_EQ(title, "Doc");
  EXPECT_EQ(position, (platform::CGPoint{5, 6}));
  EXPECT_EQ(minimized, std::nullopt);  // does not decode: absent, not a failure

  // Stop on error: an unreadable attribute fails the call; ignoring errors it is absent.
  EXPECT_EQ(failure([&] { (void)attributes(window, false, Attributes::title, Attributes::help); }),
            K::unsupportedAttribute);
  auto [title2, help] = attributes(window, true, Attributes::title, Attributes::help);
  EXPECT_EQ(title2, "Doc");
  EXPECT_EQ(help, std::nullopt);

  EXPECT_TRUE(attributes(window, {}, false).empty());
  auto raw = attributes(window, {"AXTitle", "AXHelp"}, true);
  ASSERT_EQ(raw.size(), 2u);
  // With errors ignored, the raw form keeps a slot for the name that failed and puts an error
  // value in it. The result therefore stays aligned with the list of names: index 1 still belongs
  // to AXHelp.
  EXPECT_EQ(platform::AXValueGetType(raw[1]), platform::AXValueType::axError);
}

TEST_F(AXUIElementTest, WithoutThePrivateWindowLookupTheCallIsNotImplemented) {
  auto window = element();
  tree->setWindowNumber(window, 31);
  // The window does have number 31, so the results below come from the missing lookup and not from
  // a missing number.
  tree->setOffersWindowNumbers(false);
  std::uint32_t number = 77;
  EXPECT_EQ(AXUIElementGetWindow(window, &number), platform::kAXErrorNotImplemented);
  // The 77 shows that a failed call leaves the output variable untouched.
  EXPECT_EQ(number, 77u);
  EXPECT_EQ(directWindowID(window), std::nullopt);
}

TEST_F(AXUIElementTest, WritesEncodeAndAbsentSendsNull) {
  auto field = element();
  tree->setAttribute(field, "AXValue", CFTypeRef(CFString::create("old")), /*settable=*/true);
  // Set without the settable flag, so this attribute can be read but not written.
  tree->setAttribute(field, "AXTitle", CFTypeRef(CFString::create("fixed")));
  EXPECT_TRUE(isWritable(field, Attributes::value<std::string>()));
  EXPECT_FALSE(isWritable(field, Attributes::title));
  setAttribute(field, Attributes::value<std::string>(), std::optional<std::string>("new"));
  EXPECT_EQ(attribute(field, Attributes::value<std::string>()), "new");
  setAttribute(field, Attributes::value<std::string>(), std::optional<std::string>());
  // Looks into the tree directly, because a typed read gives absent both for the null object and
  // for no value and could not tell which one was stored.
  EXPECT_EQ(tree->attributeValue(field, "AXValue"), CFTypeRef(platform::kCFNull()));
  EXPECT_EQ(failure([&] { setAttribute(field, Attributes::title, std::optional<std::string>("x")); }),
            K::illegalArgument);
  write(field, Attributes::title, std::optional<std::string>("x"));  // failure ignored
  // The refused writes, thrown and ignored alike, must leave the old value in place.
  EXPECT_EQ(attribute(field, Attributes::title), "fixed");
}

TEST_F(AXUIElementTest, Actions) {
  auto button = element();
  EXPECT_TRUE(actions(button).empty());  // no actions: an empty list, not a failure
  tree->addAction(button, "AXPress", "press");
  tree->addAction(button, "AXShowMenu", "");
  EXPECT_EQ(actions(button), (std::vector<Action>{Action::press, Action::showMenu}));
  EXPECT_EQ(actionDescription(button, Action::press), "press");
  EXPECT_EQ(actionDescription(button, Action::showMenu), "");
  action(button, Action::press);
  EXPECT_EQ(tree->performedActions(button), std::vector<std::string>{"AXPress"});
  // The button offers AXPress and AXShowMenu, so a third action is refused.
  EXPECT_EQ(failure([&] { action(button, Action::raise); }), K::unsupportedAction);
  permissions->setTrusted(false);
  // The same listing worked a few lines earlier; without trust it fails instead of giving an empty
  // list.
  EXPECT_EQ(failure([&] { (void)actions(button); }), K::apiDisabled);
}

TEST_F(AXUIElementTest, SelectionText) {
  auto field = element();
  // Sets the three attributes anew on each call, so no case depends on values left by the one
  // before. The handler for AXStringForRange set further down stays in force for later calls.
  auto selected = [&](std::string text, platform::CFRange range, std::string value) {
    tree->setAttribute(field, "AXSelectedText", CFTypeRef(CFString::create(text)));
    tree->setAttribute(field, "AXSelectedTextRange", CFTypeRef(platform::AXValueCreate(range)));
    tree->setAttribute(field, "AXValue", CFTypeRef(CFString::create(value)));
    return selectionText(field);
  };
  // The selected text is returned as it stands, although the range {0, 0} selects nothing.
  EXPECT_EQ(selected("abc", {0, 0}, ""), "abc");
  EXPECT_EQ(selected("", {2, 3}, "0123456789"), "234");  // no "AXStringForRange": cut from the value
  EXPECT_EQ(selected("", {2, 0}, "0123456789"), std::nullopt);
  // 8 + 3 = 11 runs past the 10 characters. The answer is absent, not the shortened text 89.
  EXPECT_EQ(selected("", {8, 3}, "0123456789"), std::nullopt);  // past the end
  // The emoji takes four bytes in UTF-8 but two units in UTF-16, at offsets 1 and 2 after the
  // letter a. The range {1, 2} therefore covers exactly this character, while a cut by bytes would
  // split it.
  EXPECT_EQ(selected("", {1, 2}, "a\xF0\x9F\x98\x80z"), "\xF0\x9F\x98\x80");  // UTF-16 offsets
  tree->setParameterizedAttribute(field, "AXStringForRange",
                                  [](const CFTypeRef&) -> CFTypeRef { return CFString::create("given"); });
  // Once the element answers AXStringForRange, its answer is preferred to the cut from the value,
  // which would be 234.
  EXPECT_EQ(selected("", {2, 3}, "0123456789"), "given");
}

TEST_F(AXUIElementTest, ProcessApplicationAndWindow) {
  auto window = element();
  EXPECT_EQ(applicationProcessId(window), kProcess);
  EXPECT_TRUE(platform::CFEqual(application(window), app));
  EXPECT_EQ(runningApplication(window), runningApp);
  // This application is added without a running application object, so there is none to return for
  // it.
  tree->addApplication(5555);
  EXPECT_EQ(failure([&] { (void)runningApplication(application(5555)); }), K::illegalArgument);

  // The private lookup answers first; 0 is no window.
  EXPECT_EQ(directWindowID(window), std::nullopt);
  tree->setWindowNumber(window, 31);
  EXPECT_EQ(directWindowID(window), 31u);
  EXPECT_EQ(windowID(window), 31u);

  // Without it, the window list is searched by owner and exact bounds.
  tree->setWindowNumber(window, 0);
  tree->setAttribute(window, "AXPosition", CFTypeRef(platform::AXValueCreate(platform::CGPoint{10, 20})));
  tree->setAttribute(window, "AXSize", CFTypeRef(platform::AXValueCreate(platform::CGSize{300, 200})));
  windowServer->endSession();
  // A window list that cannot be had is an error of its own type, kept apart from the absent
  // result for a window that is not found.
  EXPECT_THROW((void)windowID(window), CommonError<Log::Domains::DesktopUtils>);  // no window server
  auto entry = [](std::int32_t number, std::int32_t owner, platform::CGRect bounds) -> CFTypeRef {
    return platform::CFDictionary::create({{platform::kCGWindowNumber, platform::CFNumber::create(number)},
                                           {platform::kCGWindowOwnerPID, platform::CFNumber::create(owner)},
                                           {platform::kCGWindowBounds,
                                            platform::CGRectCreateDictionaryRepresentation(bounds)}});
  };
  // Entry 1 has the right bounds but another owner, and entry 2 is one unit too high, 201 against
  // 200. Entries 3 and 4 both match, and the first in list order is taken.
  windowServer->setWindows({entry(1, 999, {10, 20, 300, 200}), entry(2, kProcess, {10, 20, 300, 201}),
                            entry(3, kProcess, {10, 20, 300, 200}), entry(4, kProcess, {10, 20, 300, 200})});
  testing::LogCapture log;
  EXPECT_EQ(windowID(window), 3u);
  // Without position and size the zero rectangle is compared.
  auto bare = element();
  // None of the four entries has zero bounds, so nothing matches yet.
  EXPECT_EQ(windowID(bare), std::nullopt);
  windowServer->setWindows({entry(6, kProcess, {0, 0, 0, 0})});
  EXPECT_EQ(windowID(bare), 6u);
}

TEST_F(AXUIElementTest, ElementAtAPoint) {
  auto window = element();
  auto button = element();
  auto position = [&](const Element& e, platform::CGRect r) {
    tree->setAttribute(e, "AXPosition", CFTypeRef(platform::AXValueCreate(r.origin)));
    tree->setAttribute(e, "AXSize", CFTypeRef(platform::AXValueCreate(r.size)));
  };
  position(window, {0, 0, 100, 100});
  position(button, {10, 10, 20, 20});
  tree->setChildren(app, {window});
  tree->setChildren(window, {button});
  // The point lies inside both the window and the button, which spans 10 to 30 on each axis; the
  // deeper element is the answer. At (50, 50) only the window is hit.
  EXPECT_TRUE(platform::CFEqual(*elementAt(system(), {15, 15}), button));
  EXPECT_TRUE(platform::CFEqual(*elementAt(app, {50, 50}), window));
  // A miss is absent; the application the search started from is not given as a substitute.
  EXPECT_EQ(elementAt(app, {500, 500}), std::nullopt);
}

TEST_F(AXUIElementTest, FirstDescendentSearchesDepthFirstOnceEach) {
  auto a = element(), b = element(), c = element(), d = element();
  tree->setChildren(app, {a, b});
  tree->setChildren(a, {c});
  tree->setChildren(b, {d, app});  // a cycle back to the root
  tree->setChildren(c, {d});       // d reachable twice
  std::vector<std::uint64_t> order;
  auto none = firstDescendent(app, [&](const Element& e) {
    order.push_back(e->handle());
    return false;
  });
  EXPECT_EQ(none, std::nullopt);
  // The root first, then the last child's subtree before its earlier siblings.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, b->handle(), d->handle(), a->handle(), c->handle()}));
  // As c comes last in that order, the search has to get past the cycle and the repeated element
  // to find it.
  auto found = firstDescendent(app, [&](const Element& e) { return platform::CFEqual(e, c); });
  ASSERT_TRUE(found);
  EXPECT_TRUE(platform::CFEqual(*found, c));
}

TEST_F(AXUIElementTest, TimeoutsAndTrust) {
  // Negative, zero and absent timeouts all arrive at the tree as 0, while 2.5 passes through
  // unchanged.
  for (auto [given, expected] : {std::pair{std::optional<double>(-1), 0.0f}, std::pair{std::optional<double>(0), 0.0f},
                                 std::pair{std::optional<double>(), 0.0f}, std::pair{std::optional<double>(2.5), 2.5f}}) {
    setTimeout(app, given);
    EXPECT_EQ(tree->messagingTimeout(app), expected);
  }
  setTimeout(system(), 1.0);
  EXPECT_EQ(tree->messagingTimeout(system()), 1.0f);

  EXPECT_TRUE(isProcessTrusted());
  permissions->setTrusted(false);
  EXPECT_FALSE(isProcessTrusted());
  // The plain check must not raise a prompt; the count goes to 1 only after the variant that asks
  // for one.
  EXPECT_EQ(permissions->trustPrompts(), 0);
  EXPECT_FALSE(isProcessTrustedWithPrompt());
  EXPECT_EQ(permissions->trustPrompts(), 1);
}

TEST_F(AXUIElementTest, SandboxingFollowsTheEnvironment) {
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  // The environment belongs to the whole process. The variable is cleared first, so that an
  // inherited one cannot change this answer, and again at the end, so that later tests don't see
  // it.
  EXPECT_FALSE(isSandboxingEnabled());
  ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
  EXPECT_TRUE(isSandboxingEnabled());
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
}

}  // namespace
}  // namespace pelmora::AXUIElement
