// Page side of the updater plugin.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:updater|' + operation, args);
  Object.defineProperty(vessel, 'updater', {
    value: Object.freeze({
      check: (options = {}) => call('check', options),
      download: (rid) => call('download', { rid }),
      install: (rid) => call('install', { rid }),
      downloadAndInstall: (rid) => call('download_and_install', { rid }),
    }),
    enumerable: true,
  });
})();
