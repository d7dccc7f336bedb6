void 'placeholder: target-url-observer';
