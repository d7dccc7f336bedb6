void 'placeholder: drag-region-collector';
