void 'placeholder: drop-navigation-guard';
