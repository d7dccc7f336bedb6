void 'placeholder: sdk-stylesheet';
