// Hands one captured frame to the page: the body of an asynchronous function
// of (token, dataURL), run in the page world of the main frame. A page
// without `window.__tovelDisplayMedia` takes nothing and the call succeeds;
// an `onFrame` that throws fails the call.
window.__tovelDisplayMedia && window.__tovelDisplayMedia.onFrame(token, dataURL);
