// The image under a point of the viewport as a PNG data URL at its natural
// size: the image element there or the one that holds it. Null when there
// is none, it has not loaded, or it cannot be read (another origin's).
(() => {
  const x = __tovelX__;
  const y = __tovelY__;
  const element = document.elementFromPoint(x, y);
  if (!element) return null;
  const image = element instanceof HTMLImageElement
    ? element
    : (typeof element.closest === 'function' ? element.closest('img') : null);
  if (!image || !image.complete || !(image.naturalWidth > 0) || !(image.naturalHeight > 0)) return null;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(image, 0, 0);
    return canvas.toDataURL('image/png');
  } catch (error) {
    return null;
  }
})()
