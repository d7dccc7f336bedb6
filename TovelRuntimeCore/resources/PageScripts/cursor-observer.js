void 'placeholder: cursor-observer';
