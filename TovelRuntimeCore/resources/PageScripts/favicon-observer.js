void 'placeholder: favicon-observer';
