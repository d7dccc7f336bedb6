#pragma once
// The "uiTesting." native methods a test driver uses from outside the pages:
// the list of web-view windows, a script run in one of them, and a PNG
// picture of one web view. They find windows in the application's window
// list (web-view windows only, panels never) and reach each one's web view
// through its container; a window whose container holds no web view
// controller counts as not found.

namespace tovel {

class NativeMethodRegistry;

/// "uiTesting.listAllWindows", "uiTesting.executeInWindow", "uiTesting.screenshot".
void registerUiTestingMethods(NativeMethodRegistry& registry);

}  // namespace tovel
