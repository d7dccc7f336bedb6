#pragma once
// Drag and drop, as the source of a drag sees it: the items dragged, each
// with its pasteboard data and its image's frame, the session a view
// begins with them, and the source that answers which operations the drag
// offers.
//
// A session begun by a view is kept by that view (`View::draggingSession`)
// with everything it was given, offers its operations as the source answers
// them, and runs until it is ended (`end`), as the user's drop or cancel
// ends it. Headless nothing more happens; a desktop backend told through
// the view observer (`ViewObserver::viewDidBeginDraggingSession`) carries
// the drag out to other programs and ends the session with the drop. A session
// ends once; beginning another drag from the same view cancels the earlier
// one (which ends with no operation).
//
//   auto session = view->beginDraggingSession(items, event, source);
//   session->setAnimatesToStartingPositionsOnCancelOrFail(true);
//   ...
//   session->end(DragOperation::copy);    // dropped: the source is told
//
// Used on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Events/Event.hpp"
#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Views/Dragging.hpp"

namespace platform {

class DraggingSession;
class View;

/// Where the drop target of a drag lies.
enum class DraggingContext : std::int64_t { outsideApplication = 0, withinApplication = 1 };

/// One item of a drag: the pasteboard data it carries and its image, framed
/// in the coordinates of the view the drag starts from.
struct DraggingItem {
  PasteboardItemRef pasteboardWriter;
  CGRect draggingFrame;
  std::optional<Image> contents;
};

/// The object that answers for a drag it started.
class DraggingSource {
 public:
  virtual ~DraggingSource() = default;
  /// The operations the drag offers to a target in `context`.
  virtual DragOperation sourceOperationMaskForDraggingContext(DraggingSession& session, DraggingContext context) = 0;
  /// Whether the user's modifier keys leave the offered operations as they
  /// are (false here: Option narrows them to copy, Command to generic,
  /// Control to link).
  virtual bool ignoreModifierKeysForDraggingSession(DraggingSession& session);
  /// The drag ended with `operation` (none: cancelled or refused).
  virtual void draggingSessionEnded(DraggingSession& session, DragOperation operation);
};

class DraggingSession {
 public:
  DraggingSession(std::vector<DraggingItem> items, Event event, std::shared_ptr<DraggingSource> source,
                  std::int64_t sequenceNumber);

  const std::vector<DraggingItem>& draggingItems() const { return items_; }
  /// The mouse event the drag started from.
  const Event& event() const { return event_; }
  const std::shared_ptr<DraggingSource>& source() const { return source_; }
  std::int64_t draggingSequenceNumber() const { return sequenceNumber_; }
  /// The drag pasteboard (`pasteboardNameDrag`), cleared when the drag
  /// began and given each item's data, in item order.
  const std::shared_ptr<Pasteboard>& draggingPasteboard() const { return pasteboard_; }

  /// Whether a cancelled or refused drop slides the images back to where
  /// they started (false at first).
  bool animatesToStartingPositionsOnCancelOrFail() const { return animatesBack_; }
  void setAnimatesToStartingPositionsOnCancelOrFail(bool animates) { animatesBack_ = animates; }

  /// The operations offered to a target in `context` while the user holds
  /// `modifiers`: the source's mask, narrowed by the modifier keys unless
  /// the source ignores them.
  DragOperation offeredOperations(DraggingContext context, ModifierFlags modifiers = ModifierFlags::none);

  bool isActive() const { return !ended_; }
  /// The operation the drag ended with; none while it runs.
  std::optional<DragOperation> endedOperation() const { return endedOperation_; }
  /// Whether the images slid back when it ended.
  bool slidBack() const { return slidBack_; }
  /// Ends the drag with `operation` (none: cancelled or refused) and tells
  /// the source; nothing once it has ended.
  void end(DragOperation operation);

 private:
  std::vector<DraggingItem> items_;
  Event event_;
  std::shared_ptr<DraggingSource> source_;
  std::int64_t sequenceNumber_;
  std::shared_ptr<Pasteboard> pasteboard_;
  bool animatesBack_ = false;
  bool ended_ = false;
  bool slidBack_ = false;
  std::optional<DragOperation> endedOperation_;
};

}  // namespace platform
