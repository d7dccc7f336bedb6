void 'placeholder: responsiveness-heartbeat';
