void 'placeholder: visual-ready-observer';
