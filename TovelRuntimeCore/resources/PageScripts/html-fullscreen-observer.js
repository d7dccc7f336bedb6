void 'placeholder: html-fullscreen-observer';
