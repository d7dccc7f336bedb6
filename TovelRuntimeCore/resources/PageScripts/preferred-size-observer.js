void 'placeholder: preferred-size-observer';
