// Describes what a context menu was opened on, for the native side to build
// its menu or hand to the backend: the point, the link, the media element,
// the selection, the editable field and what can be done with them. Posts
// one object for every "contextmenu" event. The handler is looked up before
// every post; without one nothing is posted.
(function () {
  'use strict';
  if (window.__tovelContextMenuObserverInstalled) return;
  window.__tovelContextMenuObserverInstalled = true;

  const TEXT_NODE = 3;

  function truncated(value) {
    const number = Math.trunc(Number(value));
    return Number.isFinite(number) ? number : 0;
  }

  function closest(element, selector) {
    return element && typeof element.closest === 'function' ? element.closest(selector) : null;
  }

  function resolvedHref(link) {
    if (typeof link.href === 'string') return link.href;
    try {
      return new URL(link.getAttribute('href'), document.baseURI).href;
    } catch (_) {
      return '';
    }
  }

  function lastPathSegment(url) {
    if (!url) return '';
    try {
      const segment = new URL(url, document.baseURI).pathname.split('/').pop() || '';
      try {
        return decodeURIComponent(segment);
      } catch (_) {
        return segment;
      }
    } catch (_) {
      return '';
    }
  }

  function commandEnabled(command) {
    try {
      return !!document.queryCommandEnabled(command);
    } catch (_) {
      return false;
    }
  }

  function formControlType(control) {
    if (!control) return 'none';
    switch (control.localName) {
      case 'textarea':
        return 'text-area';
      case 'fieldset':
        return 'field-set';
      case 'output':
        return 'output';
      case 'select':
        if (control.multiple) return 'select-multiple';
        return Number(control.size) > 1 ? 'select-list' : 'select-one';
      case 'button': {
        const type = String(control.type || '').toLowerCase();
        if (type === 'reset') return 'reset-button';
        if (type === 'button') return 'button-button';
        return 'submit-button';
      }
      case 'input': {
        const type = String(control.type || '').toLowerCase() || 'text';
        return 'input-' + (type === 'tel' ? 'telephone' : type);
      }
      default:
        return 'none';
    }
  }

  function isEditableElement(element) {
    if (!element) return false;
    if (['input', 'textarea', 'select'].includes(element.localName)) return !element.disabled && !element.readOnly;
    return !!element.isContentEditable;
  }

  function selectionRect(selection) {
    if (!selection || selection.rangeCount === 0) return { x: 0, y: 0, width: 0, height: 0 };
    const rect = selection.getRangeAt(0).getBoundingClientRect();
    return {
      x: truncated(rect.x),
      y: truncated(rect.y),
      width: Math.max(0, truncated(rect.width)),
      height: Math.max(0, truncated(rect.height)),
    };
  }

  function parameters(event) {
    let target = event.target;
    if (target && target.nodeType === TEXT_NODE) target = target.parentElement;
    if (target && target.nodeType !== 1) target = null;
    const href = String(window.location.href);

    const link = closest(target, 'a[href], area[href]');
    const linkURL = link ? resolvedHref(link) : '';
    const linkText = link ? String((typeof link.innerText === 'string' ? link.innerText : link.textContent) || '').trim() : '';

    const media = closest(target, 'img, audio, video, canvas');
    const mediaTag = media ? media.localName : '';
    const mediaType = { img: 'image', audio: 'audio', video: 'video', canvas: 'canvas' }[mediaTag] || 'none';
    const srcURL = media && mediaTag !== 'canvas' ? String(media.currentSrc || media.src || '') : '';
    const playable = mediaTag === 'audio' || mediaTag === 'video' ? media : null;

    const editableElement = closest(target, 'input, textarea, select, [contenteditable]');
    const isEditable = isEditableElement(editableElement);

    const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
    const selectionText = selection ? String(selection) : '';

    const titled = closest(target, '[title]');
    const download = link ? String(link.getAttribute('download') || '').trim() : '';
    const suggestedFilename = download || lastPathSegment(srcURL) || lastPathSegment(linkURL);

    let canShowPictureInPicture = false;
    if (mediaTag === 'video') {
      canShowPictureInPicture =
        typeof media.requestPictureInPicture === 'function' && !media.disablePictureInPicture && document.pictureInPictureEnabled !== false;
    }

    return {
      x: truncated(event.clientX),
      y: truncated(event.clientY),
      linkURL,
      linkText,
      pageURL: href,
      frameURL: href,
      srcURL,
      mediaType,
      hasImageContents: mediaTag === 'img' && !!media.complete && media.naturalWidth > 0 && media.naturalHeight > 0,
      isEditable,
      selectionText,
      titleText: titled ? String(titled.getAttribute('title') || '') : '',
      altText: media ? String(media.getAttribute('alt') || '') : '',
      suggestedFilename,
      selectionRect: selectionRect(selection),
      selectionStartOffset: selection ? truncated(selection.anchorOffset) : 0,
      referrerPolicy: {
        url: String(document.referrer || ''),
        policy: typeof document.referrerPolicy === 'string' && document.referrerPolicy ? document.referrerPolicy : 'default',
      },
      misspelledWord: '',
      dictionarySuggestions: [],
      frameCharset: String(document.characterSet || ''),
      formControlType: formControlType(closest(target, 'input, textarea, select, button, fieldset, output')),
      spellcheckEnabled: window.__tovelSpellcheckEnabled !== false && isEditable && !!target && target.spellcheck !== false,
      menuSourceType: event.detail === 0 ? 'keyboard' : 'mouse',
      mediaFlags: {
        inError: !!(playable && playable.error),
        isPaused: !!(playable && playable.paused),
        isMuted: !!(playable && playable.muted),
        isLooping: !!(playable && playable.loop),
        isControlsVisible: !!(playable && playable.controls),
        hasAudio: mediaType === 'audio',
        canToggleControls: !!playable,
        canLoop: !!playable,
        canPrint: false,
        canSave: srcURL !== '',
        canShowPictureInPicture,
        isShowingPictureInPicture: !!media && document.pictureInPictureElement === media,
        canRotate: false,
      },
      editFlags: {
        canUndo: isEditable && commandEnabled('undo'),
        canRedo: isEditable && commandEnabled('redo'),
        canCut: isEditable && commandEnabled('cut'),
        canCopy: selectionText !== '' || commandEnabled('copy'),
        canPaste: isEditable,
        canDelete: isEditable,
        canEditRichly: isEditable,
        canSelectAll: true,
      },
    };
  }

  window.addEventListener('contextmenu', (event) => {
    try {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['tovel-context-menu'];
      if (!handler) return;
      handler.postMessage(parameters(event));
    } catch (_) {
      // The page's own menu handling goes on.
    }
  }, true);
})();
