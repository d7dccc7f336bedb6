// The width of the page's content for PDF output: the largest of the body's
// and the root element's scroll and offset widths (0 for an element the
// document lacks).
(() => {
  const body = document.body;
  const root = document.documentElement;
  return Math.max(
    body ? body.scrollWidth : 0,
    body ? body.offsetWidth : 0,
    root ? root.scrollWidth : 0,
    root ? root.offsetWidth : 0,
  );
})()
