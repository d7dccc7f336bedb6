#pragma once
// A window's progress shown on the application's dock tile. The tile belongs
// to the application, so the last call wins whichever window made it.
//
//   setDockProgressBadge(0.5, "normal");   // badge "50%"
//   setDockProgressBadge(0, "none");       // no badge, no custom tile view
//
// Main actor only.

#include <string>

namespace tovel {

/// By `mode` (compared exactly): "none" removes the badge and the tile's
/// content view, "indeterminate" shows "...", "error" "!", "paused" "||";
/// any other mode shows `progress` as a whole percentage ("42%"), no badge
/// below 0 and "..." above 1. Then redraws the tile.
void setDockProgressBadge(double progress, const std::string& mode);

}  // namespace tovel
