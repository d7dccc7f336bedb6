// Runs one of the app's preload scripts in the preload world. The native side
// calls this function with the preload file's path and its source (the file's
// text followed by a sourceURL comment naming the path), both as string
// literals. The source runs through an indirect eval, in the world's global
// scope; an error it throws is posted to "tovel-preload-error" with the
// path, and never reaches the page.
(function (preloadPath, preloadSource) {
  const __tovelPreloadPath = preloadPath;

  function __tovelReportPreloadError(error) {
    let name = 'Error';
    let message = '';
    let stack;
    try {
      if (error !== null && typeof error === 'object') {
        if (typeof error.name === 'string' && error.name !== '') name = error.name;
        if (typeof error.message === 'string' && error.message !== '') message = error.message;
        if (typeof error.stack === 'string' && error.stack !== '') stack = error.stack;
      }
      if (message === '') message = String(error);
      if (typeof stack === 'string' && !stack.includes(__tovelPreloadPath)) stack += '\n    at ' + __tovelPreloadPath;
    } catch (_) {
      message = 'Preload script threw an unknown error';
    }
    try {
      const report = { preloadPath: __tovelPreloadPath, name, message };
      if (stack !== undefined) report.stack = stack;
      window.webkit.messageHandlers['tovel-preload-error'].postMessage(report);
    } catch (_) {
      // Nowhere to report to: the page goes on.
    }
  }

  try {
    (0, eval)(preloadSource);
  } catch (error) {
    __tovelReportPreloadError(error);
  }
})
