/*
 * Checks how a view starts and tracks a drag, which operations a drag offers, and how a view
 * records a definition overlay. A drag begins from a view with items, an event and a source; its
 * items go to the drag pasteboard and the view holds the session. Ending the session reports the
 * final operation to the source, which the recording source here stores for comparison. The
 * operations on offer come from asking the source for its mask and then applying the modifier
 * keys.
 */
#include "Platform/Views/DraggingSession.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Views/View.hpp"

namespace platform {
namespace TOVEL_UNITY_ID {

/// A source offering `mask`, recording how its drags ended.
struct RecordingSource final : DraggingSource {
  DragOperation mask = DragOperation::copy;
  bool ignoresModifiers = false;
  std::vector<DragOperation> endings;

  // The same mask is given for both dragging contexts, so differences in the offered operations
  // come from the modifier keys.
  DragOperation sourceOperationMaskForDraggingContext(DraggingSession&, DraggingContext) override { return mask; }
  bool ignoreModifierKeysForDraggingSession(DraggingSession&) override { return ignoresModifiers; }
  void draggingSessionEnded(DraggingSession&, DragOperation operation) override { endings.push_back(operation); }
};

DraggingItem fileItem(const std::string& path, CGRect frame) {
  auto item = std::make_shared<PasteboardItem>();
  item->setData(Data::fromString("file://" + path), pasteboardTypeFileURL);
  return DraggingItem{item, frame, Image(frame.size)};
}

}  // namespace TOVEL_UNITY_ID

using namespace TOVEL_UNITY_ID;

TEST(DraggingSessionTest, AViewKeepsItsDragWithTheItemsOnTheDragPasteboardUntilItEnds) {
  auto view = std::make_shared<View>(CGRect(0, 0, 200, 100));
  EXPECT_EQ(view->draggingSession(), nullptr);
  auto source = std::make_shared<RecordingSource>();
  Event event;
  event.type = EventType::leftMouseDown;
  event.locationInWindow = CGPoint{30, 40};
  const auto session = view->beginDraggingSession(
      {fileItem("/tmp/a", CGRect(10, 20, 16, 16)), fileItem("/tmp/b", CGRect(18, 12, 16, 16))}, event, source);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(view->draggingSession(), session);
  EXPECT_TRUE(session->isActive());
  EXPECT_EQ(session->event().locationInWindow, (CGPoint{30, 40}));
  EXPECT_EQ(session->draggingItems()[1].draggingFrame, CGRect(18, 12, 16, 16));
  // Asking for the drag pasteboard by name must give the very one the session wrote to.
  EXPECT_EQ(session->draggingPasteboard(), Pasteboard::withName(platform::pasteboardNameDrag));
  const auto urls = session->draggingPasteboard()->readFileURLs();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].path(), "/tmp/a");
  EXPECT_EQ(urls[1].path(), "/tmp/b");
  EXPECT_TRUE(Pasteboard::general()->readFileURLs().empty());  // the general pasteboard stays as it was

  // Ended once, with the source told; a cancel slides back only when asked.
  session->setAnimatesToStartingPositionsOnCancelOrFail(true);
  session->end(DragOperation::copy);
  // The first end wins. This second call changes neither the recorded operation nor the source's
  // list, and it causes no slide back, although the animation was asked for and none counts as a
  // cancel.
  session->end(DragOperation::none);
  EXPECT_FALSE(session->isActive());
  EXPECT_EQ(session->endedOperation(), DragOperation::copy);
  EXPECT_FALSE(session->slidBack());
  EXPECT_EQ(source->endings, std::vector<DragOperation>{DragOperation::copy});

  // A new drag cancels one still running.
  const auto first = view->beginDraggingSession({fileItem("/tmp/c", CGRect(0, 0, 8, 8))}, event, source);
  first->setAnimatesToStartingPositionsOnCancelOrFail(true);
  // Starting this drag ends the first with none, and because the first had asked for the animation
  // it also slides back. The sequence numbers must differ so that a destination can tell the two
  // drags apart.
  const auto second = view->beginDraggingSession({fileItem("/tmp/d", CGRect(0, 0, 8, 8))}, event, source);
  EXPECT_EQ(first->endedOperation(), DragOperation::none);
  EXPECT_TRUE(first->slidBack());
  EXPECT_TRUE(second->isActive());
  EXPECT_NE(first->draggingSequenceNumber(), second->draggingSequenceNumber());
  EXPECT_EQ(view->draggingSession(), second);
  second->end(DragOperation::none);
  // Also ended with none, but the animation was never asked for on this session, so nothing
  // slides.
  EXPECT_FALSE(second->slidBack());
}

TEST(DraggingSessionTest, TheOfferedOperationsAreTheSourcesNarrowedByModifierKeysUnlessItIgnoresThem) {
  auto source = std::make_shared<RecordingSource>();
  source->mask = DragOperation::copy | DragOperation::link | DragOperation::generic;
  // Built directly, without a view or items, because the offered operations depend just on the
  // source, the context and the modifiers.
  DraggingSession session({}, Event{}, source, 1);
  struct Case {
    ModifierFlags modifiers;
    bool ignores;
    DragOperation offered;
  };
  // Option keeps copy, command keeps generic and control keeps link. Shift narrows nothing. Once
  // the source ignores modifiers, the full mask comes back whatever keys are held, even two
  // together.
  const Case cases[] = {
      {ModifierFlags::none, false, source->mask},
      {ModifierFlags::option, false, DragOperation::copy},
      {ModifierFlags::command, false, DragOperation::generic},
      {ModifierFlags::control, false, DragOperation::link},
      {ModifierFlags::shift, false, source->mask},
      {ModifierFlags::option, true, source->mask},
      {ModifierFlags::command | ModifierFlags::control, true, source->mask},
  };
  for (const auto& c : cases) {
    source->ignoresModifiers = c.ignores;
    EXPECT_EQ(session.offeredOperations(DraggingContext::outsideApplication, c.modifiers), c.offered)
        << static_cast<std::uint64_t>(c.modifiers) << " " << c.ignores;
  }
  source->mask = DragOperation::copy;
  source->ignoresModifiers = false;
  // A modifier can take operations away but not add them: command asks for generic, the source
  // offers copy alone, and nothing is left.
  EXPECT_EQ(session.offeredOperations(DraggingContext::withinApplication, ModifierFlags::command), DragOperation::none);
}

TEST(DraggingSessionTest, ADefinitionOverlayIsRecordedWithItsTextAndPoint) {
  View view(CGRect(0, 0, 100, 100));
  EXPECT_EQ(view.shownDefinition(), std::nullopt);
  view.showDefinitionForAttributedString("word", CGPoint{10, 70});
  // A later overlay replaces the earlier one. The text is several code points joined into one
  // visible character and must come back whole, as must the negative, fractional coordinate.
  view.showDefinitionForAttributedString("👩‍👩‍👧", CGPoint{-1.5, 0});
  EXPECT_EQ(view.shownDefinition(), (View::DefinitionOverlay{"👩‍👩‍👧", CGPoint{-1.5, 0}}));
}

}  // namespace platform
