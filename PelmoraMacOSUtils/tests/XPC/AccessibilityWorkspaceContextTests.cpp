/*
 * Checks the messages through which a client asks for the state of the workspace, for an app's
 * element tree and for the details of one node. The first tests work on dictionaries alone: values
 * are encoded and compared, and tables of damaged records must be refused at a stated field path.
 * The last two run a listener and a session in one process, with a handler that answers with node
 * chains, to show what happens on both sides of the transport's nesting limit. The chain depth is
 * shared state, set by the test before a request and read by the handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityWorkspaceContext.hpp"
#include "Platform/Xpc/XPCCoding.hpp"
#include "Platform/Xpc/XPCListener.hpp"
#include "TovelTesting/FileTesting.hpp"
#include "TovelTesting/Polling.hpp"
#include "XPC/MessageCodingTesting.hpp"

namespace pelmora::XPC::Accessibility {
namespace TOVEL_UNITY_ID {

using namespace MessageCodingTesting;
using Response::Failure;
using SummaryNode = Response::WorkspaceAppContextSummary::SummaryNode;
using NodeDetail = Response::WorkspaceAppContextNodeDetail;

constexpr const char* kUnexpectedID = "Unexpected message ID";

static_assert(Request::WorkspaceAppContextNodeDetail::focusedNodeId == "focused");
static_assert(messageID<Request::WorkspaceSummary> == "WorkspaceSummary");
static_assert(messageID<Request::WorkspaceAppContextSummary> == "WorkspaceAppContextSummary");
static_assert(messageID<Request::WorkspaceAppContextNodeDetail> == "WorkspaceAppContextNodeDetail");
static_assert(!IdentifiableMessage<NodeDetail>, "the reply's id names an element, not the message");

/// A node record with `id` and, when given, its children.
XPCDictionary node(const char* id, std::optional<XPCArray> children = std::nullopt) {
  XPCDictionary record{{"id", id}};
  // No children given leaves the key out, while an empty array writes an empty list. The tree
  // tests rely on that difference.
  if (children) record.emplace("children", std::move(*children));
  return record;
}

XPCDictionary windowRecord(const char* id, std::int64_t processId) {
  return {{"id", id},
          {"processId", processId},
          {"isMinimized", false},
          {"isFullscreen", false},
          {"isFocused", true},
          {"application", XPCDictionary{{"processId", processId}}}};
}

TEST(AccessibilityWorkspaceContextMessages, RequestsWriteTheirIDAndTheirFields) {
  EXPECT_EQ(encoded(Request::WorkspaceSummary{}), (XPCDictionary{{"id", "WorkspaceSummary"}}));
  EXPECT_EQ(encoded(Request::WorkspaceAppContextSummary{.pid = 812}),
            (XPCDictionary{{"id", "WorkspaceAppContextSummary"}, {"pid", 812}}));
  const Request::WorkspaceAppContextNodeDetail focused{
      .pid = 812, .nodeId = std::string(Request::WorkspaceAppContextNodeDetail::focusedNodeId)};
  EXPECT_EQ(encoded(focused),
            (XPCDictionary{{"id", "WorkspaceAppContextNodeDetail"}, {"pid", 812}, {"nodeId", "focused"}}));

  decoded<Request::WorkspaceSummary>({{"id", "WorkspaceSummary"}, {"pid", "ignored"}});
  EXPECT_EQ(decoded<Request::WorkspaceAppContextSummary>({{"id", "WorkspaceAppContextSummary"}, {"pid", 9}}).pid, 9);
  const auto detail = decoded<Request::WorkspaceAppContextNodeDetail>(
      {{"id", "WorkspaceAppContextNodeDetail"}, {"pid", 9}, {"nodeId", "AXWindow[1]/AXButton[3]"}});
  EXPECT_EQ(detail.pid, 9);
  EXPECT_EQ(detail.nodeId, "AXWindow[1]/AXButton[3]");
}

TEST(AccessibilityWorkspaceContextMessages, BadRequestsAreRefusedWithTheFirstFieldThatFails) {
  // A row gives a name, the record, the expected error kind, the dotted path of the field at fault
  // and, for some rows, the exact description.
  const Refusal summary[] = {
      {"id in another case", {{"id", "workspaceSummary"}}, Kind::dataCorrupted, "id", kUnexpectedID},
      {"no id", {}, Kind::keyNotFound, "id"},
  };
  for (const Refusal& refusal : summary) expectRefused<Request::WorkspaceSummary>(refusal);

  // The first row has two faults, a foreign id and a text as pid, and must fail at id: the id is
  // checked before the other fields, so a message of another type is not reported as a broken one
  // of this type. The pid 2^31 is 2147483648, one more than the largest Int32, and counts as
  // dataCorrupted, while 1.5 is a typeMismatch.
  const Refusal appContext[] = {
      {"another request's id, before its bad pid",
       {{"id", "WorkspaceSummary"}, {"pid", "x"}},
       Kind::dataCorrupted,
       "id",
       kUnexpectedID},
      {"no pid", {{"id", "WorkspaceAppContextSummary"}}, Kind::keyNotFound, "pid"},
      {"pid above Int32",
       {{"id", "WorkspaceAppContextSummary"}, {"pid", std::int64_t{1} << 31}},
       Kind::dataCorrupted,
       "pid"},
      {"pid as a double", {{"id", "WorkspaceAppContextSummary"}, {"pid", 1.5}}, Kind::typeMismatch, "pid"},
  };
  for (const Refusal& refusal : appContext) expectRefused<Request::WorkspaceAppContextSummary>(refusal);

  const Refusal nodeDetail[] = {
      {"no nodeId", {{"id", "WorkspaceAppContextNodeDetail"}, {"pid", 1}}, Kind::keyNotFound, "nodeId"},
      {"null nodeId",
       {{"id", "WorkspaceAppContextNodeDetail"}, {"pid", 1}, {"nodeId", nullptr}},
       Kind::valueNotFound,
       "nodeId"},
      {"nodeId as a number",
       {{"id", "WorkspaceAppContextNodeDetail"}, {"pid", 1}, {"nodeId", 4}},
       Kind::typeMismatch,
       "nodeId"},
      {"the summary request's id",
       {{"id", "WorkspaceAppContextSummary"}, {"pid", 1}, {"nodeId", "focused"}},
       Kind::dataCorrupted,
       "id",
       kUnexpectedID},
  };
  for (const Refusal& refusal : nodeDetail) expectRefused<Request::WorkspaceAppContextNodeDetail>(refusal);
}

TEST(AccessibilityWorkspaceContextMessages, FailureRepliesWriteNothingButWhatTheyMustCarry) {
  // A failure is a record with one key that names the case; the value holds the case's data and is
  // an empty record when there is none.
  const XPCDictionary permission{{"accessibilityPermissionMissing", XPCDictionary{}}};
  const XPCDictionary busy{{"operationFailed", XPCDictionary{{"description", "Busy"}}}};
  const XPCDictionary gone{{"elementNotFound", XPCDictionary{{"description", "Gone"}}}};

  // The workspace summary has to write its empty window list even beside a failure, because its
  // decoder demands the key. The app context reply has no required field and writes the failure
  // alone, and a node detail must still carry its id.
  const XPCDictionary summary =
      encoded(Response::WorkspaceSummary{.failure = Failure::accessibilityPermissionMissing()});
  EXPECT_EQ(summary, (XPCDictionary{{"windows", XPCArray{}}, {"failure", permission}}));
  const XPCDictionary appContext =
      encoded(Response::WorkspaceAppContextSummary{.failure = Failure::operationFailed("Busy")});
  EXPECT_EQ(appContext, (XPCDictionary{{"failure", busy}}));
  const XPCDictionary detail = encoded(NodeDetail{.id = "n7", .failure = Failure::elementNotFound("Gone")});
  EXPECT_EQ(detail, (XPCDictionary{{"id", "n7"}, {"failure", gone}}));

  const auto summaryFailure = decoded<Response::WorkspaceSummary>(summary).failure;
  const auto appContextFailure = decoded<Response::WorkspaceAppContextSummary>(appContext).failure;
  const auto detailFailure = decoded<NodeDetail>(detail).failure;
  ASSERT_TRUE(summaryFailure && appContextFailure && detailFailure);
  // The permission failure carries no text and supplies a fixed sentence, while the other two
  // return the description they were created with.
  EXPECT_EQ(summaryFailure->errorDescription(), "The application does not have accessibility permissions granted.");
  EXPECT_EQ(appContextFailure->errorDescription(), "Busy");
  EXPECT_EQ(detailFailure->errorDescription(), "Gone");
}

TEST(AccessibilityWorkspaceContextMessages, AWorkspaceSummaryDecodesAsItWasWritten) {
  using Summary = Response::WorkspaceSummary;
  const Summary::Application finder{.processId = 301, .name = "Files", .bundleId = "org.example.files"};
  // The second window has process 88 and an application with process 87, so a decoder that fills
  // one from the other is found out. The fractions 25.5 and 600.25 are exact in binary, so plain
  // equality is enough.
  const Summary value{
      .focusedWindow = Summary::FocusedWindow{.title = "Notes", .documentURL = std::nullopt, .fileName = "notes.txt"},
      .frontmostApplication = finder,
      .windows = {
          Summary::Window{.id = "4021",
                          .processId = 301,
                          .title = "Notes",
                          .position = Summary::Position{.x = -1440, .y = 25.5},
                          .size = Summary::Size{.width = 800, .height = 600.25},
                          .isMinimized = false,
                          .isFullscreen = true,
                          .isFocused = true,
                          .application = finder},
          Summary::Window{
              .id = "17", .processId = 88, .isMinimized = true, .application = Summary::Application{.processId = 87}}}};
  const XPCDictionary filesRecord{{"processId", 301}, {"name", "Files"}, {"bundleId", "org.example.files"}};
  // Optional fields without a value, such as documentURL or the second window's title, have no key
  // here, whereas the flags that were not set are still written as false.
  const XPCDictionary expected{
      {"focusedWindow", XPCDictionary{{"title", "Notes"}, {"fileName", "notes.txt"}}},
      {"frontmostApplication", filesRecord},
      {"windows", XPCArray{XPCDictionary{{"id", "4021"},
                                         {"processId", 301},
                                         {"title", "Notes"},
                                         {"position", XPCDictionary{{"x", -1440.0}, {"y", 25.5}}},
                                         {"size", XPCDictionary{{"width", 800.0}, {"height", 600.25}}},
                                         {"isMinimized", false},
                                         {"isFullscreen", true},
                                         {"isFocused", true},
                                         {"application", filesRecord}},
                           XPCDictionary{{"id", "17"},
                                         {"processId", 88},
                                         {"isMinimized", true},
                                         {"isFullscreen", false},
                                         {"isFocused", false},
                                         {"application", XPCDictionary{{"processId", 87}}}}}}};
  EXPECT_EQ(encoded(value), expected);

  const Summary back = decoded<Summary>(expected);
  EXPECT_EQ(encoded(back), expected);
  EXPECT_FALSE(back.failure);
  ASSERT_TRUE(back.focusedWindow);
  EXPECT_EQ(back.focusedWindow->documentURL, std::nullopt);
  ASSERT_EQ(back.windows.size(), 2u);
  ASSERT_TRUE(back.windows[0].position && back.windows[0].size);
  EXPECT_EQ(back.windows[0].position->x, -1440);
  EXPECT_EQ(back.windows[0].size->height, 600.25);
  EXPECT_EQ(back.windows[1].processId, 88) << "the window's own process, not its application's";
  EXPECT_EQ(back.windows[1].application.processId, 87);
  EXPECT_FALSE(back.windows[1].position);
  EXPECT_FALSE(back.windows[1].size);
  EXPECT_FALSE(back.windows[1].title);

  // Integers read as doubles; an empty list is a summary without windows.
  XPCDictionary integral = windowRecord("1", 5);
  integral.emplace("position", XPCDictionary{{"x", 3}, {"y", -4}});
  const Summary integralSummary = decoded<Summary>({{"windows", XPCArray{integral}}});
  ASSERT_TRUE(integralSummary.windows.at(0).position);
  EXPECT_EQ(integralSummary.windows[0].position->y, -4.0);
  const Summary empty = decoded<Summary>({{"windows", XPCArray{}}, {"extra", XPCDictionary{{"a", 1}}}});
  EXPECT_TRUE(empty.windows.empty());
  EXPECT_FALSE(empty.focusedWindow);
  EXPECT_FALSE(empty.frontmostApplication);
}

TEST(AccessibilityWorkspaceContextMessages, BadWorkspaceSummariesAreRefusedWhole) {
  // Puts a good window with id 0 in front of the altered one, so the expected paths read windows.1
  // and show that the position in the list is reported. Without a value the key is erased instead
  // of replaced.
  const auto withWindow = [](const char* key, std::optional<XPCObject> value) {
    XPCDictionary window = windowRecord("1", 5);
    if (value) {
      window.insert_or_assign(key, *value);
    } else {
      window.erase(key);
    }
    return XPCDictionary{{"windows", XPCArray{windowRecord("0", 4), window}}};
  };
  // A failure does not excuse a missing window list, and one bad window refuses the entire summary
  // even though the window before it is good. The process id rows lie one step outside Int32 on
  // either side: 2147483648 and -2147483649. A failure record must name exactly one case, so two
  // are refused.
  const Refusal refusals[] = {
      {"no windows beside a failure",
       {{"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}}}}},
       Kind::keyNotFound,
       "windows"},
      {"null windows", {{"windows", nullptr}}, Kind::valueNotFound, "windows"},
      {"window without isFocused", withWindow("isFocused", std::nullopt), Kind::keyNotFound, "windows.1.isFocused"},
      {"window without application", withWindow("application", std::nullopt), Kind::keyNotFound,
       "windows.1.application"},
      {"application without processId", withWindow("application", XPCDictionary{{"name", "x"}}), Kind::keyNotFound,
       "windows.1.application.processId"},
      {"position without y", withWindow("position", XPCDictionary{{"x", 1.0}}), Kind::keyNotFound,
       "windows.1.position.y"},
      {"width as text", withWindow("size", XPCDictionary{{"width", "800"}, {"height", 1.0}}), Kind::typeMismatch,
       "windows.1.size.width"},
      {"window id as a number", withWindow("id", 1), Kind::typeMismatch, "windows.1.id"},
      {"processId above Int32", withWindow("processId", std::uint64_t{1} << 31), Kind::dataCorrupted,
       "windows.1.processId"},
      {"focused window title as a number",
       {{"windows", XPCArray{}}, {"focusedWindow", XPCDictionary{{"title", 3}}}},
       Kind::typeMismatch,
       "focusedWindow.title"},
      {"frontmost application below Int32",
       {{"windows", XPCArray{}}, {"frontmostApplication", XPCDictionary{{"processId", -(std::int64_t{1} << 31) - 1}}}},
       Kind::dataCorrupted,
       "frontmostApplication.processId"},
      {"failure with two cases",
       {{"windows", XPCArray{}},
        {"failure", XPCDictionary{{"accessibilityPermissionMissing", XPCDictionary{}},
                                  {"operationFailed", XPCDictionary{{"description", "x"}}}}}},
       Kind::typeMismatch,
       "failure",
       kInvalidCaseCount},
  };
  for (const Refusal& refusal : refusals) expectRefused<Response::WorkspaceSummary>(refusal);
}

TEST(AccessibilityWorkspaceContextMessages, AnAppContextSummaryKeepsItsTreeAsItWasWritten) {
  // root > {a > {a1 (no children), a2 (no child elements)}, b}: three levels.
  const XPCDictionary root = node("root", XPCArray{node("a", XPCArray{node("a1"), node("a2", XPCArray{})}), node("b")});
  XPCDictionary reply{{"app", "Notes"},
                      {"bundleId", "org.example.notes"},
                      {"focusedWindow", XPCDictionary{{"documentURL", "file:///tmp/a.txt"}}},
                      {"focusedElement", XPCDictionary{{"id", "a1"}, {"role", "AXTextArea"}, {"valuePreview", "Hel"}}},
                      {"selectedText", "Hello"},
                      {"root", root}};
  EXPECT_EQ(reencoded<Response::WorkspaceAppContextSummary>(reply), reply);

  const auto back = decoded<Response::WorkspaceAppContextSummary>(reply);
  ASSERT_TRUE(back.focusedWindow && back.focusedElement);
  EXPECT_EQ(back.focusedWindow->documentURL, "file:///tmp/a.txt");
  EXPECT_EQ(back.focusedElement->id, "a1");
  EXPECT_FALSE(back.focusedElement->title);
  ASSERT_TRUE(back.root && back.root->children);
  // These references point into back, so it has to stay alive and unchanged while they are in use.
  const SummaryNode& top = *back.root;
  ASSERT_EQ(top.children->size(), 2u);
  const SummaryNode& a = (*top.children)[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ((*top.children)[1].id, "b");
  EXPECT_FALSE((*top.children)[1].children) << "absent stays absent";
  ASSERT_TRUE(a.children);
  ASSERT_EQ(a.children->size(), 2u);
  EXPECT_EQ((*a.children)[0].id, "a1");
  EXPECT_FALSE((*a.children)[0].children);
  ASSERT_TRUE((*a.children)[1].children);
  EXPECT_TRUE((*a.children)[1].children->empty()) << "empty stays empty";

  // Every field is optional: an empty record and one with nulls decode.
  const auto nothing =
      decoded<Response::WorkspaceAppContextSummary>({{"root", nullptr}, {"app", nullptr}, {"other", 1}});
  EXPECT_FALSE(nothing.root);
  EXPECT_FALSE(nothing.app);
  // The nulls are not written again: a record with nothing set encodes to an empty dictionary.
  EXPECT_EQ(encoded(nothing), XPCDictionary{});

  // Paths count children from zero. In the first row root's only child is a, at index 0, and the
  // node without an id is its second child, at index 1, which gives root.children.0.children.1.id.
  // The last row has a key that names no known case, so no case is found, and it fails with the
  // same text as two cases do.
  const Refusal refusals[] = {
      {"node without id deep in the tree",
       {{"root", node("root", XPCArray{node("a", XPCArray{node("a1"), XPCDictionary{{"role", "AXButton"}}})})}},
       Kind::keyNotFound,
       "root.children.0.children.1.id"},
      {"focused element without id",
       {{"focusedElement", XPCDictionary{{"role", "AXButton"}}}},
       Kind::keyNotFound,
       "focusedElement.id"},
      {"root as a list", {{"root", XPCArray{node("root")}}}, Kind::typeMismatch, "root"},
      {"children as a record",
       {{"root", XPCDictionary{{"id", "r"}, {"children", node("a")}}}},
       Kind::typeMismatch,
       "root.children"},
      {"app as a number", {{"app", 1}}, Kind::typeMismatch, "app"},
      {"failure without a case",
       {{"failure", XPCDictionary{{"other", XPCDictionary{}}}}},
       Kind::typeMismatch,
       "failure",
       kInvalidCaseCount},
  };
  for (const Refusal& refusal : refusals) expectRefused<Response::WorkspaceAppContextSummary>(refusal);
}

TEST(AccessibilityWorkspaceContextMessages, ANodeDetailKeepsItsOptionalFlagsAndItsChildren) {
  struct Flag {
    const char* name;
    // An empty optional leaves the key out; an optional that holds an empty XPCObject writes a
    // null.
    std::optional<XPCObject> isFocused;
    std::optional<bool> expected;
  };
  const Flag flags[] = {
      {"missing", std::nullopt, std::nullopt},
      {"null", XPCObject(), std::nullopt},
      {"false", false, false},
      {"true", true, true},
  };
  for (const Flag& flag : flags) {
    XPCDictionary record{{"id", "n1"}};
    if (flag.isFocused) record.emplace("isFocused", *flag.isFocused);
    const NodeDetail detail = decoded<NodeDetail>(record);
    EXPECT_EQ(detail.isFocused, flag.expected) << flag.name;
    // Built from the expected state and not from the input, since a null comes in but must go out
    // as no key at all.
    XPCDictionary written{{"id", "n1"}};
    if (flag.expected) written.emplace("isFocused", *flag.expected);
    EXPECT_EQ(encoded(detail), written) << flag.name;
  }

  // There is no isFocused here, so the check below can show that a child's flag stays unset and
  // does not follow its parent, which has it set to true.
  XPCDictionary child{{"id", "c1"},
                      {"role", "AXGroup"},
                      {"subrole", "AXTabPanel"},
                      {"title", "Tab"},
                      {"description", "Settings tab"},
                      {"help", "Shows settings"},
                      {"value", "2"},
                      {"selectedText", "tt"},
                      {"identifier", "settings-tab"},
                      {"isEnabled", false},
                      {"children", XPCArray{node("c1.1", XPCArray{}), node("c1.2")}}};
  const XPCDictionary record{{"id", "focused-7"}, {"isFocused", true}, {"children", XPCArray{child, node("c2")}}};
  EXPECT_EQ(reencoded<NodeDetail>(record), record);
  const NodeDetail detail = decoded<NodeDetail>(record);
  ASSERT_TRUE(detail.children);
  ASSERT_EQ(detail.children->size(), 2u);
  const NodeDetail& first = (*detail.children)[0];
  EXPECT_EQ(first.description, "Settings tab");
  EXPECT_EQ(first.identifier, "settings-tab");
  EXPECT_EQ(first.isEnabled, false);
  EXPECT_EQ(first.isFocused, std::nullopt);
  ASSERT_TRUE(first.children && first.children->size() == 2 && (*first.children)[0].children);
  EXPECT_TRUE((*first.children)[0].children->empty());
  EXPECT_FALSE((*first.children)[1].children);
  EXPECT_FALSE((*detail.children)[1].children);

  // In the third row the path children.0.children.0.id leads to the grandchild, which has just a
  // title. The last row shows that a failure inside a child is decoded as strictly as one at the
  // top: an empty record names no case.
  const Refusal refusals[] = {
      {"isFocused as text", {{"id", "n"}, {"isFocused", "yes"}}, Kind::typeMismatch, "isFocused"},
      {"no id", {{"role", "AXButton"}}, Kind::keyNotFound, "id"},
      {"child without id deep in the tree",
       {{"id", "n"}, {"children", XPCArray{node("c", XPCArray{XPCDictionary{{"title", "t"}}})}}},
       Kind::keyNotFound,
       "children.0.children.0.id"},
      {"child with a bad failure",
       {{"id", "n"}, {"children", XPCArray{XPCDictionary{{"id", "c"}, {"failure", XPCDictionary{}}}}}},
       Kind::typeMismatch,
       "children.0.failure",
       kInvalidCaseCount},
  };
  for (const Refusal& refusal : refusals) expectRefused<NodeDetail>(refusal);
}

// ---------------------------------------------------------------- transport

/// A chain of `levels` nodes, each the only child of the one above.
SummaryNode summaryChain(int levels) {
  // Builds from the bottom up, because a parent takes over its finished child. With three levels
  // it starts at n3, wraps it in n2 and then in n1, so the returned node is n1 and the ids count
  // up on the way down. With one level the loop does not run.
  SummaryNode node{.id = "n" + std::to_string(levels), .role = "AXGroup"};
  for (int level = levels - 1; level >= 1; --level) {
    SummaryNode parent{.id = "n" + std::to_string(level), .role = "AXGroup"};
    parent.children = std::vector<SummaryNode>{std::move(node)};
    node = std::move(parent);
  }
  return node;
}

NodeDetail detailChain(int levels) {
  NodeDetail node{.id = "n" + std::to_string(levels), .role = "AXGroup"};
  for (int level = levels - 1; level >= 1; --level) {
    NodeDetail parent{.id = "n" + std::to_string(level), .role = "AXGroup"};
    parent.children = std::vector<NodeDetail>{std::move(node)};
    node = std::move(parent);
  }
  return node;
}

/// How many levels a chain has, checking each level's id on the way.
template <class Node>
int chainLevels(const Node& top) {
  // The top counts as level 1, and ids are compared from the second level on, where the node must
  // be n2. An absent child list and an empty one both end the walk.
  int levels = 1;
  const Node* current = &top;
  while (current->children && !current->children->empty()) {
    current = &current->children->front();
    ++levels;
    EXPECT_EQ(current->id, "n" + std::to_string(levels));
  }
  return levels;
}

/// The service's side: answers the two context requests with chains of
/// `levels` nodes and keeps what refused to go out.
struct ContextService {
  // Set by the test while the handler may read it on another thread, hence atomic.
  std::atomic<int> levels{1};
  // Guards refusedReplies, which the handler fills and the test reads.
  std::mutex mutex;
  std::vector<std::string> refusedReplies;
};

// Sets up the service and a client session in one process. Members are destroyed in reverse order,
// so the session goes first, then the listener, and the environment setting and the temporary
// directory outlast both.
class AccessibilityWorkspaceContextTransportTest : public ::testing::Test {
 protected:
  AccessibilityWorkspaceContextTransportTest() {
    // Has to come before the listener and the session are created, so that both work with this
    // test's own runtime directory.
    environment_.set("XDG_RUNTIME_DIR", runtime_.path().string());
    // The handlers capture the shared pointer by value and not this, so the state they use stays
    // alive for as long as they do.
    listener_.emplace(
        "test.workspace-context", [service = service_](platform::XPCListener::IncomingSessionRequest& request) {
          request.accept([service](const platform::XPCReceivedMessage& message) -> std::optional<XPCDictionary> {
            // The explicit template parameter lets decodeFirst name the type to try. The two
            // requests have different ids, so a message can decode as one of them at most, and if
            // neither fits the handler sends no reply.
            const auto decodeAs = [&]<class T>() { return platform::decodeMessage<T>(message); };
            const auto asked =
                decodeFirst<Request::WorkspaceAppContextSummary, Request::WorkspaceAppContextNodeDetail>(decodeAs);
            if (!asked) return std::nullopt;
            const int levels = service->levels.load();
            XPCDictionary reply = std::holds_alternative<Request::WorkspaceAppContextSummary>(*asked)
                                      ? encoded(Response::WorkspaceAppContextSummary{.root = summaryChain(levels)})
                                      : encoded(detailChain(levels));
            // Sending the reply is where the nesting limit takes effect. The error is caught here
            // and its text kept, so it does not leave the handler, and the test can later count
            // the refusals.
            try {
              message.reply(std::move(reply));
            } catch (const platform::xpc::FrameError& error) {
              std::lock_guard lock(service->mutex);
              service->refusedReplies.push_back(error.what());
            }
            // Replies go through message.reply above, so the handler itself returns nothing,
            // whether or not the send worked.
            return std::nullopt;
          });
        });
    // Opened after the listener, so the name it asks for is already being served.
    session_.emplace(platform::XPCSession::forMachService("test.workspace-context"));
  }

  // Copies the list while holding the lock, so the test can look at it without racing the handler.
  std::vector<std::string> refusedReplies() {
    std::lock_guard lock(service_->mutex);
    return service_->refusedReplies;
  }

  platform::testing::TemporaryDirectory runtime_;
  platform::testing::ScopedEnvironment environment_;
  std::shared_ptr<ContextService> service_ = std::make_shared<ContextService>();
  std::optional<platform::XPCListener> listener_;
  std::optional<platform::XPCSession> session_;
};

// The transport refuses messages nested deeper than 64 levels; a level of a
// tree takes two (the node's record and its list of children).
TEST_F(AccessibilityWorkspaceContextTransportTest, TreesOfThirtyTwoLevelsTravelWhole) {
  // Thirty-two is the last depth that fits. In the summary the reply record is level 1 and the
  // root node level 2, and each further node adds a list and a record, so node 32 lies at 2 + 2 *
  // 31 = 64. In the detail reply the top node is the record itself, which puts node 32 at 63.
  service_->levels = 32;
  const auto summary = platform::sendMessageSync<Response::WorkspaceAppContextSummary>(
      *session_, Request::WorkspaceAppContextSummary{.pid = 1});
  ASSERT_TRUE(summary.root);
  EXPECT_EQ(chainLevels(*summary.root), 32);
  const auto detail = platform::sendMessageSync<NodeDetail>(
      *session_, Request::WorkspaceAppContextNodeDetail{.pid = 1, .nodeId = "n1"});
  EXPECT_EQ(chainLevels(detail), 32);
  EXPECT_TRUE(refusedReplies().empty());
}

// With 33 nodes the deepest record lies at level 66 in the summary and 65 in the detail, so both
// pass the limit of 64. The test covers a direct send, a service that cannot send its reply, and a
// later request on the same session.
TEST_F(AccessibilityWorkspaceContextTransportTest, ADeeperTreeFailsToSendAndTheRequestEndsWithAnError) {
  // Sending one fails at once, and the session goes on.
  EXPECT_THROW(platform::sendMessage(*session_, Response::WorkspaceAppContextSummary{.root = summaryChain(33)}),
               platform::xpc::FrameError);
  EXPECT_THROW(platform::sendMessage(*session_, detailChain(33)), platform::xpc::FrameError);

  // A service that answers with one cannot: the request ends with an error
  // instead of waiting for ever.
  service_->levels = 33;
  for (bool summary : {true, false}) {
    try {
      if (summary) {
        platform::sendMessageSync<Response::WorkspaceAppContextSummary>(*session_,
                                                                        Request::WorkspaceAppContextSummary{.pid = 1});
      } else {
        platform::sendMessageSync<NodeDetail>(*session_,
                                              Request::WorkspaceAppContextNodeDetail{.pid = 1, .nodeId = "focused"});
      }
      // Reached only if the call returned normally, which would mean that a tree this deep got
      // through.
      ADD_FAILURE() << "a reply arrived";
    } catch (const platform::XPCRichError& error) {
      EXPECT_EQ(error.kind(), platform::XPCRichError::Kind::replyInvalid) << error.detail();
    }
  }
  // One refusal for each of the two requests. The direct sends at the start threw on the client's
  // side and never reached the handler's reply.
  EXPECT_EQ(refusedReplies().size(), 2u);

  // Three levels fit easily, so this shows that the failed replies left both the service and the
  // session usable.
  service_->levels = 3;
  const auto summary = platform::sendMessageSync<Response::WorkspaceAppContextSummary>(
      *session_, Request::WorkspaceAppContextSummary{.pid = 1});
  ASSERT_TRUE(summary.root);
  EXPECT_EQ(chainLevels(*summary.root), 3);
}

}  // namespace TOVEL_UNITY_ID
}  // namespace pelmora::XPC::Accessibility
