void 'placeholder: import-map';
