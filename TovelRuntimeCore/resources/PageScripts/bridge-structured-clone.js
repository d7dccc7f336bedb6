// The value codec of the preload bridge: installs
// `window.__tovelBridgeStructuredClone` ({ wrap, unwrap }) once per world.
// `wrap` takes a structured clone of a value and encodes it as an envelope
// ({ __tovelBridgeStructuredCloneV1: node }) that survives the engine's
// message conversion; `unwrap` decodes an envelope into fresh objects and
// returns anything else unchanged. Shared and cyclic references survive as
// "Reference" nodes. Decoding never changes a prototype and never reaches
// the page's own constructors: they are taken when the codec is installed.
(function () {
  'use strict';
  if (window.__tovelBridgeStructuredClone) return;

  const ENVELOPE_KEY = '__tovelBridgeStructuredCloneV1';
  const CLONE_FAILURE = 'An object could not be cloned.';
  const TYPED_ARRAYS = {
    Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    Float32Array, Float64Array, BigInt64Array, BigUint64Array,
  };
  const typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Int8Array.prototype), Symbol.toStringTag).get;
  const objectPrototype = Object.prototype;
  const clone = structuredClone;
  const { getPrototypeOf, keys, defineProperty } = Object;
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const isArray = Array.isArray;
  const mapForEach = Map.prototype.forEach;
  const setForEach = Set.prototype.forEach;
  const { fromCharCode } = String;
  const encodeBase64 = btoa;
  const decodeBase64 = atob;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeDataView = DataView;
  const NativeDate = Date;
  const NativeError = Error;
  const NativeMap = Map;
  const NativeRegExp = RegExp;
  const NativeSet = Set;
  const NativeTypeError = TypeError;
  const NativeWeakMap = WeakMap;
  const NativeBigInt = BigInt;
  const NativeNumber = Number;
  const mapGet = Map.prototype.get;
  const mapHas = Map.prototype.has;
  const mapSet = Map.prototype.set;
  const setAdd = Set.prototype.add;
  const weakMapGet = WeakMap.prototype.get;
  const weakMapSet = WeakMap.prototype.set;

  function cloneFailure() {
    return new NativeTypeError(CLONE_FAILURE);
  }

  function numberText(number) {
    return Object.is(number, -0) ? '-0' : String(number);
  }

  function textNumber(text) {
    return text === '-0' ? -0 : NativeNumber(text);
  }

  function bytesToBase64(bytes) {
    let text = '';
    for (let start = 0; start < bytes.length; start += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(start, start + 0x8000));
    }
    return encodeBase64(text);
  }

  function base64ToBuffer(text) {
    const binary = decodeBase64(String(text));
    const bytes = new Uint8Array(new NativeArrayBuffer(binary.length));
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
    return bytes.buffer;
  }

  function viewedBytes(view) {
    return new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  }

  // ---------------------------------------------------------------- encoding

  function encode(value, state) {
    switch (typeof value) {
      case 'undefined':
        return { type: 'Undefined' };
      case 'boolean':
        return { type: 'Boolean', value };
      case 'string':
        return { type: 'String', value };
      case 'number':
        return { type: 'Number', value: numberText(value) };
      case 'bigint':
        return { type: 'BigInt', value: value.toString() };
      case 'object':
        if (value === null) return { type: 'Null' };
        break;
      default:
        throw cloneFailure();
    }
    const known = weakMapGet.call(state.ids, value);
    if (known !== undefined) return { type: 'Reference', id: known };
    const id = state.next;
    state.next += 1;
    weakMapSet.call(state.ids, value, id);

    if (isArray(value)) {
      const items = [];
      for (let index = 0; index < value.length; index += 1) {
        items.push(hasOwn(value, index) ? encode(value[index], state) : { type: 'ArrayHole' });
      }
      return { type: 'Array', id, value: items };
    }
    if (value instanceof NativeDate) return { type: 'Date', id, value: numberText(value.getTime()) };
    if (value instanceof NativeRegExp) {
      return { type: 'RegExp', id, source: value.source, flags: value.flags, lastIndex: numberText(value.lastIndex) };
    }
    if (value instanceof NativeMap) {
      const entries = [];
      mapForEach.call(value, (entryValue, entryKey) => {
        const keyNode = encode(entryKey, state);
        entries.push([keyNode, encode(entryValue, state)]);
      });
      return { type: 'Map', id, value: entries };
    }
    if (value instanceof NativeSet) {
      const items = [];
      setForEach.call(value, (item) => items.push(encode(item, state)));
      return { type: 'Set', id, value: items };
    }
    if (value instanceof NativeArrayBuffer) return { type: 'ArrayBuffer', id, value: bytesToBase64(new Uint8Array(value)) };
    if (value instanceof NativeDataView) return { type: 'DataView', id, value: bytesToBase64(viewedBytes(value)) };
    if (NativeArrayBuffer.isView(value)) {
      const name = typedArrayTag.call(value);
      if (name === undefined || !hasOwn(TYPED_ARRAYS, name)) throw cloneFailure();
      return { type: 'TypedArray', id, name, value: bytesToBase64(viewedBytes(value)) };
    }
    if (value instanceof NativeError) {
      const node = { type: 'Error', id, name: String(value.name), message: String(value.message) };
      if (typeof value.stack === 'string') node.stack = value.stack;
      return node;
    }
    const prototype = getPrototypeOf(value);
    if (prototype === objectPrototype || prototype === null) {
      const pairs = [];
      for (const key of keys(value)) pairs.push([key, encode(value[key], state)]);
      return { type: 'Object', id, value: pairs };
    }
    throw cloneFailure();
  }

  function wrap(value) {
    let copy;
    try {
      copy = clone(value);
    } catch (_) {
      throw cloneFailure();
    }
    let node;
    try {
      node = encode(copy, { ids: new NativeWeakMap(), next: 1 });
    } catch (_) {
      // Kinds the encoder does not know, or nesting too deep for the stack.
      throw cloneFailure();
    }
    return { [ENVELOPE_KEY]: node };
  }

  // ---------------------------------------------------------------- decoding

  function invalidType(node) {
    return new NativeError('Invalid bridge value type: ' + (node !== null && typeof node === 'object' ? node.type : node));
  }

  function listOf(node) {
    if (!isArray(node.value)) throw invalidType(node);
    return node.value;
  }

  function remember(node, object, state) {
    if (typeof node.id === 'number') mapSet.call(state.objects, node.id, object);
    return object;
  }

  function ownData(object, key, value) {
    defineProperty(object, key, { value, writable: true, configurable: true, enumerable: true });
  }

  function decode(node, state) {
    if (node === null || typeof node !== 'object') throw invalidType(node);
    switch (node.type) {
      case 'Undefined':
      case 'ArrayHole':
        return undefined;
      case 'Null':
        return null;
      case 'Boolean':
      case 'String':
        return node.value;
      case 'Number':
        return textNumber(node.value);
      case 'BigInt':
        return NativeBigInt(node.value);
      case 'Reference':
        if (!mapHas.call(state.objects, node.id)) throw new NativeError('Invalid bridge reference id: ' + node.id);
        return mapGet.call(state.objects, node.id);
      case 'Array': {
        const items = listOf(node);
        const array = [];
        array.length = items.length;
        remember(node, array, state);
        for (let index = 0; index < items.length; index += 1) {
          const item = items[index];
          if (item !== null && typeof item === 'object' && item.type === 'ArrayHole') continue;
          ownData(array, index, decode(item, state));
        }
        return array;
      }
      case 'Object': {
        const pairs = listOf(node);
        const object = remember(node, {}, state);
        for (const pair of pairs) {
          if (!isArray(pair)) throw invalidType(node);
          ownData(object, String(pair[0]), decode(pair[1], state));
        }
        return object;
      }
      case 'Date':
        return remember(node, new NativeDate(textNumber(node.value)), state);
      case 'RegExp': {
        const expression = new NativeRegExp(String(node.source), String(node.flags));
        expression.lastIndex = textNumber(node.lastIndex);
        return remember(node, expression, state);
      }
      case 'Map': {
        const entries = listOf(node);
        const map = remember(node, new NativeMap(), state);
        for (const entry of entries) {
          if (!isArray(entry)) throw invalidType(node);
          const key = decode(entry[0], state);
          mapSet.call(map, key, decode(entry[1], state));
        }
        return map;
      }
      case 'Set': {
        const items = listOf(node);
        const set = remember(node, new NativeSet(), state);
        for (const item of items) setAdd.call(set, decode(item, state));
        return set;
      }
      case 'ArrayBuffer':
        return remember(node, base64ToBuffer(node.value), state);
      case 'DataView':
        return remember(node, new NativeDataView(base64ToBuffer(node.value)), state);
      case 'TypedArray': {
        if (typeof node.name !== 'string' || !hasOwn(TYPED_ARRAYS, node.name)) throw invalidType(node);
        return remember(node, new TYPED_ARRAYS[node.name](base64ToBuffer(node.value)), state);
      }
      case 'Error': {
        const error = new NativeError(node.message);
        error.name = node.name;
        if (typeof node.stack === 'string') error.stack = node.stack;
        return remember(node, error, state);
      }
      default:
        throw invalidType(node);
    }
  }

  function isEnvelope(value) {
    return value !== null && typeof value === 'object' && ENVELOPE_KEY in value && keys(value).length === 1;
  }

  function unwrap(value) {
    if (!isEnvelope(value)) return value;
    return decode(value[ENVELOPE_KEY], { objects: new NativeMap() });
  }

  window.__tovelBridgeStructuredClone = { wrap, unwrap };
})();
