void 'placeholder: media-state-observer';
