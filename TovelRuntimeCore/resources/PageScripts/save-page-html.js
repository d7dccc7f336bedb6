// Answers the document as text for saving: its document type declaration,
// if any, and a line feed, then the current markup of the whole document
// (changes the page's scripts made included).
(() => {
  const doctype = document.doctype;
  let text = '';
  if (doctype) {
    text = '<!DOCTYPE ' + doctype.name;
    if (doctype.publicId) {
      text += ' PUBLIC "' + doctype.publicId + '"';
    } else if (doctype.systemId) {
      text += ' SYSTEM';
    }
    if (doctype.systemId) text += ' "' + doctype.systemId + '"';
    text += '>\n';
  }
  return text + document.documentElement.outerHTML;
})();
