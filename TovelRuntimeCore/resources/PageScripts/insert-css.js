// Adds a style sheet to the document: a `style` element whose id is the
// caller's key and whose "data-tovel-css-origin" names the origin ("author"
// or "user"), its text set as text so the CSS is never read as markup. It
// goes into the head, or the root element when there is no head, and stays
// detached when there is neither. Answers the element's id. Called with
// (key, origin, css).
((key, origin, css) => {
  const style = document.createElement('style');
  style.id = key;
  style.setAttribute('data-tovel-css-origin', origin);
  style.textContent = css;
  const target = document.head || document.documentElement;
  if (target) target.appendChild(style);
  return style.id;
})
