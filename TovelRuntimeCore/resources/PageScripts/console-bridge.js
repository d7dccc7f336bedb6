void 'placeholder: console-bridge';
