(() => {
  const resourceDirectoryName = __RESOURCE_DIRECTORY_NAME__;
  // Answers the document for saving with its resources, as JSON text of
  // {html, resources}. The runtime puts the folder's name, as a string
  // literal, in place of the name above. The markup is a rewritten copy of
  // the document whose references to scripts, icons, images, media, frames,
  // stylesheets and CSS url() values point into that folder; each resource
  // is {url, filename, localPath} and, for a stylesheet whose rules could be
  // read, its rewritten text as `content`. The live page is left unchanged.
  const resources = [];
  const replacements = new Map();
  const resourcesByURL = new Map();
  const usedFilenames = new Set();
  const unsavedProtocols = new Set(['about:', 'blob:', 'data:', 'tovel-core:', 'ipc:', 'javascript:', 'local:', 'mailto:']);

  const doctypeText = () => {
    const doctype = document.doctype;
    if (!doctype) return '';
    let text = '<!DOCTYPE ' + doctype.name;
    if (doctype.publicId) {
      text += ' PUBLIC "' + doctype.publicId + '"';
    } else if (doctype.systemId) {
      text += ' SYSTEM';
    }
    if (doctype.systemId) text += ' "' + doctype.systemId + '"';
    return text + '>\n';
  };

  // A file name from a URL path: its last piece, decoded, without
  // characters file systems refuse.
  const safeName = (value, fallback) => {
    let text = value == null ? '' : String(value);
    const cut = text.search(/[?#]/);
    if (cut >= 0) text = text.slice(0, cut);
    const pieces = text.split('/').filter((piece) => piece !== '');
    let name = pieces.length > 0 ? pieces[pieces.length - 1] : fallback;
    try {
      name = decodeURIComponent(name);
    } catch (error) {
      // Kept as written.
    }
    name = name.replace(/[\\/:*?"<>|]/g, '_').trim();
    if (name === '' || name === '.' || name === '..') return fallback;
    return name;
  };

  const uniqueName = (name) => {
    if (!usedFilenames.has(name)) {
      usedFilenames.add(name);
      return name;
    }
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const extension = dot > 0 ? name.slice(dot) : '';
    for (let counter = 2; ; counter += 1) {
      const candidate = stem + '-' + counter + extension;
      if (!usedFilenames.has(candidate)) {
        usedFilenames.add(candidate);
        return candidate;
      }
    }
  };

  // The resource entry of a reference, or the text to keep when it names
  // nothing to save.
  const resourceFor = (reference, fallback, base) => {
    if (typeof reference !== 'string' || reference === '') return '';
    if (reference.startsWith('#')) return reference;
    let url;
    try {
      url = new URL(reference, base || document.baseURI);
    } catch (error) {
      return reference;
    }
    if (unsavedProtocols.has(url.protocol)) return reference;
    const absolute = url.href;
    const seen = resourcesByURL.get(absolute);
    if (seen) return seen;
    const filename = uniqueName(safeName(url.pathname, fallback));
    const entry = { url: absolute, filename, localPath: resourceDirectoryName + '/' + filename };
    replacements.set(absolute, entry);
    resourcesByURL.set(absolute, entry);
    resources.push(entry);
    return entry;
  };

  const localPathFor = (reference, fallback) => {
    const found = resourceFor(reference, fallback);
    return typeof found === 'string' ? found : found.localPath;
  };

  const cssURL = /url\(\s*(?:(["'])([\s\S]*?)\1|([^"')]*?))\s*\)/gi;
  const rewriteCSS = (text, base, mode) =>
    String(text).replace(cssURL, (match, quote, quoted, unquoted) => {
      const value = (quote ? quoted : unquoted).trim();
      const found = resourceFor(value, 'resource', base);
      if (typeof found === 'string') return match;
      const mark = quote || '';
      return 'url(' + mark + (mode === 'css' ? found.filename : found.localPath) + mark + ')';
    });

  const stylesheetText = (link) => {
    const sheet = Array.from(document.styleSheets).find((candidate) => candidate.ownerNode === link);
    if (!sheet) return null;
    try {
      return Array.from(sheet.cssRules, (rule) => rule.cssText).join('\n');
    } catch (error) {
      return null; // a stylesheet of another origin
    }
  };

  const rewriteSrcset = (value, fallback) => {
    if (!value || value.includes('data:')) return value;
    return value
      .split(',')
      .map((candidate) => {
        const trimmed = candidate.trim();
        if (trimmed === '') return '';
        const parts = trimmed.split(/\s+/);
        parts[0] = localPathFor(parts[0], fallback);
        return parts.join(' ');
      })
      .join(', ');
  };

  const hasRel = (element, token) => (element.getAttribute('rel') || '').toLowerCase().split(/\s+/).includes(token);

  const clone = document.documentElement.cloneNode(true);

  const rows = [
    ['script[src]', null, 'src', 'script.js'],
    ['link[href]', 'icon', 'href', 'icon'],
    ['link[href]', 'apple-touch-icon', 'href', 'icon'],
    ['link[href]', 'mask-icon', 'href', 'icon'],
    ['link[href]', 'manifest', 'href', 'manifest.json'],
    ['link[href]', 'preload', 'href', 'resource'],
    ['link[href]', 'modulepreload', 'href', 'script.js'],
    ['link[href]', 'prefetch', 'href', 'resource'],
    ['img[src]', null, 'src', 'image'],
    ['source[src]', null, 'src', 'source'],
    ['video[src]', null, 'src', 'video'],
    ['audio[src]', null, 'src', 'audio'],
    ['track[src]', null, 'src', 'track'],
    ['iframe[src]', null, 'src', 'frame.html'],
  ];
  // A link with several of the rows' tokens is rewritten once: its new
  // reference read again would name a file that does not exist.
  const rewritten = new Set();
  for (const [selector, rel, attribute, fallback] of rows) {
    for (const element of clone.querySelectorAll(selector)) {
      if (rewritten.has(element) || (rel !== null && !hasRel(element, rel))) continue;
      const value = element.getAttribute(attribute);
      const local = localPathFor(value, fallback);
      if (local !== value) element.setAttribute(attribute, local);
      rewritten.add(element);
    }
  }

  for (const [selector, fallback] of [['img[srcset]', 'image'], ['source[srcset]', 'source']]) {
    for (const element of clone.querySelectorAll(selector)) {
      const value = element.getAttribute('srcset');
      const changed = rewriteSrcset(value, fallback);
      if (changed !== value) element.setAttribute('srcset', changed);
    }
  }

  const stylesheetLinks = (root) =>
    Array.from(root.querySelectorAll('link[href]')).filter((link) => hasRel(link, 'stylesheet'));
  const liveLinks = stylesheetLinks(document.documentElement);
  stylesheetLinks(clone).forEach((link, index) => {
    const found = resourceFor(link.getAttribute('href'), 'stylesheet.css');
    if (typeof found === 'string') return;
    link.setAttribute('href', found.localPath);
    const live = liveLinks[index];
    if (!live) return;
    const text = stylesheetText(live);
    if (text === null) return;
    found.content = rewriteCSS(text, live.href, 'css');
  });

  for (const style of clone.querySelectorAll('style')) {
    style.textContent = rewriteCSS(style.textContent, document.baseURI, 'html');
  }
  for (const element of [clone, ...clone.querySelectorAll('[style]')]) {
    if (!element.hasAttribute('style')) continue;
    const value = element.getAttribute('style');
    const changed = rewriteCSS(value, document.baseURI, 'html');
    if (changed !== value) element.setAttribute('style', changed);
  }

  return JSON.stringify({ html: doctypeText() + clone.outerHTML, resources });
})();
