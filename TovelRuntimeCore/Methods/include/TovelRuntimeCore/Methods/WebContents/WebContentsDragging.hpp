#pragma once
// The source of every drag of files out of a web view
// ("webContents.startDrag"): it offers a copy, to targets inside the
// application and outside it alike, whatever modifier keys the user holds.
// Main actor only.

#include <memory>

#include "Platform/Views/DraggingSession.hpp"

namespace tovel {

/// How far each further file's image sits from the one before it: this
/// many points further along x and as many back along y.
inline constexpr double draggedItemFanOut = 8;

class WebContentsDraggingSource final : public platform::DraggingSource {
 public:
  platform::DragOperation sourceOperationMaskForDraggingContext(platform::DraggingSession& session,
                                                                platform::DraggingContext context) override;
  bool ignoreModifierKeysForDraggingSession(platform::DraggingSession& session) override;
};

/// The one source, made on first use and kept for the process.
const std::shared_ptr<WebContentsDraggingSource>& sharedDraggingSource();

}  // namespace tovel
