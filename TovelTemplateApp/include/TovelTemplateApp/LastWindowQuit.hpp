#pragma once
// Linux has no Dock: an app whose last window closed, with no status item
// shown, would keep running with nothing left to click. On GTK such a close
// is the user's Quit: the application's `terminate`, whose delegate runs the
// quit handshake with the backend. The headless desktop keeps running, as
// before.

namespace tovel {

/// Watches the windows' closes from now on when the process runs on GTK
/// (nothing otherwise); after each close, quits once no window of the app
/// and no status item is on screen. Main thread; a second call does nothing.
void quitWhenTheLastWindowCloses();

}  // namespace tovel
