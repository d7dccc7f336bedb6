/*
 * Carries one drag from its start to its end. Construction puts the items' writers on the drag
 * pasteboard, `offeredOperations` asks the source what it permits, and `end` records the outcome
 * once and tells the source.
 */
#include "Platform/Views/DraggingSession.hpp"

#include <utility>

#include "Platform/Fatal.hpp"

namespace platform {

bool DraggingSource::ignoreModifierKeysForDraggingSession(DraggingSession&) { return false; }

void DraggingSource::draggingSessionEnded(DraggingSession&, DragOperation) {}

DraggingSession::DraggingSession(std::vector<DraggingItem> items, Event event, std::shared_ptr<DraggingSource> source,
                                 std::int64_t sequenceNumber)
    : items_(std::move(items)),
      event_(std::move(event)),
      source_(std::move(source)),
      sequenceNumber_(sequenceNumber),
      pasteboard_(Pasteboard::withName(pasteboardNameDrag)) {
  // Checked here because the later calls use the source without a null check.
  if (!source_) fatalError("DraggingSession: a drag needs a source");
  std::vector<PasteboardItemRef> writers;
  writers.reserve(items_.size());
  for (const auto& item : items_) {
    // An item without a writer stays in `items_` but puts nothing on the pasteboard.
    if (item.pasteboardWriter) writers.push_back(item.pasteboardWriter);
  }
  pasteboard_->clearContents();
  pasteboard_->writeObjects(writers);
}

DragOperation DraggingSession::offeredOperations(DraggingContext context, ModifierFlags modifiers) {
  auto source = source_;  // the source may end the session while it answers
  const DragOperation mask = source->sourceOperationMaskForDraggingContext(*this, context);
  if (source->ignoreModifierKeysForDraggingSession(*this)) return mask;
  const auto held = [modifiers](ModifierFlags key) { return (modifiers & key) != ModifierFlags::none; };
  // A held key can only narrow the source's mask, possibly to none. Control is tested first, so
  // control with option offers link alone.
  if (held(ModifierFlags::control)) return mask & DragOperation::link;
  if (held(ModifierFlags::option)) return mask & DragOperation::copy;
  if (held(ModifierFlags::command)) return mask & DragOperation::generic;
  return mask;
}

void DraggingSession::end(DragOperation operation) {
  if (ended_) return;
  // Set before the source is told, so a call to `end` from its callback returns at once.
  ended_ = true;
  endedOperation_ = operation;
  slidBack_ = operation == DragOperation::none && animatesBack_;
  auto source = source_;
  source->draggingSessionEnded(*this, operation);
}

}  // namespace platform
