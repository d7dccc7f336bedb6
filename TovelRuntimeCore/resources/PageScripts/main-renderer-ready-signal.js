void 'placeholder: main-renderer-ready-signal';
