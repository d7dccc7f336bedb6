void 'placeholder: drop-path-bridge';
