void 'placeholder: console-message-observer';
