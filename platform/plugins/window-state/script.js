// Page side of the window-state plugin.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:window-state|' + operation, args);
  Object.defineProperty(vessel, 'windowState', {
    value: Object.freeze({
      filename: () => call('filename', {}),
      restoreState: (label, flags) => call('restore_state', { label, flags }),
      saveWindowState: (flags) => call('save_window_state', { flags }),
    }),
    enumerable: true,
  });
})();
