// Page side of the clipboard plugin. Only writeText is granted to the program's pages.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:clipboard-manager|' + operation, args || {});
  Object.defineProperty(vessel, 'clipboardManager', {
    value: Object.freeze({
      writeText: (text) => call('write_text', { text: String(text) }).then(() => undefined),
      readText: () => call('read_text'),
      clear: () => call('clear'),
    }),
    enumerable: true,
  });
})();
