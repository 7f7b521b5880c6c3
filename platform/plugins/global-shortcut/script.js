// Page side of the global-shortcut plugin.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:global-shortcut|' + operation, args);
  const list = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);
  Object.defineProperty(vessel, 'globalShortcut', {
    value: Object.freeze({
      register: (shortcuts) => call('register', { shortcuts: list(shortcuts) }),
      unregister: (shortcuts) => call('unregister', { shortcuts: list(shortcuts) }),
      unregisterAll: () => call('unregister_all', {}),
      isRegistered: (shortcut) => call('is_registered', { shortcut }),
    }),
    enumerable: true,
  });
})();
