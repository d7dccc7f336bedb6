void 'placeholder: theme-color-observer';
