void 'placeholder: dom-ready-signal';
