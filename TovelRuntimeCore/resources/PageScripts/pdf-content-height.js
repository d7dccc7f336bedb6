// The height of the page's content for PDF output. A document taller than
// the viewport is its scroll height; a shorter one ends at the lowest bottom
// edge of its elements (each with its bottom margin) and of the body's own
// text that is not only white space, so the viewport's empty rest is not
// printed. Fixed and sticky elements do not make it longer. At least 1.
(() => {
  const body = document.body;
  const root = document.documentElement;
  const viewportHeight = root ? root.clientHeight : window.innerHeight;
  const scrollHeight = Math.max(
    body ? body.scrollHeight : 0,
    body ? body.offsetHeight : 0,
    root ? root.scrollHeight : 0,
    root ? root.offsetHeight : 0,
  );
  if (scrollHeight > viewportHeight) return scrollHeight;

  let contentBottom = 0;
  if (body) {
    for (const node of body.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNode(node);
      contentBottom = Math.max(contentBottom, range.getBoundingClientRect().bottom + window.scrollY);
    }
    for (const element of body.getElementsByTagName('*')) {
      const rectBottom = element.getBoundingClientRect().bottom + window.scrollY;
      if (rectBottom <= contentBottom) continue;
      const style = window.getComputedStyle(element);
      if (style.position === 'fixed' || style.position === 'sticky') continue;
      const marginBottom = parseFloat(style.marginBottom);
      contentBottom = Math.max(contentBottom, rectBottom + (Number.isNaN(marginBottom) ? 0 : marginBottom));
    }
  }
  return Math.max(contentBottom, 1);
})()
