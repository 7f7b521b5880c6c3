// Page side of the process plugin.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:process|' + operation, args);
  Object.defineProperty(vessel, 'process', {
    value: Object.freeze({
      exit: (code = 0) => call('exit', { code }),
      restart: () => call('restart', {}),
    }),
    enumerable: true,
  });
})();
