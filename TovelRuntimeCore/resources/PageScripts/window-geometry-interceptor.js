void 'placeholder: window-geometry-interceptor';
