#pragma once
// The workspace-context messages of the accessibility helper service: the
// summary of the whole workspace (focus, frontmost application, windows), the
// interface summary of one application process, and the detail of one of its
// interface elements with its children.
//
//   using NodeDetail = Request::WorkspaceAppContextNodeDetail;
//   NodeDetail focused{.pid = pid, .nodeId = std::string(NodeDetail::focusedNodeId)};
//   Response::WorkspaceSummary failed{.failure = Response::Failure::operationFailed("...")};
//
// Records code as in IdentifiedMessage.hpp: the requests write their "id"
// first and check it first; the replies carry no message id (the "id" of a
// node detail is the element's identifier) and each may carry the service's
// `Failure` (AccessibilityMenuBar.hpp). An absent optional writes no key, so
// an optional Boolean has three states; `children` absent and `children`
// empty are different values.
//
// Trees (`SummaryNode::children`, `WorkspaceAppContextNodeDetail::children`)
// have no depth limit of their own, but the XPC transport refuses messages
// nested deeper than 64 levels, and each level of a tree takes two (a node's
// record and its list of children): a tree of more than 32 levels does not
// travel, and sending one throws `platform::xpc::FrameError`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraMacOSUtils/XPC/AccessibilityMenuBar.hpp"
#include "PelmoraMacOSUtils/XPC/IdentifiedMessage.hpp"
#include "Platform/Coding/Described.hpp"

namespace pelmora::XPC::Accessibility::Request {

/// Asks which window has focus, which application is frontmost, and for the
/// list of windows.
struct WorkspaceSummary {
  MessageID<"WorkspaceSummary"> id{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceSummary, (), (id))

/// Asks for the interface summary of the process `pid`.
struct WorkspaceAppContextSummary {
  MessageID<"WorkspaceAppContextSummary"> id{};
  std::int32_t pid = 0;
};
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextSummary, (), (id, pid))

/// Asks for the detail of the element `nodeId` of the process `pid`, by the
/// identifier the service gave it in a reply, or `focusedNodeId` for the
/// element that has keyboard focus.
struct WorkspaceAppContextNodeDetail {
  static constexpr std::string_view focusedNodeId = "focused";

  MessageID<"WorkspaceAppContextNodeDetail"> id{};
  std::int32_t pid = 0;
  std::string nodeId{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextNodeDetail, (), (id, pid, nodeId))

}  // namespace pelmora::XPC::Accessibility::Request

namespace pelmora::XPC::Accessibility::Response {

/// The reply to `Request::WorkspaceSummary`. A failure reply has no focused
/// window, no frontmost application and no windows:
/// `WorkspaceSummary{.failure = failure}`.
struct WorkspaceSummary {
  struct FocusedWindow {
    std::optional<std::string> title{};
    std::optional<std::string> documentURL{};
    std::optional<std::string> fileName{};
  };
  struct Application {
    std::int32_t processId = 0;
    std::optional<std::string> name{};
    std::optional<std::string> bundleId{};
  };
  struct Position {
    double x = 0;
    double y = 0;
  };
  struct Size {
    double width = 0;
    double height = 0;
  };
  /// One window; its own `processId` and its owner's `application` record
  /// are separate fields, both always written. `id` is the window's
  /// identifier as text.
  struct Window {
    std::string id{};
    std::int32_t processId = 0;
    std::optional<std::string> title{};
    std::optional<Position> position{};
    std::optional<Size> size{};
    bool isMinimized = false;
    bool isFullscreen = false;
    bool isFocused = false;
    Application application{};
  };

  std::optional<FocusedWindow> focusedWindow{};
  std::optional<Application> frontmostApplication{};
  std::vector<Window> windows{};
  std::optional<Failure> failure{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceSummary::FocusedWindow, (), (title, documentURL, fileName))
BOOST_DESCRIBE_STRUCT(WorkspaceSummary::Application, (), (processId, name, bundleId))
BOOST_DESCRIBE_STRUCT(WorkspaceSummary::Position, (), (x, y))
BOOST_DESCRIBE_STRUCT(WorkspaceSummary::Size, (), (width, height))
BOOST_DESCRIBE_STRUCT(WorkspaceSummary::Window, (),
                      (id, processId, title, position, size, isMinimized, isFullscreen, isFocused, application))
BOOST_DESCRIBE_STRUCT(WorkspaceSummary, (), (focusedWindow, frontmostApplication, windows, failure))

/// The reply to `Request::WorkspaceAppContextSummary`; every field is
/// optional. A failure reply has nothing else: `{.failure = failure}`.
struct WorkspaceAppContextSummary {
  /// The same fields as `WorkspaceSummary::FocusedWindow`, but a type of its
  /// own.
  struct FocusedWindow {
    std::optional<std::string> title{};
    std::optional<std::string> documentURL{};
    std::optional<std::string> fileName{};
  };
  struct FocusedElement {
    std::string id{};
    std::optional<std::string> role{};
    std::optional<std::string> title{};
    std::optional<std::string> valuePreview{};
  };
  /// One interface element; `children` holds its child elements in order.
  struct SummaryNode {
    std::string id{};
    std::optional<std::string> role{};
    std::optional<std::string> title{};
    std::optional<std::string> valuePreview{};
    std::optional<std::vector<SummaryNode>> children{};
  };

  std::optional<std::string> app{};
  std::optional<std::string> bundleId{};
  std::optional<FocusedWindow> focusedWindow{};
  std::optional<FocusedElement> focusedElement{};
  std::optional<std::string> selectedText{};
  std::optional<SummaryNode> root{};
  std::optional<Failure> failure{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextSummary::FocusedWindow, (), (title, documentURL, fileName))
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextSummary::FocusedElement, (), (id, role, title, valuePreview))
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextSummary::SummaryNode, (), (id, role, title, valuePreview, children))
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextSummary, (),
                      (app, bundleId, focusedWindow, focusedElement, selectedText, root, failure))

/// The reply to `Request::WorkspaceAppContextNodeDetail`: the element `id`
/// with its attributes and its children, each a full record. A failure reply
/// names the element and nothing else: `{.id = nodeId, .failure = failure}`.
struct WorkspaceAppContextNodeDetail {
  std::string id{};
  std::optional<std::string> role{};
  std::optional<std::string> subrole{};
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<std::string> help{};
  std::optional<std::string> value{};
  std::optional<std::string> selectedText{};
  /// A text attribute of the element, not the identifier that addresses it.
  std::optional<std::string> identifier{};
  std::optional<bool> isEnabled{};
  std::optional<bool> isFocused{};
  std::optional<std::vector<WorkspaceAppContextNodeDetail>> children{};
  std::optional<Failure> failure{};
};
BOOST_DESCRIBE_STRUCT(WorkspaceAppContextNodeDetail, (),
                      (id, role, subrole, title, description, help, value, selectedText, identifier, isEnabled,
                       isFocused, children, failure))

}  // namespace pelmora::XPC::Accessibility::Response
