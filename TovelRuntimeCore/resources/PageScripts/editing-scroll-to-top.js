// Scrolls to the top of the page, keeping the horizontal position.
(() => {
  window.scrollTo(window.scrollX, 0);
  return true;
})()
