void 'placeholder: subframe-lifecycle-signal';
