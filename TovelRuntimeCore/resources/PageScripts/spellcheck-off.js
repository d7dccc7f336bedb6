// Turns spell checking off in every text field of the document when the app
// asked for no spell checking: inputs, text areas and [contenteditable]
// elements get spellcheck false (property and attribute), including those in
// open shadow roots and those the page adds or changes later. Sets
// window.__tovelSpellcheckEnabled to false for the context menu.
//
// A tree pass handles a node, every matching element under it, and the shadow
// root of every element that has one; each shadow root met is watched as the
// document is. Passes run at install, at DOMContentLoaded, for nodes added or
// elements whose spellcheck, contenteditable or type attribute changes, and
// for the element receiving focus. The DOM methods are taken at install, so
// a page replacing them later does not change what a pass does.
(function () {
  'use strict';
  try {
    if (window.__tovelSpellcheckPreferenceInstalled) return;
    window.__tovelSpellcheckPreferenceInstalled = true;
  } catch (_) {
    return;
  }
  try {
    window.__tovelSpellcheckEnabled = false;
  } catch (_) {
    // A page that fixed the value keeps it; the fields are switched off all the same.
  }

  try {
    const FIELDS = 'input, textarea, [contenteditable]';
    const WATCHED_ATTRIBUTES = ['spellcheck', 'contenteditable', 'type'];
    const apply = Reflect.apply;
    const ElementType = Element;
    const HTMLElementType = HTMLElement;
    const ShadowRootType = ShadowRoot;
    const elementMatches = Element.prototype.matches;
    const getAttribute = Element.prototype.getAttribute;
    const setAttribute = Element.prototype.setAttribute;
    const shadowRootOf = Object.getOwnPropertyDescriptor(Element.prototype, 'shadowRoot').get;
    const firstElementChildOf = Object.getOwnPropertyDescriptor(Element.prototype, 'firstElementChild').get;
    const spellcheckProperty = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'spellcheck');
    const queryAll = {
      element: Element.prototype.querySelectorAll,
      document: Document.prototype.querySelectorAll,
      fragment: DocumentFragment.prototype.querySelectorAll,
    };
    const observe = typeof MutationObserver === 'function' ? MutationObserver.prototype.observe : null;
    const watched = new WeakSet();

    function switchOff(element) {
      try {
        if (element instanceof HTMLElementType && apply(spellcheckProperty.get, element, []) !== false) {
          apply(spellcheckProperty.set, element, [false]);
        }
        if (apply(getAttribute, element, ['spellcheck']) !== 'false') apply(setAttribute, element, ['spellcheck', 'false']);
      } catch (_) {
        // One field the page guards does not stop the others.
      }
    }

    function querySelectorAll(node, selector) {
      if (node instanceof ElementType) return apply(queryAll.element, node, [selector]);
      if (node instanceof ShadowRootType) return apply(queryAll.fragment, node, [selector]);
      return apply(queryAll.document, node, [selector]);
    }

    function shadowPass(element) {
      const shadow = apply(shadowRootOf, element, []);
      if (!shadow) return;
      watch(shadow);
      treePass(shadow);
    }

    function treePass(node) {
      try {
        if (node instanceof ElementType) {
          if (apply(elementMatches, node, [FIELDS])) switchOff(node);
          // Most passes are for one field: no queries for a leaf.
          if (apply(firstElementChildOf, node, []) === null) {
            shadowPass(node);
            return;
          }
        } else if (!(node instanceof ShadowRootType) && node !== document) {
          return;
        }
        const fields = querySelectorAll(node, FIELDS);
        for (let index = 0; index < fields.length; index += 1) switchOff(fields[index]);
        if (node instanceof ElementType) shadowPass(node);
        const elements = querySelectorAll(node, '*');
        for (let index = 0; index < elements.length; index += 1) shadowPass(elements[index]);
      } catch (_) {
        // The page goes on; the next pass tries again.
      }
    }

    // Without a working observer (a page that replaced it before this ran),
    // the passes at load and on focus still run.
    let observer = null;
    try {
      observer = new MutationObserver((records) => {
        const nodes = new Set();
        for (const record of records) {
          if (record.type === 'attributes') {
            nodes.add(record.target);
          } else {
            for (const added of record.addedNodes) if (added.nodeType === 1) nodes.add(added);
          }
        }
        for (const node of nodes) treePass(node);
      });
    } catch (_) {
      observer = null;
    }

    function watch(root) {
      if (observer === null || watched.has(root)) return;
      watched.add(root);
      try {
        apply(observe, observer, [root, { childList: true, subtree: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES }]);
      } catch (_) {
        // That tree is switched off by the passes at load and on focus only.
      }
    }

    watch(document);
    treePass(document);
    document.addEventListener('DOMContentLoaded', () => treePass(document));
    window.addEventListener('focusin', (event) => treePass(event.target), true);
  } catch (_) {
    // The fields keep the page's own spell checking.
  }
})();
