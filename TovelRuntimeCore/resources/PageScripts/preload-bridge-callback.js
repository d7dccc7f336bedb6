// The body of the callback script, run as an async function after the value
// codec in the world that holds the callback, with the named arguments `cbId`
// and `args`: calls the callback stored under `cbId` with the unwrapped
// arguments. An id that is no longer in the table (its call was cancelled) is
// ignored; the callback's own failure fails the script.
const __tovelCodec = window.__tovelBridgeStructuredClone;
const __tovelTable = window.__tovelCb;
const __tovelCallback = __tovelTable && __tovelTable._m ? __tovelTable._m.get(cbId) : undefined;
const __tovelArgs = Array.isArray(args) ? args.map((item) => __tovelCodec.unwrap(item)) : [];
if (typeof __tovelCallback === 'function') __tovelCallback(...__tovelArgs);
