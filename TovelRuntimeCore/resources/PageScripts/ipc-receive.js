if (typeof window.__tovelReceiveIPCMessageJSON === 'function') {
  window.__tovelReceiveIPCMessageJSON(messageJSON);
} else if (typeof window.__tovelReceiveIPCMessageObject === 'function') {
  window.__tovelReceiveIPCMessageObject(JSON.parse(messageJSON));
} else {
  window.postMessage(JSON.parse(messageJSON), '*');
}
return 'ok';