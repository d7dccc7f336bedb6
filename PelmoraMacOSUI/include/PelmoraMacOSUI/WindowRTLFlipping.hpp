#pragma once
// No mirrored title-bar buttons: once
// `Window::unsafeSwizzle_NSThemeFrame_disableRTLFlipping()` has run, the
// theme frame's "_shouldFlipTrafficLightsForRTL" answers false for every
// window of the process, whatever the interface direction.

#include "PelmoraMacOSUI/WindowCustomizableCornerRadius.hpp"
