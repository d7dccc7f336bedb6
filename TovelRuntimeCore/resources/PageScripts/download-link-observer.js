void 'placeholder: download-link-observer';
