// Gives the page the file-system paths of dropped and picked files.
//
// The native view knows the paths of the files dragged onto it and of the
// files chosen in an open panel; the page only gets `File` objects. Native
// code calls the hooks below around each drag (begin, dispatch, cancel) and
// after each open panel (selected paths), each call numbered by a generation
// so that late calls of an older drag or panel are ignored. The bridge pairs
// the paths, by position, with the files of the next "drop" or file-input
// "change", and `window.__tovelGetDroppedFilePath(file)` answers the path of
// such a file afterwards.
(function () {
  'use strict';
  try {
    if (window.__tovelDropPathBridgeInitialized) return;
    window.__tovelDropPathBridgeInitialized = true;
  } catch (_) {
    return;
  }

  const DROP_COMMITTED = '__tovel-drop-committed';
  const NATIVE_DROP_PATHS = '__tovel-native-drop-paths';
  const SELECTION_COMMITTED = '__tovel-file-selection-committed';
  const SELECTION_LIFETIME_MS = 1000;

  // The page may replace these later; the bridge keeps the originals.
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const CustomEventClass = window.CustomEvent;
  const dispatchOnWindow = window.dispatchEvent.bind(window);
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);

  const pathsByFile = new WeakMap();
  let pathsByFingerprint = new Map();
  let pendingDroppedPaths = [];
  let pendingDroppedFiles = [];
  let pendingSelectedPaths = [];
  let latestDropGeneration = 0;
  let latestSelectionGeneration = 0;
  let selectionResetTimer = null;

  function isGeneration(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  // The non-empty strings of a list, in order.
  function normalizedPaths(paths) {
    if (!isArray(paths)) return [];
    const result = [];
    for (const path of paths) if (typeof path === 'string' && path.length > 0) result.push(path);
    return result;
  }

  function fingerprint(file) {
    try {
      const name = file.name;
      const size = file.size;
      const lastModified = file.lastModified;
      if (typeof name !== 'string' || typeof size !== 'number' || typeof lastModified !== 'number') return null;
      return stringify([name, size, lastModified]);
    } catch (_) {
      return null;
    }
  }

  // Pairs files with paths by position, up to the shorter list. A
  // fingerprint shared by files with different paths finds neither later.
  function mapFilesToPaths(files, paths) {
    const count = Math.min(files.length, paths.length);
    const fingerprints = new Map();
    const ambiguous = new Set();
    for (let i = 0; i < count; i += 1) {
      const file = files[i];
      const path = paths[i];
      if (file === null || (typeof file !== 'object' && typeof file !== 'function')) continue;
      pathsByFile.set(file, path);
      const key = fingerprint(file);
      if (key === null) continue;
      if (fingerprints.has(key) && fingerprints.get(key) !== path) ambiguous.add(key);
      else fingerprints.set(key, path);
    }
    for (const key of ambiguous) fingerprints.delete(key);
    pathsByFingerprint = fingerprints;
  }

  function clearPendingDrop() {
    pendingDroppedPaths = [];
    pendingDroppedFiles = [];
  }

  function clearPendingSelection() {
    pendingSelectedPaths = [];
    if (selectionResetTimer !== null) {
      clearTimer(selectionResetTimer);
      selectionResetTimer = null;
    }
  }

  // Applies a drop generation; false when it belongs to an older drag.
  function acceptDropGeneration(generation) {
    if (!isGeneration(generation)) return true;
    if (generation < latestDropGeneration) return false;
    if (generation > latestDropGeneration) clearPendingDrop();
    latestDropGeneration = generation;
    return true;
  }

  // Applies a selection generation; false when it belongs to an older panel.
  function acceptSelectionGeneration(generation) {
    if (!isGeneration(generation)) return true;
    if (generation < latestSelectionGeneration) return false;
    latestSelectionGeneration = generation;
    return true;
  }

  function commitDroppedPaths(paths, generation) {
    if (!acceptDropGeneration(generation)) return;
    if (paths.length === 0) {
      clearPendingDrop();
      return;
    }
    pendingDroppedPaths = paths;
    if (pendingDroppedFiles.length > 0) mapFilesToPaths(pendingDroppedFiles, pendingDroppedPaths);
  }

  function commitSelectedPaths(paths, generation) {
    if (!acceptSelectionGeneration(generation)) return;
    clearPendingSelection();
    if (paths.length === 0) return;
    pendingSelectedPaths = paths;
    selectionResetTimer = setTimer(() => {
      selectionResetTimer = null;
      pendingSelectedPaths = [];
    }, SELECTION_LIFETIME_MS);
  }

  function announce(name, paths, generation) {
    try {
      dispatchOnWindow(new CustomEventClass(name, { detail: { paths: paths.slice(), generation } }));
    } catch (_) {
      // The page's own listeners never stop the bridge.
    }
  }

  function eventFiles(list) {
    if (!list || typeof list.length !== 'number') return [];
    try {
      return arrayFrom(list);
    } catch (_) {
      return [];
    }
  }

  window.__tovelBeginDroppedFilePathSession = function (generation) {
    if (!isGeneration(generation) || !(generation > latestDropGeneration)) return;
    latestDropGeneration = generation;
    clearPendingDrop();
  };

  window.__tovelDispatchDroppedFilePaths = function (paths, generation) {
    const normalized = normalizedPaths(paths);
    if (normalized.length === 0) return;
    if (!acceptDropGeneration(generation)) return;
    commitDroppedPaths(normalized, generation);
    announce(DROP_COMMITTED, normalized, generation);
    announce(NATIVE_DROP_PATHS, normalized, generation);
  };

  window.__tovelCancelDroppedFilePaths = function (generation) {
    if (isGeneration(generation) && generation !== latestDropGeneration) return;
    clearPendingDrop();
  };

  window.__tovelDispatchSelectedFilePaths = function (paths, generation) {
    if (isGeneration(generation) && generation < latestSelectionGeneration) return;
    const normalized = normalizedPaths(paths);
    commitSelectedPaths(normalized, generation);
    announce(SELECTION_COMMITTED, normalized, generation);
  };

  window.__tovelGetDroppedFilePath = function (file) {
    if (file === null || (typeof file !== 'object' && typeof file !== 'function')) return '';
    try {
      const known = pathsByFile.get(file);
      if (typeof known === 'string') return known;
      const key = fingerprint(file);
      if (key !== null && pathsByFingerprint.has(key)) {
        const path = pathsByFingerprint.get(key);
        pathsByFile.set(file, path);
        return path;
      }
      const own = file.path;
      return typeof own === 'string' ? own : '';
    } catch (_) {
      return '';
    }
  };

  window.addEventListener(DROP_COMMITTED, (event) => {
    try {
      const detail = event.detail || {};
      commitDroppedPaths(normalizedPaths(detail.paths), detail.generation);
    } catch (_) {
      // A malformed event changes nothing.
    }
  }, true);

  window.addEventListener('drop', (event) => {
    try {
      const files = eventFiles(event.dataTransfer && event.dataTransfer.files);
      if (files.length === 0) {
        clearPendingDrop();
        return;
      }
      pendingDroppedFiles = files;
      if (pendingDroppedPaths.length > 0) mapFilesToPaths(pendingDroppedFiles, pendingDroppedPaths);
    } catch (_) {
      // The drop goes on without paths.
    }
  }, true);

  window.addEventListener(SELECTION_COMMITTED, (event) => {
    try {
      const detail = event.detail || {};
      commitSelectedPaths(normalizedPaths(detail.paths), detail.generation);
    } catch (_) {
      // A malformed event changes nothing.
    }
  }, true);

  window.addEventListener('change', (event) => {
    try {
      if (pendingSelectedPaths.length === 0) return;
      const target = event.target;
      const files = eventFiles(target && target.files);
      if (files.length === 0) return;
      mapFilesToPaths(files, pendingSelectedPaths);
      clearPendingSelection();
    } catch (_) {
      // The change goes on without paths.
    }
  }, true);
})();
