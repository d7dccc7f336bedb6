// The body of the call script, run as an async function in the preload world
// after the value codec, with the named arguments `fnId`, `args` and `subId`:
// runs one registered preload function and returns its outcome to the native
// side: { __ok: true, __undefined: true }, { __ok: true, v } (v plain or
// wrapped), or { __ok: false, msg, details } with the thrown value's own
// primitive entries as details.
const __tovelCodec = window.__tovelBridgeStructuredClone;
try {
  const decodedArgs = Array.isArray(args) ? args.map((item) => __tovelCodec.unwrap(item)) : args;
  const result = await window.__tovelPreloadBridge.call(fnId, decodedArgs, subId);
  if (result === undefined) return { __ok: true, __undefined: true };
  if (result === null) return { __ok: true, v: null };
  const kind = typeof result;
  if (kind === 'string' || kind === 'number' || kind === 'boolean') return { __ok: true, v: result };
  let wrapped = null;
  try {
    wrapped = __tovelCodec.wrap(result);
  } catch (_) {
    wrapped = null;
  }
  return { __ok: true, v: wrapped };
} catch (error) {
  const isObject = error !== null && (typeof error === 'object' || typeof error === 'function');
  const isError = error instanceof Error || Object.prototype.toString.call(error) === '[object Error]';
  const details = {};
  if (isObject) {
    for (const key of Object.keys(error)) {
      if (key === '__proto__' || key === 'constructor' || key === 'prototype') continue;
      const value = error[key];
      if (value === null || typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') {
        details[key] = value;
      }
    }
  }
  return { __ok: false, msg: isError ? String(error.message) : String(error), details };
}
