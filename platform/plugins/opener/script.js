// Page side of the opener: openUrl, and links that leave the page open in the system's
// browser instead of a new webview window.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:opener|' + operation, args);
  const openUrl = (url) => call('open_url', { url: String(url) });

  const OUTSIDE = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path) {
      if (node && node.tagName === 'A') return node;
    }
    return null;
  }

  // Bubbling phase on window: the page's own handlers run first and may cancel the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let protocol;
    try {
      protocol = new URL(link.href).protocol;
    } catch (e) {
      return;
    }
    if (!OUTSIDE.includes(protocol)) return;
    event.preventDefault();
    // A refused address (the allow-list decides) simply opens nothing.
    openUrl(link.href).catch((e) => console.error(e));
  });

  Object.defineProperty(vessel, 'opener', {
    value: Object.freeze({
      openUrl: (url) => openUrl(url).then(() => undefined),
      openPath: (path) => call('open_path', { path }).then(() => undefined),
      revealItemInDir: (path) => call('reveal_item_in_dir', { path }).then(() => undefined),
    }),
    enumerable: true,
  });
})();
