// Runs the script placed at the marker line only in a sub-frame whose top
// document this frame can reach: not in the top document, and not in a frame
// of another origin than the top (reading the top's location throws there).
// Frames that inherit their origin, such as srcdoc and about:blank frames,
// can read it and run the script.
(function () {
  if (window.self === window.top) return;
  try {
    void window.top.location.href;
  } catch (_) {
    return;
  }
  (function () {
    // guarded script
  })();
})();
