// Removes the element whose id is the given key, whatever its kind; nothing
// when there is none. Called with (key).
((key) => {
  const element = document.getElementById(key);
  if (element) element.remove();
})
