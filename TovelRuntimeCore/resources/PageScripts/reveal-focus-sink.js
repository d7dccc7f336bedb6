void 'placeholder: reveal-focus-sink';
