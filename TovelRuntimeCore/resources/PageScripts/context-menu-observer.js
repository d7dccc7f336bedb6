void 'placeholder: context-menu-observer';
