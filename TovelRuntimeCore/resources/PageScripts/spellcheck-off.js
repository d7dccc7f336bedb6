void 'placeholder: spellcheck-off';
