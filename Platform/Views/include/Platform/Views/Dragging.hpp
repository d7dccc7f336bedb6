#pragma once
// Drag and drop, as a drop destination sees it: the operations a drag
// offers and what a destination answers, and the information about the drag
// in progress that a view's destination methods receive.

#include <cstdint>
#include <memory>

#include "Platform/Geometry/Geometry.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"

namespace platform {

/// What a drop would do (a bit set).
enum class DragOperation : std::uint64_t {
  none = 0,
  copy = 1,
  link = 2,
  generic = 4,
  private_ = 8,
  move = 16,
  delete_ = 32,
  every = ~0ULL,
};

constexpr DragOperation operator|(DragOperation a, DragOperation b) {
  return static_cast<DragOperation>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr DragOperation operator&(DragOperation a, DragOperation b) {
  return static_cast<DragOperation>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}

/// The drag in progress: the pasteboard holding what is dragged, where the
/// pointer is (in the coordinates of the destination's window), the
/// operations the source allows, and the drag's number.
class DraggingInfo {
 public:
  DraggingInfo(std::shared_ptr<Pasteboard> pasteboard, CGPoint locationInWindow, DragOperation sourceOperationMask,
               std::int64_t sequenceNumber = 0)
      : pasteboard_(std::move(pasteboard)),
        location_(locationInWindow),
        sourceOperationMask_(sourceOperationMask),
        sequenceNumber_(sequenceNumber) {}

  const std::shared_ptr<Pasteboard>& draggingPasteboard() const { return pasteboard_; }
  CGPoint draggingLocation() const { return location_; }
  /// The pointer moved (for whoever runs the drag).
  void setDraggingLocation(CGPoint locationInWindow) { location_ = locationInWindow; }
  DragOperation draggingSourceOperationMask() const { return sourceOperationMask_; }
  std::int64_t draggingSequenceNumber() const { return sequenceNumber_; }

 private:
  std::shared_ptr<Pasteboard> pasteboard_;
  CGPoint location_;
  DragOperation sourceOperationMask_;
  std::int64_t sequenceNumber_;
};

}  // namespace platform
