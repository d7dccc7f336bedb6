void 'placeholder: textarea-resize-lock';
