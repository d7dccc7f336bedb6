void 'placeholder: in-page-navigation-observer';
