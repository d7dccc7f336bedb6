// Scrolls to the bottom of the page, keeping the horizontal position.
(() => {
  const scroller = document.scrollingElement || document.documentElement || document.body;
  window.scrollTo(window.scrollX, scroller ? scroller.scrollHeight : 0);
  return true;
})()
